// The screen cells: BIOS video functions and the ANSI interpreter behind DOS
// standard output.
#include <gtest/gtest.h>

#include <string>

#include "pc/bios.h"
#include "pc/dos.h"

namespace {

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    out("\x1b[0m\x1b[2J");
    bios_scroll_up(0, 0, 0, 24, 79, 0x07);
    bios_set_cursor(0, 0);
  }
  static void out(const std::string& text) {
    uint16_t done;
    ASSERT_EQ(dos_write(DOS_STDOUT, text.data(), uint16_t(text.size()), done), DOS_OK);
    ASSERT_EQ(done, text.size());
  }
  static std::string row(int r) {
    std::string s = bios_screen_row(r);
    return s.substr(0, s.find_last_not_of(' ') + 1);
  }
  static uint8_t attr(int r, int c) { return uint8_t(bios_read_cell(uint8_t(r), uint8_t(c)) >> 8); }
  static std::pair<int, int> cursor() {
    uint8_t r, c;
    bios_get_cursor(r, c);
    return {r, c};
  }
  // Fills every row with its own letter: row 0 'A', row 1 'B' ...
  static void letter_rows() {
    for (uint8_t r = 0; r < 25; ++r) {
      bios_set_cursor(r, 0);
      bios_write_char(uint8_t('A' + r), 0x07, 80);
    }
  }
};

TEST_F(ScreenTest, ColoursOfSelectGraphicRendition) {
  struct Case {
    const char* sequence;
    uint8_t attribute;
  } cases[] = {
      {"\x1b[0m", 0x07},
      {"\x1b[1;33m", 0x0E},       // bright yellow
      {"\x1b[31;44m", 0x14},      // red on blue
      {"\x1b[1;5;37;41m", 0xCF},  // blinking bright white on red
      {"\x1b[32m", 0x02},
      {"\x1b[1m\x1b[36m", 0x0B},  // bold stays with the next colour
      {"\x1b[m", 0x07},           // no parameter resets
      {"\x1b[7m", 0x70},          // reverse
      {"\x1b[1;34;47m\x1b[0;35m", 0x05},
  };
  for (const Case& c : cases) {
    out("\x1b[0m\r");
    out(c.sequence);
    out("X");
    EXPECT_EQ(attr(0, 0), c.attribute) << (c.sequence + 1);
    EXPECT_EQ(bios_read_cell(0, 0) & 0xFF, 'X');
  }
}

TEST_F(ScreenTest, CursorMovesAndErases) {
  out("\x1b[5;10HAB");
  EXPECT_EQ(row(4), std::string(9, ' ') + "AB");
  EXPECT_EQ(cursor(), std::make_pair(4, 11));
  out("\x1b[2A\x1b[3D");
  EXPECT_EQ(cursor(), std::make_pair(2, 8));
  out("\x1b[B\x1b[C");
  EXPECT_EQ(cursor(), std::make_pair(3, 9));
  out("\x1b[99;99f");  // clamped to the screen
  EXPECT_EQ(cursor(), std::make_pair(24, 79));
  out("\x1b[H");
  EXPECT_EQ(cursor(), std::make_pair(0, 0));
  out("\x1b[10D\x1b[10A");
  EXPECT_EQ(cursor(), std::make_pair(0, 0));

  out("\x1b[3;1Hhello world\x1b[3;6H\x1b[s\x1b[K");
  EXPECT_EQ(row(2), "hello");
  out("\x1b[20;20H\x1b[u!");
  EXPECT_EQ(row(2), "hello!");

  out("\x1b[1;44m\x1b[2J");  // clears with the current colour and goes home
  EXPECT_EQ(row(2), "");
  EXPECT_EQ(attr(24, 79), 0x1F);
  EXPECT_EQ(cursor(), std::make_pair(0, 0));
}

