// The local screen writer and keyboard: wrapping, line feeds and the window,
// backspace, bell, attributes, clearing and extended keys.
#include <gtest/gtest.h>

#include <string>

#include "pc/machine.h"
#include "screen_probe.h"

namespace {

// Writes text and control characters through the screen calls, then reads back rows, attributes
// and the cursor to check the result. Columns and rows count from 1, column first, while the BIOS
// cursor calls take the row first and count from 0. The window bottom set by a test parts the rows
// that scroll from the status rows below. The keyboard tests use no fixture, so they empty the key
// queue themselves before pushing keys.
class LocalScreen : public ::testing::Test {
 protected:
  void SetUp() override { fresh_screen(); }
  // Writes a marker text at column 1 of every row, so scrolling shows.
  void mark_rows() {
    // The marks are far shorter than 80 characters, so even the one on row 25 can't wrap and
    // scroll the rows above.
    for (int row = 1; row <= 25; ++row) {
      goto_xy(1, row);
      screen_text("row" + std::to_string(row));
    }
  }
};

// A full line written on the window's last row scrolls and leaves the cursor on that row; written
// higher up, it only moves the cursor down, as from 22 to 23 with window 23.
struct WrapCase {
  int window;
  int row;
  int end_row;
  bool scrolled;
};

TEST_F(LocalScreen, EightyCharactersEndAtColumnOneOfTheNextRowOrScroll) {
  const WrapCase cases[] = {
      {25, 5, 6, false},
      {25, 25, 25, true},
      {23, 23, 23, true},
      {23, 22, 23, false},
  };
  for (const WrapCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "window " << c.window << " row " << c.row);
    // SetUp runs once for the whole table, so without this the # row of one case would stay behind
    // the marks of the next.
    fresh_screen();
    mark_rows();
    set_window_bottom(c.window);
    goto_xy(1, c.row);
    screen_text(std::string(80, '#'));
    EXPECT_EQ(where_x(), 1);
    EXPECT_EQ(where_y(), c.end_row);
    if (c.scrolled) {
      EXPECT_EQ(screen_row(1), "row2");
      // The full line moved up with the scroll: written on row 23 of window 23, it ends on row 22.
      EXPECT_EQ(screen_row(c.row - 1), std::string(80, '#'));
      EXPECT_EQ(screen_row(c.row), "");  // the new bottom row is blank
    } else {
      EXPECT_EQ(screen_row(1), "row1");
      EXPECT_EQ(screen_row(c.row), std::string(80, '#'));
    }
  }
}

TEST_F(LocalScreen, LineFeedsWithTheWindowAboveTheStatusRows) {
  mark_rows();
  set_window_bottom(23);
  EXPECT_EQ(window_bottom(), 23);
  // Starting at column 7 tells a kept column from a return to column 1.
  goto_xy(7, 23);
  screen_text("\n");
  EXPECT_EQ(where_y(), 23);
  EXPECT_EQ(where_x(), 7);  // a line feed keeps the column
  EXPECT_EQ(screen_row(1), "row2");
  EXPECT_EQ(screen_row(22), "row23");
  EXPECT_EQ(screen_row(23), "");
  EXPECT_EQ(screen_row(24), "row24");
  EXPECT_EQ(screen_row(25), "row25");
  goto_xy(1, 24);
  screen_text("\n");
  EXPECT_EQ(where_y(), 25);
  EXPECT_EQ(screen_row(1), "row2");  // no scroll below the window
  screen_text("\n");
  EXPECT_EQ(where_y(), 25);  // never past the last row
  EXPECT_EQ(screen_row(25), "row25");
  goto_xy(1, 10);
  screen_text("\n");
  EXPECT_EQ(where_y(), 11);
  full_window();
  EXPECT_EQ(window_bottom(), 25);
}

TEST_F(LocalScreen, StatusRowsBelowTheWindowWrittenOneAfterTheOther) {
  set_window_bottom(23);
  goto_xy(1, 24);
  // The carriage return is needed because a line feed keeps the column: without it the second text
  // would start at column 11.
  screen_text("status one\r\nstatus two");
  EXPECT_EQ(screen_row(24), "status one");
  EXPECT_EQ(screen_row(25), "status two");
  EXPECT_EQ(where_y(), 25);
}

TEST_F(LocalScreen, BackspaceAndCarriageReturn) {
  goto_xy(1, 3);
  screen_text("\b");
  EXPECT_EQ(where_x(), 1);
  EXPECT_EQ(where_y(), 3);
  screen_text("123456789");
  EXPECT_EQ(where_x(), 10);
  screen_text("\b");
  EXPECT_EQ(where_x(), 9);
  EXPECT_EQ(screen_row(3), "123456789");  // nothing erased
  // The cursor stands on column 9, so X replaces the 9; after the return Y replaces the 1 and
  // leaves the cursor on column 2.
  screen_text("X\rY");
  EXPECT_EQ(screen_row(3), "Y2345678X");
  EXPECT_EQ(where_x(), 2);
}

