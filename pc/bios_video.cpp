// BIOS video (interrupt 10h functions 2, 3, 6, 8, 9) on the 80x25 cells, and the
// ANSI.SYS-style interpreter that draws DOS standard output onto the same cells.
#include <cstring>

#include "pc/bios.h"
#include "pc/machine.h"

namespace {

// Keeps one grid of character and attribute cells with a cursor, and changes it in two ways:
// direct calls that place the cursor, scroll, and write or read cells, and a byte stream in which
// escape sequences steer cursor and colours. The stream passes byte by byte through a state
// machine whose state outlives each write, so a sequence may be split over several calls. Both
// ways share cells and cursor, but the stream keeps its own current attribute while the direct
// calls are given theirs. Changed cells mark their row dirty and cursor moves set a flag.
constexpr uint16_t BLANK = 0x0720;  // blank, light grey on black

ScreenState make_screen() {
  ScreenState s;
  for (auto& row : s.cells)
    for (uint16_t& c : row) c = BLANK;
  // All rows start dirty, so whoever goes by the flags sees the blank screen as new.
  for (bool& d : s.row_dirty) d = true;
  return s;
}
ScreenState g_screen = make_screen();

// The ANSI interpreter's state between writes.
struct AnsiState {
  // ESC leads from Text to Escape, '[' on to Sequence, and a final byte back to Text.
  enum Phase : uint8_t { Text, Escape, Sequence } phase = Text;
  uint8_t attribute = 0x07;
  int params[16] = {};
  int count = 0;              // parameters seen so far
  bool private_mode = false;  // ESC[= or ESC[? sequences (video modes): ignored
  // Zero until an ESC[s, so an ESC[u without one goes to the top left corner.
  uint8_t saved_row = 0, saved_column = 0;
};
AnsiState g_ansi;

// Both column bounds are inclusive and nothing is clipped here: callers must pass a row and
// columns inside the grid.
void fill(int row, int left, int right, uint16_t cell) {
  for (int c = left; c <= right; ++c) g_screen.cells[row][c] = cell;
  g_screen.row_dirty[row] = true;
}

// Only bottom and right are clipped. Callers pass top and left non-negative, and the emptiness
// test drops those lying beyond the clipped edges.
void scroll_rect_up(int lines, int top, int left, int bottom, int right, uint8_t attribute) {
  if (bottom > SCREEN_ROWS - 1) bottom = SCREEN_ROWS - 1;
  if (right > SCREEN_COLUMNS - 1) right = SCREEN_COLUMNS - 1;
  if (top > bottom || left > right) return;
  int height = bottom - top + 1;
  uint16_t blank = uint16_t(attribute << 8 | ' ');
  if (lines == 0 || lines >= height) {  // 0 (or the whole height) clears the rectangle
    for (int r = top; r <= bottom; ++r) fill(r, left, right, blank);
    return;
  }
  // Works from the top down so that each row is read before it is overwritten: scrolling rows 0 to
  // 24 by 1 copies row 1 to 0, then 2 to 1, and leaves row 24 to be blanked.
  for (int r = top; r <= bottom - lines; ++r) {
    std::memcpy(&g_screen.cells[r][left], &g_screen.cells[r + lines][left],
                sizeof(uint16_t) * size_t(right - left + 1));
    g_screen.row_dirty[r] = true;
  }
  for (int r = bottom - lines + 1; r <= bottom; ++r) fill(r, left, right, blank);
}

// Clamps while the values are still ints. ESC[A on row 0 asks for row -1, which would become 255
// if it were narrowed first.
void move_cursor(int row, int column) {
  if (row < 0) row = 0;
  if (row > SCREEN_ROWS - 1) row = SCREEN_ROWS - 1;
  if (column < 0) column = 0;
  if (column > SCREEN_COLUMNS - 1) column = SCREEN_COLUMNS - 1;
  g_screen.row = uint8_t(row);
  g_screen.column = uint8_t(column);
  g_screen.cursor_dirty = true;
}

// Keeps the column, so a bare '\n' goes straight down. On the last row the cursor stays and the
// screen moves, the new line taking the stream's current background.
void line_feed() {
  if (g_screen.row == SCREEN_ROWS - 1)
    scroll_rect_up(1, 0, 0, SCREEN_ROWS - 1, SCREEN_COLUMNS - 1, g_ansi.attribute);
  else
    g_screen.row++;
  g_screen.cursor_dirty = true;
}

void put_text_char(uint8_t c) {
  g_screen.cells[g_screen.row][g_screen.column] = uint16_t(g_ansi.attribute << 8 | c);
  g_screen.row_dirty[g_screen.row] = true;
  g_screen.cursor_dirty = true;
  // The wrap happens at once, not at the next character, so column is always a valid index on
  // return; writing the bottom right cell scrolls the screen.
  if (++g_screen.column >= SCREEN_COLUMNS) {  // wrap onto the next line
    g_screen.column = 0;
    line_feed();
  }
}

// ANSI colour numbers (red = 1, ...) to the PC's (blue = 1, ...).
constexpr uint8_t PC_COLOUR[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void select_graphic_rendition() {
  // A bare ESC[m counts as a single 0 and resets the attribute.
  if (g_ansi.count == 0) g_ansi.params[g_ansi.count++] = 0;
  uint8_t& a = g_ansi.attribute;
  // Codes apply in order, each to the result of the one before: 0;1;33;44 goes 07, 0F, 0E, 1E. A
  // following 7 swaps the colours but keeps the bright and blink bits, giving 69. Unlisted codes
  // change nothing.
  for (int i = 0; i < g_ansi.count; ++i) {
    int p = g_ansi.params[i];
    if (p == 0)
      a = 0x07;
    else if (p == 1)
      a |= 0x08;
    else if (p == 5 || p == 6)
      a |= 0x80;
    else if (p == 7)
      a = uint8_t((a & 0x88) | ((a & 0x07) << 4) | ((a >> 4) & 0x07));
    else if (p == 8)
      a = uint8_t((a & 0xF0) | ((a >> 4) & 0x07));  // concealed: fore = back
    else if (p == 22)
      a &= uint8_t(~0x08);
    else if (p == 25)
      a &= uint8_t(~0x80);
    else if (p >= 30 && p <= 37)
      a = uint8_t((a & 0xF8) | PC_COLOUR[p - 30]);
    else if (p >= 40 && p <= 47)
      a = uint8_t((a & 0x8F) | (PC_COLOUR[p - 40] << 4));
  }
}

// An explicit 0 counts as missing, so ESC[0A moves up one row just as ESC[A does.
int param(int i, int fallback) {
  if (i >= g_ansi.count || g_ansi.params[i] == 0) return fallback;
  return g_ansi.params[i];
}

void run_sequence(uint8_t final) {
  if (g_ansi.private_mode) return;
  int row = g_screen.row, col = g_screen.column;
  switch (final) {
    case 'm':
      select_graphic_rendition();
      break;
    case 'H':
    case 'f':
      // Sequence positions count from 1 and cells from 0: ESC[5;10H goes to row 4, column 9, and
      // ESC[H to the corner.
      move_cursor(param(0, 1) - 1, param(1, 1) - 1);
      break;
    case 'A':
      move_cursor(row - param(0, 1), col);
      break;
    case 'B':
      move_cursor(row + param(0, 1), col);
      break;
    case 'C':
      move_cursor(row, col + param(0, 1));
      break;
    case 'D':
      move_cursor(row, col - param(0, 1));
      break;
    case 'J':
      if (g_ansi.count > 0 && g_ansi.params[0] == 2) {
        scroll_rect_up(0, 0, 0, SCREEN_ROWS - 1, SCREEN_COLUMNS - 1, g_ansi.attribute);
        move_cursor(0, 0);
      } else if (param(0, 0) == 0) {  // from the cursor to the end of the screen
        fill(row, col, SCREEN_COLUMNS - 1, uint16_t(g_ansi.attribute << 8 | ' '));
        for (int r = row + 1; r < SCREEN_ROWS; ++r)
          fill(r, 0, SCREEN_COLUMNS - 1, uint16_t(g_ansi.attribute << 8 | ' '));
      } else if (g_ansi.params[0] == 1) {  // from the start of the screen to the cursor
        for (int r = 0; r < row; ++r)
          fill(r, 0, SCREEN_COLUMNS - 1, uint16_t(g_ansi.attribute << 8 | ' '));
        fill(row, 0, col, uint16_t(g_ansi.attribute << 8 | ' '));
      }
      break;
    case 'K':
      fill(row, col, SCREEN_COLUMNS - 1, uint16_t(g_ansi.attribute << 8 | ' '));
      break;
    case 's':
      g_ansi.saved_row = g_screen.row;
      g_ansi.saved_column = g_screen.column;
      break;
    case 'u':
      move_cursor(g_ansi.saved_row, g_ansi.saved_column);
      break;
    default:
      break;  // other sequences are read and ignored
  }
}

// A byte used up by a sequence returns from the first switch; one that breaks out of it is handled
// as ordinary text by the second.
void ansi_byte(uint8_t c) {
  switch (g_ansi.phase) {
    case AnsiState::Escape:
      if (c == '[') {
        g_ansi.phase = AnsiState::Sequence;
        g_ansi.count = 0;
        g_ansi.private_mode = false;
        std::memset(g_ansi.params, 0, sizeof g_ansi.params);
        return;
      }
      g_ansi.phase = AnsiState::Text;
      if (c == 27) {
        g_ansi.phase = AnsiState::Escape;
        return;
      }
      break;  // not a sequence: the byte is shown
    case AnsiState::Sequence:
      if (c >= '0' && c <= '9') {
        if (g_ansi.count == 0) g_ansi.count = 1;
        int& p = g_ansi.params[g_ansi.count - 1];
        // The test before multiplying caps a parameter at 99999, so long digit runs cannot
        // overflow the int or the cursor sums made from it.
        if (p < 10000) p = p * 10 + (c - '0');
        return;
      }
      if (c == ';') {
        // An empty first parameter still takes its slot: ESC[;5H has two, row by default 1 and
        // column 5.
        if (g_ansi.count == 0) g_ansi.count = 1;
        if (g_ansi.count < 16)
          g_ansi.params[g_ansi.count++] = 0;
        else
          g_ansi.params[15] = 0;  // too many: the last slot takes the next one
        return;
      }
      if (c == '=' || c == '?') {
        g_ansi.private_mode = true;
        return;
      }
      if (c >= 0x40 && c <= 0x7E) {
        g_ansi.phase = AnsiState::Text;
        run_sequence(c);
        return;
      }
      // An ESC in mid-sequence also comes this way, and the second switch then starts a new
      // sequence with it.
      if (c < 0x20 || c >= 0x7F) {  // broken sequence: drop it, show the byte
        g_ansi.phase = AnsiState::Text;
        break;
      }
      return;  // intermediate bytes
    case AnsiState::Text:
      break;
  }
  switch (c) {
    case 27:
      g_ansi.phase = AnsiState::Escape;
      return;
    case '\r':
      g_screen.column = 0;
      g_screen.cursor_dirty = true;
      return;
    case '\n':
      line_feed();
      return;
    case 8:
      if (g_screen.column > 0) g_screen.column--;
      g_screen.cursor_dirty = true;
      return;
    case 7:
      g_screen.bell = true;
      return;
    case '\t': {
      // Goes to the next multiple of 8 without touching cells: column 10 becomes 16, while 72 to
      // 79 all end at 79.
      int next = (g_screen.column / 8 + 1) * 8;
      if (next >= SCREEN_COLUMNS) next = SCREEN_COLUMNS - 1;
      g_screen.column = uint8_t(next);
      g_screen.cursor_dirty = true;
      return;
    }
    default:
      put_text_char(c);
  }
}

}  // namespace

ScreenState& screen_state() { return g_screen; }

void ansi_write(const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) ansi_byte(bytes[i]);
}

