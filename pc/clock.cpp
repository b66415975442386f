// The emulated PC's clock: host local time, a QUILL_CLOCK start instant running
// at real speed, or the virtual clock of the tests; DOS date 2Ah and time 2Ch.
#include "pc/clock.h"

#include <cstdlib>
#include <ctime>

#include "pc/dos.h"

namespace {

// Supplies the emulated PC's time as one count of local calendar milliseconds, taken from the
// host's clock, from a start instant that advances with the host's monotonic clock, or from a
// value that stands until it is moved. One shared state holds the source, and the first reading
// picks it from the environment if none was set before. The DOS date and time calls split that
// same count, so they follow whichever source is in force.
enum class ClockMode : uint8_t { Unset, Real, Started, Virtual };

struct ClockState {
  ClockMode mode = ClockMode::Unset;
  int64_t start_ms = 0;      // calendar value at the start (Started) or now (Virtual)
  int64_t monotonic_ms = 0;  // host monotonic time at the start (Started)
  int64_t rate = 1;          // QUILL_CLOCK_RATE: how many times real speed (Started)
};
ClockState g_clock;

int64_t monotonic_now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Days from 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t y, int m, int d) {
  // Years are counted from March, which puts the leap day last and lets one formula give the month
  // offsets. 1970-01-01 becomes year 1969: era 4, year 369 of the era, day 306, in total 719468,
  // so the result is 0.
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Rounds down where plain division rounds towards zero: -1 ms belongs to day -1, not day 0.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

void ensure_mode() {
  if (g_clock.mode == ClockMode::Unset) pc_clock_use_real();
}

}  // namespace

void pc_clock_civil_from_days(int64_t z, int& year, int& month, int& day) {
  // Reverses days_from_civil, again with years that begin in March; mp is 0 for March and 11 for
  // February.
  z += 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  day = int(doy - (153 * mp + 2) / 5 + 1);
  month = int(mp < 10 ? mp + 3 : mp - 9);
  year = int(y + (month <= 2));
}

int64_t pc_clock_from_parts(int year, int month, int day, int hour, int minute, int second) {
  return ((days_from_civil(year, month, day) * 24 + hour) * 60 + minute) * 60000ll +
         second * 1000ll;
}

bool pc_clock_parse(const char* text, int64_t& ms) {
  if (!text) return false;
  // Exactly YYYY-MM-DDTHH:MM:SS
  static const char shape[] = "dddd-dd-ddTdd:dd:dd";
  // A short text fails at its terminating NUL, so nothing beyond it is read, and text[19] is
  // reached only after 19 matches.
  for (int i = 0; i < 19; ++i) {
    char c = text[i];
    if (shape[i] == 'd' ? (c < '0' || c > '9') : c != shape[i]) return false;
  }
  if (text[19] != 0) return false;
  auto num = [&](int at, int len) {
    int v = 0;
    for (int i = 0; i < len; ++i) v = v * 10 + (text[at + i] - '0');
    return v;
  };
  int year = num(0, 4), month = num(5, 2), day = num(8, 2);
  int hour = num(11, 2), minute = num(14, 2), second = num(17, 2);
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) return false;
  static const int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (day > month_days[month - 1] + (month == 2 && leap)) return false;
  ms = pc_clock_from_parts(year, month, day, hour, minute, second);
  return true;
}

void pc_clock_use_real() {
  int64_t start;
  const char* text = std::getenv("QUILL_CLOCK");
  if (text && *text && pc_clock_parse(text, start)) {
    g_clock.mode = ClockMode::Started;
    g_clock.start_ms = start;
    // Each call takes a new reference, so switching back from virtual time begins again at the
    // start instant.
    g_clock.monotonic_ms = monotonic_now_ms();
    // Scenario tests may let a started clock run faster (1 to 1000 times real speed).
    const char* rate = std::getenv("QUILL_CLOCK_RATE");
    // Text that is not a number reads as 0 and falls back to rate 1.
    long r = rate ? std::strtol(rate, nullptr, 10) : 1;
    g_clock.rate = (r >= 1 && r <= 1000) ? r : 1;
  } else {
    g_clock.mode = ClockMode::Real;
  }
}

int64_t pc_clock_now_ms() {
  ensure_mode();
  switch (g_clock.mode) {
    case ClockMode::Virtual:
      return g_clock.start_ms;
    case ClockMode::Started:
      return g_clock.start_ms + (monotonic_now_ms() - g_clock.monotonic_ms) * g_clock.rate;
    default:
      break;
  }
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  localtime_r(&ts.tv_sec, &tm);
  // Adding the zone offset makes this a wall clock count. It can step back when the offset or host
  // clock changes, so code measuring a wait must expect a negative difference.
  return (int64_t(ts.tv_sec) + tm.tm_gmtoff) * 1000 + ts.tv_nsec / 1000000;
}

void pc_clock_set_virtual(int64_t start_ms) {
  g_clock.mode = ClockMode::Virtual;
  g_clock.start_ms = start_ms;
}

void pc_clock_advance(int64_t ms) {
  if (g_clock.mode == ClockMode::Virtual && ms > 0) g_clock.start_ms += ms;
}

bool pc_clock_is_virtual() { return g_clock.mode == ClockMode::Virtual; }

int pc_clock_host_wait_ms(int clock_ms) {
  if (clock_ms <= 0) return 0;
  if (g_clock.mode != ClockMode::Started || g_clock.rate <= 1) return clock_ms;
  // Rounds up so that a short wait does not become 0 and turn polling into a busy loop: 5 ms at
  // rate 10 waits 1 ms.
  return int((clock_ms + g_clock.rate - 1) / g_clock.rate);
}

void dos_get_date(uint16_t& year, uint8_t& month, uint8_t& day, uint8_t& weekday) {
  int64_t days = floor_div(pc_clock_now_ms(), 86400000);
  int y, m, d;
  pc_clock_civil_from_days(days, y, m, d);
  year = uint16_t(y);
  month = uint8_t(m);
  day = uint8_t(d);
  // The added 7 keeps the remainder non-negative before 1970: day -1 gives 10 % 7 = 3, a
  // Wednesday.
  weekday = uint8_t(((days % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday; 0 = Sunday
}

void dos_get_time(uint8_t& hour, uint8_t& minute, uint8_t& second, uint8_t& hundredths) {
  int64_t now = pc_clock_now_ms();
  int64_t in_day = now - floor_div(now, 86400000) * 86400000;
  hour = uint8_t(in_day / 3600000);
  minute = uint8_t(in_day / 60000 % 60);
  second = uint8_t(in_day / 1000 % 60);
  hundredths = uint8_t(in_day / 10 % 100);
}
