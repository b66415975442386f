// The local terminal: when standard input and output are a terminal, the screen
// cells are mirrored onto it with ncurses (code page 437 as Unicode look-alikes,
// attributes as colours) and its keys are decoded into BIOS key codes.
// Without a terminal nothing here touches the host's standard streams.
#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <langinfo.h>
#include <ncursesw/curses.h>
#include <ncursesw/termcap.h>  // tputs, without the capability macros
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "pc/bios.h"
#include "pc/machine.h"

namespace {

// The mirror is drawn at most this often while the program runs on, and at once
// before it waits; the keyboard is looked at this often between waits.
constexpr int64_t DRAW_INTERVAL_US = 30000;
constexpr int64_t KEY_LOOK_INTERVAL_US = 10000;

struct TerminalState {
  bool active = false;
  bool in_child = false;
  bool sixteen_colours = false;
  bool colours = false;
  bool keys_ready = false;       // the last wait saw keys on the terminal
  int64_t last_draw_us = 0;      // when the mirror was last drawn
  int64_t last_key_look_us = 0;  // when the terminal was last asked for keys
  SCREEN* screen = nullptr;
  // What the terminal shows of each row, cell by cell, when shown_valid; a row
  // is drawn again only where its cells differ from these.
  uint16_t shown[SCREEN_ROWS][SCREEN_COLUMNS] = {};
  bool shown_valid[SCREEN_ROWS] = {};
};
TerminalState g_terminal;

// The coarse clock (a few milliseconds' resolution) is enough for the drawing
// and key intervals and costs far less on every delivery point.
int64_t monotonic_us() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Code page 437 as Unicode: the control-code pictures, then 7Fh..FFh.
const wchar_t CP437_LOW[33] =
    L" \u263A\u263B\u2665\u2666\u2663\u2660\u2022\u25D8\u25CB\u25D9\u2642\u2640\u266A\u266B\u263C"
    L"\u25BA\u25C4\u2195\u203C\u00B6\u00A7\u25AC\u21A8\u2191\u2193\u2192\u2190\u221F\u2194\u25B2"
    L"\u25BC";
const wchar_t CP437_HIGH[130] =
    L"\u2302"
    L"\u00C7\u00FC\u00E9\u00E2\u00E4\u00E0\u00E5\u00E7\u00EA\u00EB\u00E8\u00EF\u00EE\u00EC\u00C4"
    L"\u00C5"
    L"\u00C9\u00E6\u00C6\u00F4\u00F6\u00F2\u00FB\u00F9\u00FF\u00D6\u00DC\u00A2\u00A3\u00A5\u20A7"
    L"\u0192"
    L"\u00E1\u00ED\u00F3\u00FA\u00F1\u00D1\u00AA\u00BA\u00BF\u2310\u00AC\u00BD\u00BC\u00A1\u00AB"
    L"\u00BB"
    L"\u2591\u2592\u2593\u2502\u2524\u2561\u2562\u2556\u2555\u2563\u2551\u2557\u255D\u255C\u255B"
    L"\u2510"
    L"\u2514\u2534\u252C\u251C\u2500\u253C\u255E\u255F\u255A\u2554\u2569\u2566\u2560\u2550\u256C"
    L"\u2567"
    L"\u2568\u2564\u2565\u2559\u2558\u2552\u2553\u256B\u256A\u2518\u250C\u2588\u2584\u258C\u2590"
    L"\u2580"
    L"\u03B1\u00DF\u0393\u03C0\u03A3\u03C3\u00B5\u03C4\u03A6\u0398\u03A9\u03B4\u221E\u03C6\u03B5"
    L"\u2229"
    L"\u2261\u00B1\u2265\u2264\u2320\u2321\u00F7\u2248\u00B0\u2219\u00B7\u221A\u207F\u00B2\u25A0"
    L"\u00A0";

// PC colour numbers (blue = 1, ...) to curses colours.
const short CURSES_COLOUR[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

short pair_of(uint8_t attribute) {
  int fore = attribute & 0x0F, back = (attribute >> 4) & 0x07;
  if (!g_terminal.sixteen_colours) fore &= 0x07;
  return short(1 + back * (g_terminal.sixteen_colours ? 16 : 8) + fore);
}

void setup_colours() {
  if (!has_colors() || start_color() == ERR) return;
  g_terminal.colours = true;
  g_terminal.sixteen_colours = COLORS >= 16 && COLOR_PAIRS >= 129;
  int fores = g_terminal.sixteen_colours ? 16 : 8;
  for (int back = 0; back < 8; ++back)
    for (int fore = 0; fore < fores; ++fore)
      init_pair(short(1 + back * fores + fore),
                short(fore < 8 ? CURSES_COLOUR[fore] : 8 + CURSES_COLOUR[fore - 8]),
                CURSES_COLOUR[back]);
}

wchar_t unicode_of_cp437(uint8_t c) {
  return c < 32 ? CP437_LOW[c] : c < 127 ? wchar_t(c) : CP437_HIGH[c - 127];
}

cchar_t curses_cell(uint16_t cell) {
  uint8_t c = uint8_t(cell & 0xFF), attribute = uint8_t(cell >> 8);
  wchar_t text[2] = {unicode_of_cp437(c), 0};
  attr_t attrs = A_NORMAL;
  if ((attribute & 0x08) && !g_terminal.sixteen_colours) attrs |= A_BOLD;
  if (attribute & 0x80) attrs |= A_BLINK;
  short pair = g_terminal.colours ? pair_of(attribute) : 0;
  if (!g_terminal.colours && (attribute & 0x70) && !(attribute & 0x07)) attrs |= A_REVERSE;
  cchar_t cc;
  setcchar(&cc, text, attrs, pair, nullptr);
  return cc;
}

void draw_cell(int row, int column, uint16_t cell) {
  cchar_t cc = curses_cell(cell);
  mvadd_wch(row, column, &cc);
}

// The PC's blank cell (a space, light grey on black) fills the window and is
// its background: the mirror is known to show it everywhere, so a drawing
// writes only the cells that differ from it.
void start_blank() {
  constexpr uint16_t PC_BLANK = 0x0720;
  cchar_t cc = curses_cell(PC_BLANK);
  bkgrnd(&cc);
  for (int r = 0; r < SCREEN_ROWS; ++r) {
    for (uint16_t& cell : g_terminal.shown[r]) cell = PC_BLANK;
    g_terminal.shown_valid[r] = true;
  }
}

// Both forms terminals send for the cursor keys (normal and application mode)
// and the older function-key forms, whatever the terminal description says.
void define_key_variants() {
  static const struct {
    const char* sequence;
    int key;
  } variants[] = {
      {"\x1b[A", KEY_UP},
      {"\x1bOA", KEY_UP},
      {"\x1b[B", KEY_DOWN},
      {"\x1bOB", KEY_DOWN},
      {"\x1b[C", KEY_RIGHT},
      {"\x1bOC", KEY_RIGHT},
      {"\x1b[D", KEY_LEFT},
      {"\x1bOD", KEY_LEFT},
      {"\x1b[H", KEY_HOME},
      {"\x1bOH", KEY_HOME},
      {"\x1b[1~", KEY_HOME},
      {"\x1b[7~", KEY_HOME},
      {"\x1b[F", KEY_END},
      {"\x1bOF", KEY_END},
      {"\x1b[4~", KEY_END},
      {"\x1b[8~", KEY_END},
      {"\x1b[5~", KEY_PPAGE},
      {"\x1b[6~", KEY_NPAGE},
      {"\x1b[2~", KEY_IC},
      {"\x1b[3~", KEY_DC},
      {"\x1bOP", KEY_F(1)},
      {"\x1bOQ", KEY_F(2)},
      {"\x1bOR", KEY_F(3)},
      {"\x1bOS", KEY_F(4)},
      {"\x1b[11~", KEY_F(1)},
      {"\x1b[12~", KEY_F(2)},
      {"\x1b[13~", KEY_F(3)},
      {"\x1b[14~", KEY_F(4)},
      {"\x1b[15~", KEY_F(5)},
      {"\x1b[17~", KEY_F(6)},
      {"\x1b[18~", KEY_F(7)},
      {"\x1b[19~", KEY_F(8)},
      {"\x1b[20~", KEY_F(9)},
      {"\x1b[21~", KEY_F(10)},
      {"\x1b[23~", KEY_F(11)},
      {"\x1b[24~", KEY_F(12)},
      // Shift-F1..Shift-F10 (the sysop's macro keys) as xterm-like terminals send them
      {"\x1b[1;2P", KEY_F(13)},
      {"\x1b[1;2Q", KEY_F(14)},
      {"\x1b[1;2R", KEY_F(15)},
      {"\x1b[1;2S", KEY_F(16)},
      {"\x1b[15;2~", KEY_F(17)},
      {"\x1b[17;2~", KEY_F(18)},
      {"\x1b[18;2~", KEY_F(19)},
      {"\x1b[19;2~", KEY_F(20)},
      {"\x1b[20;2~", KEY_F(21)},
      {"\x1b[21;2~", KEY_F(22)},
  };
  for (const auto& v : variants)
    if (key_defined(v.sequence) == 0) define_key(v.sequence, v.key);
}

int put_byte(int c) { return std::fputc(c, stdout); }

// A string capability of the terminal; null when it has none.
const char* capability(const char* name) {
  char* text = tigetstr(name);
  return text == reinterpret_cast<char*>(-1) ? nullptr : text;
}

// The screen as plain text on the terminal that ncurses has just left, so that a
// child program's output continues below it as it would on the PC's own screen:
// the rows up to the last one in use (trailing blanks left out), then the cursor
// where the screen's cursor is, or else on the line below the text.
void write_plain_screen() {
  const ScreenState& s = screen_state();
  int rows = LINES < SCREEN_ROWS ? LINES : SCREEN_ROWS;
  int columns = COLS < SCREEN_COLUMNS ? COLS : SCREEN_COLUMNS;
  auto blank = [](uint16_t cell) {
    uint8_t c = uint8_t(cell & 0xFF);
    return c == ' ' || c == 0;
  };
  int last_row = -1;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c)
      if (!blank(s.cells[r][c])) last_row = r;
  if (const char* clear_text = capability("clear")) tputs(clear_text, 1, put_byte);
  std::mbstate_t state{};
  for (int r = 0; r <= last_row; ++r) {
    int end = columns;
    while (end > 0 && blank(s.cells[r][end - 1])) --end;
    for (int c = 0; c < end; ++c) {
      char bytes[MB_LEN_MAX];
      size_t n = std::wcrtomb(bytes, unicode_of_cp437(uint8_t(s.cells[r][c] & 0xFF)), &state);
      if (n == size_t(-1)) {
        bytes[0] = '?';
        n = 1;
        state = std::mbstate_t{};
      }
      std::fwrite(bytes, 1, n, stdout);
    }
    if (r < last_row) std::fputs("\r\n", stdout);
  }
  const char* move_to = capability("cup");
  if (move_to && s.row < rows && s.column < columns)
    tputs(tiparm(move_to, int(s.row), int(s.column)), 1, put_byte);
  else if (last_row >= 0)
    std::fputs("\r\n", stdout);
  std::fflush(stdout);
}

// Every row is drawn again in full (after the terminal was cleared).
void mark_all_dirty() {
  ScreenState& s = screen_state();
  for (bool& d : s.row_dirty) d = true;
  for (bool& v : g_terminal.shown_valid) v = false;
  s.cursor_dirty = true;
}

}  // namespace

