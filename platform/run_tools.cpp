// The runtime's small tools: texts, paths, saved strings, numbers, bit sets,
// environment and file tests, the DOS clock, delay and the time slice.
#include "platform/run_tools.h"

#include <cstdlib>
#include <cstring>

#include "common/helpers.h"
#include "common/run_error.h"
#include "pc/bios.h"
#include "pc/dos.h"
#include "platform/bios_screen.h"
#include "platform/dos_services.h"

// Text helpers, clock reads and waiting for the rest of the program. Text is cut to fixed lengths
// on the way in and again on the way out. Saved strings are owned by the variable that holds them:
// savestr allocates, free_saved_string releases, and both rely on the length byte being repeated
// at the end of the block. delay polls the DOS clock and hands each wait to
// give_up_time_slice_for, which replaces the start value 3 below with the kind of multitasker
// found and keeps that answer.
uint8_t multitasker = 3;

void upper_in_place(std::string& text) {
  for (char& c : text) c = upper_char(c);
}

std::string make_path(std::string_view directory, std::string_view name) {
  std::string path(cut(directory, 45));
  // The separator counts toward the 45: a directory of 40 characters without one leaves room for 4
  // characters of the name.
  if (path.empty() || path.back() != '\\') path += '\\';
  path += cut(name, 45);
  return cut(path, 45);
}

std::string make_name(std::string_view a, std::string_view b, std::string_view c) {
  std::string name(cut(a, 45));
  name += cut(b, 45);
  name += cut(c, 45);
  return cut(name, 45);
}

// Neither view may point into text, which is reassigned while pattern and replacement are still in
// use.
void replace_text(std::string& text, std::string_view pattern, std::string_view replacement) {
  pattern = pattern.substr(0, 65);
  replacement = replacement.substr(0, 65);
  if (text.size() > 255) text.resize(255);
  if (pattern.empty()) return;
  // The limit ends the loop when the replacement contains the pattern: "a" replaced by "aa" in "a"
  // matches again each time and stops at 11 characters. Searching from the start also finds
  // matches that a replacement creates: removing "ab" from "aabb" leaves "ab", then nothing.
  int count = 10;
  size_t position = text.find(pattern);
  while (position != std::string::npos && count > 0) {
    text = text.substr(0, position) + std::string(replacement) +
           text.substr(position + pattern.size());
    if (text.size() > 255) text.resize(255);
    position = text.find(pattern);
    --count;
  }
}

void savestr(SavedString& variable, std::string_view text) {
  std::string copy(cut(text, 255));  // the text may be the variable's own
  free_saved_string(variable);
  size_t length = copy.size();
  // Two bytes more than the text: "abc" is stored as 3, a, b, c, 3.
  uint8_t* block = static_cast<uint8_t*>(std::malloc(length + 2));
  if (block == nullptr) {
    screen_line("out of heap, savestr: [" + copy + "]");
    run_error(203);  // heap overflow
  }
  block[0] = uint8_t(length);
  if (length > 0) std::memcpy(block + 1, copy.data(), length);
  block[length + 1] = uint8_t(length);
  variable = block;
}

void free_saved_string(SavedString& variable) {
  if (variable == nullptr) return;
  uint8_t length = variable[0];
  // The index is computed as int, so a length of 255 finds its guard at 256 instead of wrapping to
  // 0.
  if (variable[length + 1] != length) run_error(200);  // the heap has been overwritten
  std::free(variable);
  variable = nullptr;
}

void append_saved_string(SavedString& variable, std::string_view text) {
  // The joined text is a temporary of its own, so it outlives the old block that savestr frees.
  // 250 old characters and 128 new ones are kept as 255.
  savestr(variable, saved_text(variable) + cut(text, 128));
}

std::string saved_text(SavedString variable) {
  if (variable == nullptr) return std::string();
  return std::string(reinterpret_cast<const char*>(variable + 1), variable[0]);
}

int32_t digits_value(std::string_view text) { return decimal_digits_value(text.substr(0, 128)); }

std::string int_text(int16_t number) { return std::to_string(number); }

// The sign takes one of the 8 places: -123456789 gives "-1234567".
std::string long_text(int32_t number) { return std::to_string(number).substr(0, 8); }

std::string hex_word(uint32_t number) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text(4, '0');
  for (int i = 3; i >= 0; --i) {
    text[size_t(i)] = digits[number & 0xF];
    number >>= 4;
  }
  return text;
}