TEST_F(LocalScreen, BellBeepsThroughDosAndLeavesTheCursor) {
  goto_xy(4, 6);
  screen_state().bell = false;
  screen_text("\a");
  EXPECT_TRUE(screen_state().bell);
  EXPECT_EQ(where_x(), 4);
  EXPECT_EQ(where_y(), 6);
  EXPECT_EQ(screen_row(6), "");
}

TEST_F(LocalScreen, AttributesOfTextClearingAndScrolling) {
  goto_xy(1, 2);
  reverse_video();
  // The high four bits are the background, the low four the text colour: 112 is 70h, black on
  // grey, and 15 is 0Fh, bright white on black.
  EXPECT_EQ(text_attribute(), 112);
  screen_text("grey");
  normal_video();
  screen_text("white");
  EXPECT_EQ(screen_attribute(1, 2), 112);
  EXPECT_EQ(screen_attribute(4, 2), 112);
  EXPECT_EQ(screen_attribute(5, 2), 15);
  bright_reverse_video();
  EXPECT_EQ(text_attribute(), 240);
  clear_screen();
  EXPECT_EQ(where_x(), 1);
  EXPECT_EQ(where_y(), 1);
  EXPECT_EQ(screen_row(2), "");
  EXPECT_EQ(screen_attribute(80, 25), 240);
  EXPECT_EQ(screen_attribute(1, 1), 240);
  set_text_attribute(0x1E);
  set_window_bottom(23);
  // The blank row that scrolling brings in at 23 takes the current attribute, while row 24 keeps
  // the 240 from the clearing.
  scroll_window();
  EXPECT_EQ(screen_attribute(40, 23), 0x1E);
  EXPECT_EQ(screen_attribute(40, 24), 240);
}

TEST_F(LocalScreen, ClearToEndOfLineKeepsTheCursor) {
  goto_xy(1, 8);
  screen_text(std::string(80, 'z'));
  goto_xy(1, 9);
  screen_text("keep");
  goto_xy(41, 8);
  reverse_video();
  clear_to_eol();
  EXPECT_EQ(where_x(), 41);
  EXPECT_EQ(where_y(), 8);
  // Erasing includes the cursor's own column, so columns 41 to 80 go and 40 letters stay.
  EXPECT_EQ(screen_row(8), std::string(40, 'z'));
  EXPECT_EQ(screen_attribute(80, 8), 112);
  EXPECT_EQ(screen_attribute(40, 8), 15);
  EXPECT_EQ(screen_row(9), "keep");
}

TEST_F(LocalScreen, ScreenLineEndsWithCarriageReturnLineFeed) {
  goto_xy(30, 4);
  screen_line("text");
  EXPECT_EQ(where_x(), 1);
  EXPECT_EQ(where_y(), 5);
  screen_line();
  EXPECT_EQ(where_y(), 6);
}

// One coordinate out of range drops the whole call, where bios_set_cursor would clamp: goto_xy(5,
// 26) doesn't end on row 25.
TEST_F(LocalScreen, GotoOutsideTheScreenIsIgnored) {
  goto_xy(5, 5);
  goto_xy(81, 5);
  goto_xy(5, 26);
  goto_xy(0, 1);
  EXPECT_EQ(where_x(), 5);
  EXPECT_EQ(where_y(), 5);
  goto_xy(80, 25);
  EXPECT_EQ(where_x(), 80);
  EXPECT_EQ(where_y(), 25);
}

// A BIOS key holds the scan code in its high byte and the character in its low byte. Character 0
// makes the next read return the high byte, so 3B00h takes two reads, but 1E61h just one.
TEST(LocalKeyboard, ExtendedKeyGivesZeroThenItsScanCode) {
  screen_take_over();
  while (key_pressed()) read_key();
  const uint16_t f1 = 0x3B00;  // scan code 3Bh, character 0
  bios_push_key(f1);
  bios_push_key(0x1E61);  // 'a'
  EXPECT_TRUE(key_pressed());
  EXPECT_EQ(read_key(), 0);
  EXPECT_TRUE(key_pressed());  // the pending scan code
  EXPECT_EQ(read_key(), 0x3B);
  EXPECT_TRUE(key_pressed());
  EXPECT_EQ(read_key(), 'a');
  EXPECT_FALSE(key_pressed());
}

TEST(LocalKeyboard, PendingScanCodeWithAnEmptyBiosBuffer) {
  screen_take_over();
  while (key_pressed()) read_key();
  bios_push_key(0x4900);  // PgUp
  EXPECT_EQ(read_key(), 0);
  uint16_t key = 0;
  // The first read took the whole key out of the BIOS buffer, so the 49h still to come is held
  // outside it; key_pressed has to count that too.
  EXPECT_FALSE(bios_key_ready(key));
  EXPECT_TRUE(key_pressed());
  EXPECT_EQ(read_key(), 0x49);
  EXPECT_FALSE(key_pressed());
}

}  // namespace