uint16_t bios_key_of_terminal(int key, int following, bool& used_following) {
  used_following = false;
  if (key == 27) {
    if (following >= 0 && following < 128) {
      char c = char(following);
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {  // Alt-letter
        used_following = true;
        return uint16_t(key_of_char(uint8_t(c)) & 0xFF00);
      }
      if (c >= '0' && c <= '9') {  // Alt-digit: 78h..81h for 1..9, 0
        used_following = true;
        return uint16_t((c == '0' ? 0x81 : 0x78 + (c - '1')) << 8);
      }
    }
    return 0x011B;
  }
  // Terminals number the function keys with Shift as F13..F24, with Ctrl as
  // F25..F36 and with Alt as F49..F60; the PC has its own scan codes for each.
  struct FunctionKeys {
    int first;         // the terminal's F1 of the group
    uint8_t f1_scan;   // scan code of F1..F10
    uint8_t f11_scan;  // scan code of F11 (F12 is the next)
  };
  static const FunctionKeys groups[] = {{KEY_F(1), 0x3B, 0x85},
                                        {KEY_F(13), 0x54, 0x87},
                                        {KEY_F(25), 0x5E, 0x89},
                                        {KEY_F(49), 0x68, 0x8B}};
  for (const FunctionKeys& g : groups) {
    if (key >= g.first && key < g.first + 10) return uint16_t((g.f1_scan + key - g.first) << 8);
    if (key >= g.first + 10 && key < g.first + 12)
      return uint16_t((g.f11_scan + key - g.first - 10) << 8);
  }
  switch (key) {
    case KEY_HOME:
      return 0x4700;
    case KEY_UP:
      return 0x4800;
    case KEY_PPAGE:
      return 0x4900;
    case KEY_LEFT:
      return 0x4B00;
    case KEY_RIGHT:
      return 0x4D00;
    case KEY_END:
      return 0x4F00;
    case KEY_DOWN:
      return 0x5000;
    case KEY_NPAGE:
      return 0x5100;
    case KEY_IC:
      return 0x5200;
    case KEY_DC:
      return 0x5300;
    case KEY_BTAB:
      return 0x0F00;
    case KEY_BACKSPACE:
    case 127:
      return 0x0E08;
    case KEY_ENTER:
      return 0x1C0D;
    default:
      break;
  }
  if (key >= 0 && key < 256) return key_of_char(uint8_t(key));
  return 0;  // a key the PC has no code for
}