void bios_set_cursor(uint8_t row, uint8_t column) { move_cursor(row, column); }

void bios_get_cursor(uint8_t& row, uint8_t& column) {
  row = g_screen.row;
  column = g_screen.column;
}

void bios_scroll_up(uint8_t lines, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right,
                    uint8_t attribute) {
  scroll_rect_up(lines, top, left, bottom, right, attribute);
}

void bios_write_char(uint8_t character, uint8_t attribute, uint16_t count) {
  // Repeats run on into the following rows and stop at the end of the screen.
  int at = g_screen.row * SCREEN_COLUMNS + g_screen.column;
  // The cursor itself stays put. From row 2, column 78, a count of 4 starts at 238 and fills two
  // cells there and two on row 3.
  uint16_t cell = uint16_t(attribute << 8 | character);
  for (uint16_t i = 0; i < count && at < SCREEN_ROWS * SCREEN_COLUMNS; ++i, ++at) {
    g_screen.cells[at / SCREEN_COLUMNS][at % SCREEN_COLUMNS] = cell;
    g_screen.row_dirty[at / SCREEN_COLUMNS] = true;
  }
}

uint16_t bios_read_cell(uint8_t row, uint8_t column) {
  if (row >= SCREEN_ROWS || column >= SCREEN_COLUMNS) return BLANK;
  return g_screen.cells[row][column];
}

std::string bios_screen_row(int row) {
  std::string text(SCREEN_COLUMNS, ' ');
  if (row < 0 || row >= SCREEN_ROWS) return text;
  for (int c = 0; c < SCREEN_COLUMNS; ++c) text[size_t(c)] = char(g_screen.cells[row][c] & 0xFF);
  return text;
}
