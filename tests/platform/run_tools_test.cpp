// The runtime tools: paths and texts, saved strings and their guard byte,
// numbers, bit sets, environment and file tests, clock texts and delay.
#include "platform/run_tools.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdlib>

#include "common/run_error.h"
#include "pc/clock.h"
#include "platform/dos_services.h"
#include "screen_probe.h"
#include "temp_dir.h"

namespace {

// Most of these tests give small helpers an input and compare the result, with the cuts at their
// length limits as the main edge cases. The others touch state outside the call: an environment
// variable, last_file_name, the run-time error handler and the PC clock. The fixtures SavedStrings
// and ClockTools put the handler and the real clock back in TearDown, which also runs after a
// failed test, so later tests do not inherit them.
struct PathCase {
  const char* directory;
  const char* name;
  const char* path;
};

// make_path adds a backslash unless the directory already ends in one. An empty directory
// therefore gives a path from the root, and a forward slash does not count as a separator.
TEST(RunTools, MakePath) {
  const PathCase cases[] = {
      {"", "PCBOARD.SYS", "\\PCBOARD.SYS"},     {"C:", "PCBOARD.SYS", "C:\\PCBOARD.SYS"},
      {"C:\\PCB\\", "USERS", "C:\\PCB\\USERS"}, {"C:\\PCB", "USERS", "C:\\PCB\\USERS"},
      {"C:\\PCB/", "USERS", "C:\\PCB/\\USERS"},
  };
  for (const PathCase& c : cases) EXPECT_EQ(make_path(c.directory, c.name), c.path);
  std::string long_dir(50, 'd');
  // The path is cut to 45 characters. A directory of 50 leaves no room for the name at all; with
  // 40, the backslash and four letters of the name still fit.
  EXPECT_EQ(make_path(long_dir, "NAME"), std::string(45, 'd'));
  EXPECT_EQ(make_path(std::string(40, 'd'), "ABCDEFGH"), std::string(40, 'd') + "\\ABCD");
}

TEST(RunTools, MakeName) {
  // The three parts are joined with nothing between them, so a separator has to come with one of
  // the parts. The result has the same limit of 45: 30 and 15 fill it, and the third part is lost.
  EXPECT_EQ(make_name("WORK", "1", "\\QUEUE"), "WORK1\\QUEUE");
  EXPECT_EQ(make_name(std::string(30, 'a'), std::string(30, 'b'), "c"),
            std::string(30, 'a') + std::string(15, 'b'));
}

TEST(RunTools, ReplaceText) {
  std::string text = "@USER@ and @USER@";
  replace_text(text, "@USER@", "JOHN");
  EXPECT_EQ(text, "JOHN and JOHN");
  // A replacement holding the pattern is replaced again: ten times in all.
  text = "x";
  // Each round replaces one occurrence and then searches again: x, xy, xyy and so on, until the
  // tenth round leaves ten y. The limit is what ends this loop.
  replace_text(text, "x", "xy");
  EXPECT_EQ(text, "x" + std::string(10, 'y'));
  text = "aaaaaaaaaaaaaaa";  // fifteen: only ten go
  replace_text(text, "a", "b");
  EXPECT_EQ(text, "bbbbbbbbbbaaaaa");
  text = "nothing here";
  replace_text(text, "@", "#");
  EXPECT_EQ(text, "nothing here");
  text = std::string(250, '.') + "AB";
  // 250 dots and ten digits would be 260 characters; the text is cut to 255, so the first five
  // digits remain.
  replace_text(text, "AB", "0123456789");
  EXPECT_EQ(text.size(), 255u);
  EXPECT_EQ(text.substr(250), "01234");
}

TEST(RunTools, UpperInPlace) {
  std::string text = "quill1.cnf Zz";
  upper_in_place(text);
  EXPECT_EQ(text, "QUILL1.CNF ZZ");
}

// digits_value joins the digits it finds and skips other characters, instead of stopping at the
// first non-digit. So 14400/V42BIS gives 14400 followed by 42, and a minus sign has no effect.
TEST(RunTools, DigitsValue) {
  EXPECT_EQ(digits_value("2400/ARQ"), 2400);
  EXPECT_EQ(digits_value("Local"), 0);
  EXPECT_EQ(digits_value(""), 0);
  EXPECT_EQ(digits_value(" -12 a3"), 123);
  EXPECT_EQ(digits_value("14400/V42BIS"), 1440042);
  EXPECT_EQ(digits_value(std::string(128, 'x') + "9"), 0);  // only the first 128 count
}

TEST(RunTools, NumberTexts) {
  EXPECT_EQ(int_text(0), "0");
  EXPECT_EQ(int_text(-32768), "-32768");
  EXPECT_EQ(int_text(32767), "32767");
  EXPECT_EQ(long_text(12345678), "12345678");
  // long_text keeps the first eight characters, so a longer number loses its last digits and reads
  // as a smaller one. The sign takes one place: -12345678 has nine characters and loses the 8.
  EXPECT_EQ(long_text(123456789), "12345678");
  EXPECT_EQ(long_text(-1234567), "-1234567");
  EXPECT_EQ(long_text(-12345678), "-1234567");
  EXPECT_EQ(hex_word(0), "0000");
  EXPECT_EQ(hex_word(0xBEEF), "BEEF");
  // hex_word keeps the low 16 bits, and two_digits keeps the last two decimal digits.
  EXPECT_EQ(hex_word(0x12345), "2345");
  EXPECT_EQ(two_digits(5), "05");
  EXPECT_EQ(two_digits(99), "99");
  EXPECT_EQ(two_digits(124), "24");
}

TEST(RunTools, BitSets) {
  uint8_t set[5] = {};
  for (int bit : {0, 7, 8, 21, 39}) bit_set(set, bit);
  // Bit n lives in byte n / 8 with the weight 1 << (n % 8). Bit 21 is in byte 2 as 0x20, and bits
  // 0 and 7 together make 0x81.
  const uint8_t expected[5] = {0x81, 0x01, 0x20, 0x00, 0x80};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(set[i], expected[i]) << i;
  for (int bit = 0; bit < 40; ++bit) {
    bool on = bit == 0 || bit == 7 || bit == 8 || bit == 21 || bit == 39;
    EXPECT_EQ(bit_test(set, bit), on) << bit;
  }
  // The set covers bits 0 to 39. Bit 40 would fall in a sixth byte, behind the array, so it must
  // be neither written nor read as on.
  bit_set(set, 40);  // outside the set: nothing
  EXPECT_FALSE(bit_test(set, 40));
}

TEST(RunTools, EnvIsOn) {
  struct Case {
    const char* value;
    bool on;
  };
  const Case cases[] = {{"ON", true},   {"on", true},   {"oN", true}, {"ONE", false},
                        {"ON ", false}, {" ON", false}, {"", false},  {"OFF", false}};
  // The value must be exactly ON in either case; a blank before or after it makes it off.
  for (const Case& c : cases) {
    setenv("QUILL_TEST_FLAG", c.value, 1);
    EXPECT_EQ(env_is_on("QUILL_TEST_FLAG"), c.on) << '"' << c.value << '"';
  }
  unsetenv("QUILL_TEST_FLAG");
  EXPECT_FALSE(env_is_on("QUILL_TEST_FLAG"));
  // The value is cut to 20 characters before the test.
  setenv("QUILL_TEST_FLAG", ("ON" + std::string(18, ' ') + "x").c_str(), 1);
  // ON and 18 blanks fill the 20 characters, so the x is cut away. The blanks that remain still
  // make the value off.
  EXPECT_FALSE(env_is_on("QUILL_TEST_FLAG"));
  unsetenv("QUILL_TEST_FLAG");
}

class FileFound : public TempDirTest {};

// The name asked for goes into last_file_name whether or not it is found, so file_found changes
// what a later error report would name.
TEST_F(FileFound, FindsFilesAndWildcardsButNotDirectories) {
  make_file("DEBUG1.OUT", "x");
  make_file("HIDDEN.TXT", "x");
  // A directory under the exact name asked for, to show that its existence alone is not enough.
  mkdir(host("WORK1").c_str(), 0755);
  EXPECT_TRUE(file_found(dos("DEBUG1.OUT")));
  EXPECT_EQ(last_file_name_text(), dos("DEBUG1.OUT"));
  EXPECT_TRUE(file_found(dos("debug1.out")));
  EXPECT_TRUE(file_found(dos("DEBUG*.*")));
  EXPECT_FALSE(file_found(dos("WORK1")));
  EXPECT_FALSE(file_found(dos("NONE.OUT")));
  EXPECT_EQ(last_file_name_text(), dos("NONE.OUT"));
}

// Passing nullptr puts the default handler back. If jumping_handler stayed installed, a later
// error would jump into a test function that has already returned.
class SavedStrings : public ::testing::Test {
 protected:
  void TearDown() override { set_run_error_handler(nullptr); }
};

TEST_F(SavedStrings, CopiesAndTheirLayout) {
  SavedString s = nullptr;
  savestr(s, "C:\\PCB\\CALLER");
  ASSERT_NE(s, nullptr);
  // A saved string is its length, the characters from index 1, and the length once more as the
  // guard. Here 13 characters put the guard at index 14.
  EXPECT_EQ(s[0], 13);
  EXPECT_EQ(s[14], 13);  // guard byte after the characters
  EXPECT_EQ(saved_text(s), "C:\\PCB\\CALLER");
  append_saved_string(s, "1");
  EXPECT_EQ(saved_text(s), "C:\\PCB\\CALLER1");
  // The new text is built as a separate string before the call, so releasing the old copy does not
  // touch the source.
  savestr(s, saved_text(s) + "!");  // the old copy is released first
  EXPECT_EQ(saved_text(s), "C:\\PCB\\CALLER1!");
  // Saving an empty text still makes a block, with length 0 and guard 0; the pointer is not null.
  savestr(s, "");
  EXPECT_EQ(s[0], 0);
  EXPECT_EQ(s[1], 0);
  EXPECT_EQ(saved_text(s), "");
  // The length has to fit one byte, so 300 characters are cut to 255 and the guard sits at index
  // 256.
  savestr(s, std::string(300, 'q'));
  EXPECT_EQ(saved_text(s).size(), 255u);
  EXPECT_EQ(s[256], 255);
  append_saved_string(s, "more");  // still 255
  EXPECT_EQ(saved_text(s), std::string(255, 'q'));
  free_saved_string(s);
  EXPECT_EQ(s, nullptr);
  free_saved_string(s);  // nil: nothing
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(saved_text(s), "");
}

std::jmp_buf run_error_return;
uint16_t run_error_code = 0;

// The handler never returns to the code that raised the error: it notes the code and jumps back to
// the setjmp in the test.
void jumping_handler(uint16_t code, uint32_t) {
  run_error_code = code;
  std::longjmp(run_error_return, 1);
}

TEST_F(SavedStrings, DamagedGuardEndsThroughTheRunTimeErrorHook) {
  // Static, because an ordinary local that changes between setjmp and longjmp has no dependable
  // value afterwards.
  static SavedString s = nullptr;
  savestr(s, "abc");
  s[4] = 'X';  // written past the characters
  run_error_code = 0;
  set_run_error_handler(jumping_handler);
  // setjmp gives 0 on the first pass and 1 when the handler jumps back, which skips the block.
  if (setjmp(run_error_return) == 0) {
    free_saved_string(s);
    ADD_FAILURE() << "free_saved_string returned";
  }
  EXPECT_EQ(run_error_code, 200);
  ASSERT_NE(s, nullptr);  // not released
  // 3 is the guard that belongs to "abc". With it back in place the string passes the check and
  // can be released.
  s[4] = 3;
  free_saved_string(s);
  EXPECT_EQ(s, nullptr);
}

TEST_F(SavedStrings, DamagedGuardWithTheDefaultHandlerExits99) {
  EXPECT_EXIT(
      {
        SavedString s = nullptr;
        savestr(s, "abc");
        s[0] = 2;  // the length overwritten
        free_saved_string(s);
        std::exit(0);
      },
      ::testing::ExitedWithCode(99), "Runtime error 200");
}

class ClockTools : public ::testing::Test {
 protected:
  void TearDown() override { pc_clock_use_real(); }
  // Sets the virtual clock to a date and time, with ms added to the whole seconds.
  void at(int year, int month, int day, int hour, int minute, int second, int ms = 0) {
    pc_clock_set_virtual(pc_clock_from_parts(year, month, day, hour, minute, second) + ms);
  }
};

TEST_F(ClockTools, DateAndTimeTexts) {
  struct Case {
    int year, month, day, hour, minute;
    const char* date;
    const char* time;
  };
  const Case cases[] = {
      {1999, 12, 31, 21, 30, "12-31-99", "21:30"},
      {2000, 1, 1, 0, 0, "01-01-00", "00:00"},
      {2009, 3, 7, 9, 5, "03-07-09", "09:05"},
      {2024, 10, 15, 23, 59, "10-15-24", "23:59"},
  };
  // The seconds are 7 throughout and must not show up in the texts. Years keep two digits, so 2000
  // reads 00.
  for (const Case& c : cases) {
    at(c.year, c.month, c.day, c.hour, c.minute, 7);
    EXPECT_EQ(date_text(), c.date);
    EXPECT_EQ(time_text(), c.time);
  }
  at(2024, 2, 9, 8, 0, 0);
  EXPECT_EQ(month_text(), "02");
  EXPECT_EQ(day_text(), "09");
  EXPECT_EQ(year_text(), "24");
}

TEST_F(ClockTools, SecondsMillisecondsAndMinutesToday) {
  at(2024, 5, 1, 13, 45, 30, 250);
  // 13:45:30 is second 49530 of the day. The 250 ms are dropped here and from the minutes, but
  // kept in the milliseconds.
  EXPECT_EQ(seconds_today(), 13 * 3600 + 45 * 60 + 30);
  EXPECT_EQ(milliseconds_today(), (13 * 3600 + 45 * 60 + 30) * 1000 + 250);
  EXPECT_EQ(minutes_today(), 13 * 60 + 45);
  at(2024, 5, 1, 23, 59, 59, 990);
  EXPECT_EQ(milliseconds_today(), 86399990);
}

TEST_F(ClockTools, DelayWaitsTheTimeInVirtualTime) {
  at(2024, 5, 1, 12, 0, 0);
  int64_t start = pc_clock_now_ms();
  delay(1500);
  // The clock is virtual, so the wait is measured on it and not in real time. It must be longer
  // than asked, but by less than 200 ms.
  int64_t waited = pc_clock_now_ms() - start;
  EXPECT_GT(waited, 1500);
  EXPECT_LT(waited, 1700);
  EXPECT_LT(multitasker, 3);  // the multitasker test has run
}

TEST_F(ClockTools, DelayEndsWhenTheClockPassesMidnight) {
  at(2024, 5, 1, 23, 59, 59, 500);
  int64_t start = pc_clock_now_ms();
  // Midnight is 500 ms away. The wait of a minute must end soon after it, so a caller cannot count
  // on the full time across a change of day.
  delay(60000);
  int64_t waited = pc_clock_now_ms() - start;
  EXPECT_GE(waited, 500);
  EXPECT_LT(waited, 1000);
}

}  // namespace