TEST_F(ScreenTest, ControlCharactersAndScrolling) {
  out("abc\bX\rZ\tT");
  EXPECT_EQ(row(0), "ZbX     T");
  out("\r\n1\n2");
  EXPECT_EQ(row(1), "1");
  EXPECT_EQ(row(2), " 2");  // a line feed keeps the column
  out("\a");                // the bell leaves the cursor
  EXPECT_EQ(cursor(), std::make_pair(2, 2));

  out("\x1b[25;1Hlast\r\nnew");
  EXPECT_EQ(row(23), "last");
  EXPECT_EQ(row(24), "new");
  EXPECT_EQ(row(1), " 2");  // everything moved up one row
  out("\x1b[25;79Hxyz");    // wrapping at the right edge scrolls too
  EXPECT_EQ(row(24), "z");
  EXPECT_EQ(row(23), "new" + std::string(75, ' ') + "xy");
  EXPECT_EQ(cursor(), std::make_pair(24, 1));
}

TEST_F(ScreenTest, UnknownAndBrokenSequencesAreHarmless) {
  out("\x1b[=7h\x1b[?25lA\x1b[12;34ZB\x1bxC");
  EXPECT_EQ(row(0), "ABxC");
  out("\x1b[");
  out("1;31");
  out("mR");  // a sequence split over writes still applies
  EXPECT_EQ(attr(0, 4), 0x0C);
  std::string many = "\x1b[";
  for (int i = 0; i < 40; ++i) many += "1;";
  many += "32mG";
  out(many);
  EXPECT_EQ(attr(0, 5), 0x0A);
}

TEST_F(ScreenTest, ScrollFunctionRules) {
  letter_rows();
  bios_scroll_up(1, 0, 0, 22, 79, 0x70);  // the window above two status rows
  EXPECT_EQ(row(0), std::string(80, 'B'));
  EXPECT_EQ(row(21), std::string(80, 'W'));
  EXPECT_EQ(row(22), "");
  EXPECT_EQ(attr(22, 0), 0x70);
  EXPECT_EQ(row(23), std::string(80, 'X'));  // below the window: untouched
  EXPECT_EQ(row(24), std::string(80, 'Y'));

  letter_rows();
  bios_scroll_up(2, 5, 10, 9, 19, 0x07);  // a rectangle: only its columns move
  EXPECT_EQ(row(5), std::string(10, 'F') + std::string(10, 'H') + std::string(60, 'F'));
  EXPECT_EQ(row(7), std::string(10, 'H') + std::string(10, 'J') + std::string(60, 'H'));
  EXPECT_EQ(row(8), std::string(10, 'I') + std::string(10, ' ') + std::string(60, 'I'));
  EXPECT_EQ(row(9), std::string(10, 'J') + std::string(10, ' ') + std::string(60, 'J'));
  EXPECT_EQ(row(10), std::string(80, 'K'));

  letter_rows();
  bios_scroll_up(0, 3, 0, 3, 79, 0x1E);  // 0 lines clears
  EXPECT_EQ(row(3), "");
  EXPECT_EQ(attr(3, 40), 0x1E);
  bios_scroll_up(30, 0, 0, 1, 79, 0x07);  // more lines than rows clears too
  EXPECT_EQ(row(0), "");
  EXPECT_EQ(row(1), "");
  EXPECT_EQ(row(2), std::string(80, 'C'));

  letter_rows();
  bios_scroll_up(0, 0, 0, 25, 79, 0x07);  // row 25 stands for the last row
  for (int r = 0; r < 25; ++r) EXPECT_EQ(row(r), "") << r;
  letter_rows();
  bios_scroll_up(1, 10, 0, 5, 79, 0x07);  // an empty rectangle does nothing
  EXPECT_EQ(row(5), std::string(80, 'F'));
}

TEST_F(ScreenTest, WriteCharacterLeavesTheCursor) {
  bios_set_cursor(3, 78);
  bios_write_char('*', 0x4F, 4);  // runs on into the next row
  EXPECT_EQ(cursor(), std::make_pair(3, 78));
  EXPECT_EQ(row(3), std::string(78, ' ') + "**");
  EXPECT_EQ(row(4), "**");
  EXPECT_EQ(bios_read_cell(4, 1), 0x4F00 | '*');
  bios_set_cursor(24, 79);
  bios_write_char('#', 0x07, 50);  // stops at the end of the screen
  EXPECT_EQ(row(24), std::string(79, ' ') + "#");
  bios_set_cursor(200, 200);
  EXPECT_EQ(cursor(), std::make_pair(24, 79));
}

}  // namespace
