// The local screen and keyboard driver over BIOS video (10h) and keyboard (16h).
#include "platform/bios_screen.h"

#include <string>

#include "pc/bios.h"
#include "pc/dos.h"

// Turns text into BIOS drawing calls and BIOS keystrokes into single bytes. The cursor position is
// read back from the BIOS when needed, so this state holds just the window, the colour and half of
// an extended key. Callers use 1-based rows and columns; the BIOS calls take 0-based ones, and the
// conversion happens here.
BiosScreen bios_screen;

void screen_take_over() { bios_screen = BiosScreen{}; }

void screen_write(const char* text, size_t count) {
  uint8_t bios_row = 0, bios_column = 0;
  bios_get_cursor(bios_row, bios_column);
  int row = bios_row + 1;
  int column = bios_column + 1;
  for (size_t i = 0; i < count; ++i) {
    uint8_t c = uint8_t(text[i]);
    switch (c) {
      case 7:
        console_out("\a");
        break;
      case 8:
        if (column > 1) --column;
        break;
      case 10:
        // Only the exact bottom row scrolls: with window_bottom 24, a line feed on row 24 scrolls,
        // while one on row 25 leaves the row alone.
        if (row == bios_screen.window_bottom)
          scroll_window();
        else if (row < SCREEN_ROWS)  // below the window too; never past row 25
          ++row;
        break;
      case 13:
        column = 1;
        break;
      default:
        bios_write_char(c, bios_screen.text_attribute, 1);
        // A character in column 80 wraps at once: on row 24 of a 24-row window it is drawn, the
        // window scrolls, and the cursor goes to column 1 of row 24.
        if (column == SCREEN_COLUMNS) {
          column = 1;
          if (row < bios_screen.window_bottom)
            ++row;
          else
            scroll_window();
        } else {
          ++column;
        }
        break;
    }
    // Set after every character, because bios_write_char is given no position and draws at the
    // BIOS cursor.
    bios_set_cursor(uint8_t(row - 1), uint8_t(column - 1));
  }
}

void screen_text(std::string_view text) { screen_write(text.data(), text.size()); }

void screen_line(std::string_view text) {
  screen_text(text);
  screen_write("\r\n", 2);
}

void console_out(std::string_view text) {
  while (!text.empty()) {
    uint16_t piece = text.size() > 0xFFFF ? uint16_t(0xFFFF) : uint16_t(text.size());
    uint16_t done = 0;
    // A DOS write takes a 16-bit count, so 70000 bytes go as 65535 and then 4465. Stopping when
    // nothing was written prevents an endless loop.
    if (dos_write(DOS_STDOUT, text.data(), piece, done) != DOS_OK || done == 0) return;
    text.remove_prefix(done);
  }
}

uint8_t read_key() {
  if (bios_screen.pending_scan_code != 0) {
    uint8_t scan = bios_screen.pending_scan_code;
    bios_screen.pending_scan_code = 0;
    return scan;
  }
  uint16_t key = bios_read_key();
  uint8_t character = uint8_t(key & 0xFF);
  // F1 arrives as 3B00h: this call returns 0 and the next returns 3Bh without asking the BIOS.
  if (character == 0) bios_screen.pending_scan_code = uint8_t(key >> 8);
  return character;
}

bool key_pressed() {
  if (bios_screen.pending_scan_code != 0) return true;
  uint16_t key = 0;
  return bios_key_ready(key);
}

void goto_xy(int column, int row) {
  // A position off the screen is ignored and the cursor stays where it was.
  if (column < 1 || column > SCREEN_COLUMNS || row < 1 || row > SCREEN_ROWS) return;
  bios_set_cursor(uint8_t(row - 1), uint8_t(column - 1));
}

int where_x() {
  uint8_t row = 0, column = 0;
  bios_get_cursor(row, column);
  return column + 1;
}

int where_y() {
  uint8_t row = 0, column = 0;
  bios_get_cursor(row, column);
  return row + 1;
}

void full_window() { set_window_bottom(SCREEN_ROWS); }

void set_window_bottom(int row) {
  if (row < 1) row = 1;
  if (row > SCREEN_ROWS) row = SCREEN_ROWS;
  bios_screen.window_top = 1;
  bios_screen.window_bottom = uint8_t(row);
}

int window_bottom() { return bios_screen.window_bottom; }

uint8_t text_attribute() { return bios_screen.text_attribute; }

void set_text_attribute(uint8_t attribute) { bios_screen.text_attribute = attribute; }

void clear_screen() {
  // A scroll count of 0 blanks the whole rectangle, here all rows regardless of the window.
  bios_scroll_up(0, 0, 0, SCREEN_ROWS - 1, SCREEN_COLUMNS - 1, bios_screen.text_attribute);
  goto_xy(1, 1);
}

void clear_to_eol() {
  uint8_t row = 0, column = 0;
  bios_get_cursor(row, column);
  bios_scroll_up(0, row, column, row, SCREEN_COLUMNS - 1, bios_screen.text_attribute);
}

void scroll_window() {
  bios_scroll_up(1, 0, 0, uint8_t(bios_screen.window_bottom - 1), SCREEN_COLUMNS - 1,
                 bios_screen.text_attribute);
}

void normal_video() { bios_screen.text_attribute = NORMAL_VIDEO; }
void reverse_video() { bios_screen.text_attribute = REVERSE_VIDEO; }
void bright_reverse_video() { bios_screen.text_attribute = BRIGHT_REVERSE_VIDEO; }