std::string two_digits(uint32_t number) {
  std::string text(2, '0');
  text[0] = char('0' + (number / 10) % 10);
  text[1] = char('0' + number % 10);
  return text;
}

bool bit_test(const uint8_t* set, int bit) {
  if (bit < 0 || bit > 39) return false;
  // Bit 10 is bit 2 of byte 1. The range test above keeps the index within bytes 0 to 4.
  return (set[bit / 8] >> (bit % 8)) & 1;
}

void bit_set(uint8_t* set, int bit) {
  if (bit < 0 || bit > 39) return;
  set[bit / 8] = uint8_t(set[bit / 8] | (1u << (bit % 8)));
}

bool env_is_on(std::string_view name) {
  std::string value;
  if (!dos_get_env(cut(name, 20).c_str(), value)) return false;
  value = cut(value, 20);
  upper_in_place(value);
  return value == "ON";
}

bool file_found(std::string_view name) {
  last_file_name = cut(name, 45);
  // The explicit length 1 is what adds the zero byte; a plain "\0" literal would append nothing.
  last_file_name.append(std::string_view("\0", 1));
  DosFindData found;
  bool any = dos_find_first(last_file_name_text().c_str(), 0x21, found) == DOS_OK;
  if (any) dos_find_close(found);
  return any;
}

namespace {

struct DosDate {
  uint16_t year = 0;
  uint8_t month = 0, day = 0, weekday = 0;
};
struct DosTime {
  uint8_t hour = 0, minute = 0, second = 0, hundredths = 0;
};

DosDate read_date() {
  DosDate d;
  dos_get_date(d.year, d.month, d.day, d.weekday);
  return d;
}

DosTime read_time() {
  DosTime t;
  dos_get_time(t.hour, t.minute, t.second, t.hundredths);
  return t;
}

}  // namespace

std::string month_text() { return two_digits(read_date().month); }
std::string day_text() { return two_digits(read_date().day); }
// two_digits drops the hundreds, so 2024 gives 124 and then "24".
std::string year_text() { return two_digits(uint32_t(read_date().year - 1900)); }

std::string date_text() { return month_text() + "-" + day_text() + "-" + year_text(); }

std::string time_text() {
  DosTime t = read_time();
  return two_digits(t.hour) + ":" + two_digits(t.minute);
}

int32_t seconds_today() {
  DosTime t = read_time();
  return int32_t(t.hour) * 3600 + int32_t(t.minute) * 60 + t.second;
}

int32_t milliseconds_today() {
  DosTime t = read_time();
  return int32_t(t.hour) * 3600000 + int32_t(t.minute) * 60000 + int32_t(t.second) * 1000 +
         int32_t(t.hundredths) * 10;
}

int32_t minutes_today() {
  DosTime t = read_time();
  return int32_t(t.hour) * 60 + t.minute;
}

constexpr int64_t MILLISECONDS_PER_DAY = 86400000;

void delay(int32_t milliseconds) {
  int32_t start = milliseconds_today();
  // 64 bits, so that a long wait added to a late start cannot overflow.
  int64_t target = int64_t(start) + milliseconds;
  for (int32_t now = start;;) {
    // Asleep until the target (one clock tick past it), or midnight if that is sooner.
    int64_t wait = target - now + 10;
    // At 86399000 a delay of 5000 has its target past the day's end; the wait is cut to 1000, and
    // the clock that restarts near 0 then ends the loop.
    if (wait > MILLISECONDS_PER_DAY - now) wait = MILLISECONDS_PER_DAY - now;
    give_up_time_slice_for(int32_t(wait));
    now = milliseconds_today();
    if (now > target || now < start) return;  // done, or the clock passed midnight
  }
}

void give_up_time_slice() { give_up_time_slice_for(MULTITASKER_SLICE_MS); }

void give_up_time_slice_for(int32_t max_ms) {
  if (max_ms < 0) max_ms = 0;
  // Tested once. With the result 2 neither branch below runs, so the call returns at once and
  // delay keeps reading the clock.
  if (multitasker == 3) {
    if (bios_desqview_version() != 0) {
      multitasker = 0;
    } else {
      uint8_t answer = dos_multitasker_query();
      multitasker = (answer == 1 || answer == 2) ? 1 : 2;
    }
  }
  if (multitasker == 0)
    bios_desqview_pause(int(max_ms));
  else if (multitasker == 1)
    multitasker_give_up_slice(int(max_ms));
}