bool terminal_active() { return g_terminal.active; }

void terminal_start() {
  if (g_terminal.active || !isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return;
  // Only the character set follows the environment (numbers keep the C forms);
  // without a UTF-8 one the look-alikes cannot be shown, so UTF-8 is asked for.
  const char* ctype = std::setlocale(LC_CTYPE, "");
  if (!ctype || std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0)
    std::setlocale(LC_CTYPE, "C.UTF-8");
  g_terminal.screen = newterm(nullptr, stdout, stdin);
  if (!g_terminal.screen) return;
  set_term(g_terminal.screen);
  raw();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  set_escdelay(25);
  define_key_variants();
  setup_colours();
  // Until the screen has once been left and entered again, ncurses writes out at
  // every cursor movement (a write per row drawn). Doing so now, before anything
  // is drawn, lets every drawing leave in one write.
  endwin();
  refresh();
  // The mirror is drawn whole: no drawing is cut short for keys waiting.
  typeahead(-1);
  g_terminal.active = true;
  mark_all_dirty();
  start_blank();
  // The first drawing comes with the first wait or after the drawing interval,
  // so the program's opening screen is drawn once.
  g_terminal.last_draw_us = monotonic_us();
}

void terminal_stop() {
  if (!g_terminal.active) return;
  terminal_refresh();
  endwin();
  delscreen(g_terminal.screen);
  g_terminal.screen = nullptr;
  g_terminal.active = false;
}

void terminal_refresh() {
  if (!g_terminal.active || g_terminal.in_child) return;
  ScreenState& s = screen_state();
  bool changed = s.cursor_dirty || s.bell;
  for (int r = 0; r < SCREEN_ROWS; ++r) {
    if (!s.row_dirty[r]) continue;
    s.row_dirty[r] = false;
    changed = true;
    uint16_t* shown = g_terminal.shown[r];
    const bool valid = g_terminal.shown_valid[r];
    for (int c = 0; c < SCREEN_COLUMNS; ++c) {
      if (valid && shown[c] == s.cells[r][c]) continue;
      draw_cell(r, c, s.cells[r][c]);
      shown[c] = s.cells[r][c];
    }
    g_terminal.shown_valid[r] = true;
  }
  if (!changed) return;
  if (s.bell) {
    beep();
    s.bell = false;
  }
  s.cursor_dirty = false;
  move(s.row, s.column);
  refresh();
  g_terminal.last_draw_us = monotonic_us();
}

void terminal_refresh_due() {
  if (!g_terminal.active || g_terminal.in_child) return;
  if (monotonic_us() - g_terminal.last_draw_us < DRAW_INTERVAL_US) return;
  terminal_refresh();
}

void terminal_keys_seen(bool ready) {
  g_terminal.keys_ready = ready;
  g_terminal.last_key_look_us = monotonic_us();
}

void terminal_pump_keys() {
  if (!g_terminal.active || g_terminal.in_child) return;
  if (!g_terminal.keys_ready) {
    // Between waits the terminal is asked only every few milliseconds.
    int64_t now = monotonic_us();
    if (now - g_terminal.last_key_look_us < KEY_LOOK_INTERVAL_US) return;
    g_terminal.last_key_look_us = now;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return;
  }
  g_terminal.keys_ready = false;
  int key = getch();
  while (key != ERR) {
    if (key == KEY_RESIZE) {
      clear();
      mark_all_dirty();
      key = getch();
      continue;
    }
    int following = key == 27 ? getch() : ERR;
    bool used = false;
    uint16_t code = bios_key_of_terminal(key, following, used);
    if (code && !keyboard_put(code)) beep();  // a full buffer drops the key
    key = (following != ERR && !used) ? following : getch();
  }
}

int terminal_key_fd() { return g_terminal.active && !g_terminal.in_child ? STDIN_FILENO : -1; }

void terminal_child(bool child_running) {
  if (!g_terminal.active) return;
  if (child_running && !g_terminal.in_child) {
    terminal_refresh();
    def_prog_mode();
    endwin();
    write_plain_screen();
    g_terminal.in_child = true;
  } else if (!child_running && g_terminal.in_child) {
    g_terminal.in_child = false;
    reset_prog_mode();
    // The child has written over the terminal: every cell is drawn again, onto a
    // cleared screen, whatever ncurses believes is already there.
    clearok(curscr, TRUE);
    clear();
    mark_all_dirty();
    terminal_refresh();
  }
}
