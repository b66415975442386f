// The local terminal: when standard input and output are a terminal, the screen
// cells are mirrored onto it (code page 437 as Unicode look-alikes in UTF-8,
// attributes as colours, through the terminal's own terminfo strings) and its
// keys are decoded into BIOS key codes. Without a terminal nothing here touches
// the host's standard streams.
#define NCURSES_NOMACROS 1
#include <fcntl.h>
#include <ncursesw/curses.h>  // the terminfo calls and the key numbers, no drawing
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pc/bios.h"
#include "pc/cp437.h"
#include "pc/machine.h"

// Loads the terminal's description (the terminfo library; its header would
// bring a macro for every capability name).
extern "C" int setupterm(const char* name, int fd, int* error);

namespace {

// The mirror is drawn at most this often while the program runs on, and at once
// before it waits; the keyboard is looked at this often between waits.
constexpr int64_t DRAW_INTERVAL_US = 30000;
constexpr int64_t KEY_LOOK_INTERVAL_US = 10000;
// How long the rest of a key's escape sequence may take to come.
constexpr int ESCAPE_WAIT_MS = 25;
constexpr uint16_t PC_BLANK = 0x0720;  // a space, light grey on black

// A key the terminal sends as a sequence of bytes, and its key number.
struct KeySequence {
  std::string bytes;
  int key;
};

// The terminal's strings the mirror uses; empty when the terminal has none.
struct TerminalStrings {
  std::string enter_full, leave_full;  // the full-screen mode (alternate screen)
  std::string keypad_on, keypad_off;   // the keypad's transmit mode
  std::string clear, move_to, plain, bold, blink, reverse, foreground, background, bell;
  std::string scroll_region;      // set to the whole screen on entering
  std::string on_interrupt;       // what an interruption writes: plain, keypad off, leave
  bool background_erase = false;  // clearing paints the current background colour
  bool wraps_at_last = false;     // writing the last cell of the last row scrolls
};

struct TerminalState {
  bool active = false;
  bool in_child = false;
  bool sixteen_colours = false;
  bool colours = false;
  bool keys_ready = false;       // the last wait saw keys on the terminal
  int64_t last_draw_us = 0;      // when the mirror was last drawn
  int64_t last_key_look_us = 0;  // when the terminal was last asked for keys
  int term_rows = 24, term_columns = 80;
  TerminalStrings strings;
  termios shell_modes{};    // the modes as found (put back at the end and for a child)
  termios program_modes{};  // raw, no echo, no newline translation
  std::vector<KeySequence> keys;
  std::string typed;   // bytes read from the keyboard and not yet decoded
  std::string unsent;  // output that goes with the next drawing (the entering at start)
  // What the terminal shows of each row, cell by cell, when shown_valid; a row
  // is drawn again only where its cells differ from these.
  uint16_t shown[SCREEN_ROWS][SCREEN_COLUMNS] = {};
  bool shown_valid[SCREEN_ROWS] = {};
  // Where the terminal's cursor is and the attribute it writes with (-1: unknown).
  int cursor_row = -1, cursor_column = -1;
  int attribute = -1;
};
TerminalState g_terminal;
volatile sig_atomic_t g_resized = 0;
// Set when the program was stopped from outside with the terminal handed back
// and has been continued: the terminal's modes and screen are to be taken again.
volatile sig_atomic_t g_continued = 0;
// A pipe the resize and continue handlers write a byte into, which an idle
// wait watches: a signal that comes just before the wait still ends it.
int g_wake[2] = {-1, -1};

void wake_idle_wait() {
  if (g_wake[1] < 0) return;
  const char byte = 1;
  ssize_t ignored = ::write(g_wake[1], &byte, 1);
  (void)ignored;
}

// The coarse clock (a few milliseconds' resolution) is enough for the drawing
// and key intervals and costs far less on every delivery point.
int64_t monotonic_us() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// PC colour numbers (blue = 1, ...) to the terminal's (ANSI) colour numbers.
const int ANSI_COLOUR[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                            COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// A string capability of the terminal without its padding ("$<5>": delays
// only slow terminals need); "" when the terminal has none.
std::string string_capability(const char* name) {
  char* text = tigetstr(name);
  if (text == nullptr || text == reinterpret_cast<char*>(-1)) return "";
  std::string out;
  for (const char* p = text; *p; ++p) {
    if (p[0] == '$' && p[1] == '<') {
      const char* end = std::strchr(p, '>');
      if (end) {
        p = end;
        continue;
      }
    }
    out += *p;
  }
  return out;
}

// A capability with parameters filled in ("" when the terminal has none).
std::string with_parameters(const std::string& capability, int a, int b = 0) {
  if (capability.empty()) return "";
  char* text = tiparm(capability.c_str(), a, b);
  return text ? text : "";
}

void write_out(const std::string& out) {
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::write(STDOUT_FILENO, out.data() + done, out.size() - done);
    if (n > 0) {
      done += size_t(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
}

void load_strings() {
  TerminalStrings& t = g_terminal.strings;
  t.enter_full = string_capability("smcup");
  t.leave_full = string_capability("rmcup");
  t.keypad_on = string_capability("smkx");
  t.keypad_off = string_capability("rmkx");
  t.clear = string_capability("clear");
  t.move_to = string_capability("cup");
  t.plain = string_capability("sgr0");
  t.bold = string_capability("bold");
  t.blink = string_capability("blink");
  t.reverse = string_capability("rev");
  t.foreground = string_capability("setaf");
  t.background = string_capability("setab");
  t.bell = string_capability("bel");
  t.scroll_region = string_capability("csr");
  t.on_interrupt = t.plain + t.keypad_off + t.leave_full;
  t.background_erase = tigetflag("bce") > 0;
  t.wraps_at_last = tigetflag("am") > 0 && tigetflag("xenl") <= 0;
  const int colours = tigetnum("colors");
  g_terminal.colours = !t.foreground.empty() && !t.background.empty() && colours >= 8;
  g_terminal.sixteen_colours = g_terminal.colours && colours >= 16;
}

// The terminal's size: LINES and COLUMNS when set, else the window size it
// reports, else its description's, else 24x80.
void read_size() {
  winsize ws{};
  int rows = 0, columns = 0;
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0) {
    rows = ws.ws_row;
    columns = ws.ws_col;
  }
  if (const char* v = std::getenv("LINES"); v && std::atoi(v) > 0) rows = std::atoi(v);
  if (const char* v = std::getenv("COLUMNS"); v && std::atoi(v) > 0) columns = std::atoi(v);
  if (rows <= 0) rows = tigetnum("lines");
  if (columns <= 0) columns = tigetnum("cols");
  g_terminal.term_rows = rows > 0 ? rows : 24;
  g_terminal.term_columns = columns > 0 ? columns : 80;
}

// The sequences of the keys the PC has codes for: the terminal's own and both
// forms terminals send for the cursor keys (normal and application mode) and
// the older function-key forms, whatever the terminal description says.
void load_keys() {
  std::vector<KeySequence>& keys = g_terminal.keys;
  keys.clear();
  auto add = [&](const std::string& bytes, int key) {
    if (bytes.empty()) return;
    for (const KeySequence& k : keys)
      if (k.bytes == bytes) return;  // the first definition of a sequence holds
    keys.push_back(KeySequence{bytes, key});
  };
  static const struct {
    const char* name;
    int key;
  } named[] = {{"kcuu1", KEY_UP},   {"kcud1", KEY_DOWN},    {"kcuf1", KEY_RIGHT},
               {"kcub1", KEY_LEFT}, {"khome", KEY_HOME},    {"kend", KEY_END},
               {"kpp", KEY_PPAGE},  {"knp", KEY_NPAGE},     {"kich1", KEY_IC},
               {"kdch1", KEY_DC},   {"kbs", KEY_BACKSPACE}, {"kent", KEY_ENTER},
               {"kcbt", KEY_BTAB}};
  for (const auto& n : named) add(string_capability(n.name), n.key);
  for (int f = 1; f <= 63; ++f) {
    char name[8];
    std::snprintf(name, sizeof name, "kf%d", f);
    add(string_capability(name), KEY_F(f));
  }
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
  for (const auto& v : variants) add(v.sequence, v.key);
}

// Every row is drawn again in full (after the terminal was cleared).
void mark_all_dirty() {
  ScreenState& s = screen_state();
  for (bool& d : s.row_dirty) d = true;
  for (bool& v : g_terminal.shown_valid) v = false;
  s.cursor_dirty = true;
  g_terminal.cursor_row = g_terminal.cursor_column = -1;
  g_terminal.attribute = -1;
}

void put_attribute(std::string& out, uint8_t attribute) {
  if (g_terminal.attribute == attribute) return;
  const TerminalStrings& t = g_terminal.strings;
  out += t.plain;
  int fore = attribute & 0x0F, back = (attribute >> 4) & 0x07;
  if ((attribute & 0x08) && !g_terminal.sixteen_colours) out += t.bold;
  if (attribute & 0x80) out += t.blink;
  if (g_terminal.colours) {
    if (!g_terminal.sixteen_colours) fore &= 0x07;
    out += with_parameters(t.foreground, fore < 8 ? ANSI_COLOUR[fore] : 8 + ANSI_COLOUR[fore - 8]);
    out += with_parameters(t.background, ANSI_COLOUR[back]);
  } else if ((attribute & 0x70) && !(attribute & 0x07)) {
    out += t.reverse;
  }
  g_terminal.attribute = attribute;
}

void put_cursor(std::string& out, int row, int column) {
  if (g_terminal.cursor_row == row && g_terminal.cursor_column == column) return;
  out += with_parameters(g_terminal.strings.move_to, row, column);
  g_terminal.cursor_row = row;
  g_terminal.cursor_column = column;
}

void put_cell(std::string& out, int row, int column, uint16_t cell) {
  put_cursor(out, row, column);
  put_attribute(out, uint8_t(cell >> 8));
  append_utf8(out, cp437_unicode(uint8_t(cell & 0xFF)));
  // At the last column the cursor's place depends on the terminal: ask again.
  if (++g_terminal.cursor_column >= g_terminal.term_columns)
    g_terminal.cursor_row = g_terminal.cursor_column = -1;
}

// The terminal cleared in the PC's blank: where clearing paints the current
// colour, every cell is then known to show the blank and only the others are
// drawn; else every cell is drawn.
void clear_terminal(std::string& out) {
  mark_all_dirty();
  put_attribute(out, uint8_t(PC_BLANK >> 8));
  out += g_terminal.strings.clear;
  g_terminal.cursor_row = g_terminal.cursor_column = -1;
  if (!g_terminal.strings.background_erase && g_terminal.colours) return;
  for (int r = 0; r < SCREEN_ROWS; ++r) {
    for (uint16_t& cell : g_terminal.shown[r]) cell = PC_BLANK;
    g_terminal.shown_valid[r] = true;
  }
}

void enter_program_mode(std::string& out) {
  tcsetattr(STDOUT_FILENO, TCSADRAIN, &g_terminal.program_modes);
  out += g_terminal.strings.enter_full;
  out += with_parameters(g_terminal.strings.scroll_region, 0, g_terminal.term_rows - 1);
  out += g_terminal.strings.keypad_on;
  clear_terminal(out);
}

void leave_program_mode() {
  std::string out = g_terminal.strings.plain;
  out += with_parameters(g_terminal.strings.move_to, g_terminal.term_rows - 1, 0);
  out += g_terminal.strings.keypad_off;
  out += g_terminal.strings.leave_full;
  write_out(out);
  tcsetattr(STDOUT_FILENO, TCSADRAIN, &g_terminal.shell_modes);
}

// Interrupted or ended from outside: the terminal is put back as it was found
// and the program ends (as full-screen programs do).
void on_interrupt(int) {
  const std::string& leave = g_terminal.strings.on_interrupt;
  ssize_t ignored = ::write(STDOUT_FILENO, leave.data(), leave.size());
  (void)ignored;
  tcsetattr(STDOUT_FILENO, TCSADRAIN, &g_terminal.shell_modes);
  _exit(EXIT_FAILURE);
}

void on_resize(int) {
  const int saved_errno = errno;
  g_resized = 1;
  wake_idle_wait();
  errno = saved_errno;
}

void on_stop(int);

void catch_stop() {
  struct sigaction act {};
  act.sa_handler = on_stop;
  sigemptyset(&act.sa_mask);
  sigaction(SIGTSTP, &act, nullptr);
}

// Stopped from outside (a job-control stop): the terminal is put back as it was
// found, the program stops as it would without this handler, and once continued
// the next drawing takes the terminal again and draws every cell (the shell
// resets the terminal while its job is stopped). While a child program has the
// terminal, it is left as the child keeps it.
void on_stop(int) {
  const int saved_errno = errno;
  const bool handing_back = g_terminal.active && !g_terminal.in_child;
  if (handing_back) {
    const std::string& leave = g_terminal.strings.on_interrupt;
    ssize_t ignored = ::write(STDOUT_FILENO, leave.data(), leave.size());
    (void)ignored;
    tcsetattr(STDOUT_FILENO, TCSADRAIN, &g_terminal.shell_modes);
  }
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTSTP, &stop, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  raise(SIGTSTP);
  // Continued.
  catch_stop();
  if (handing_back) {
    g_continued = 1;
    wake_idle_wait();
  }
  errno = saved_errno;
}

void catch_signals() {
  for (int sig : {SIGINT, SIGTERM, SIGTSTP}) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
    if (sig == SIGTSTP) {
      catch_stop();
      continue;
    }
    struct sigaction act {};
    act.sa_handler = on_interrupt;
    sigemptyset(&act.sa_mask);
    sigaction(sig, &act, nullptr);
  }
  struct sigaction act {};
  act.sa_handler = on_resize;
  sigemptyset(&act.sa_mask);
  sigaction(SIGWINCH, &act, nullptr);
}

// Moves what the keyboard has ready into typed; with wait_ms, waits that long
// for the first byte.
bool read_typed(int wait_ms) {
  pollfd p{STDIN_FILENO, POLLIN, 0};
  if (::poll(&p, 1, wait_ms) <= 0 || !(p.revents & POLLIN)) return false;
  char buffer[256];
  ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
  if (n <= 0) return false;
  g_terminal.typed.append(buffer, size_t(n));
  return true;
}

// The next key from typed: a key number (a byte, or a key's number for a known
// sequence); -1 when typed is empty. A sequence not complete yet is waited for
// a little; an escape that begins no known sequence is the Escape key itself.
int next_key() {
  std::string& typed = g_terminal.typed;
  if (typed.empty()) return -1;
  if (typed[0] == 27) {
    for (;;) {
      const KeySequence* found = nullptr;
      bool longer_possible = false;
      for (const KeySequence& k : g_terminal.keys) {
        if (k.bytes.size() <= typed.size()) {
          if (typed.compare(0, k.bytes.size(), k.bytes) == 0 &&
              (!found || k.bytes.size() > found->bytes.size()))
            found = &k;
        } else if (k.bytes.compare(0, typed.size(), typed) == 0) {
          longer_possible = true;
        }
      }
      if (longer_possible && read_typed(ESCAPE_WAIT_MS)) continue;
      if (found) {
        typed.erase(0, found->bytes.size());
        return found->key;
      }
      break;
    }
  } else {
    for (const KeySequence& k : g_terminal.keys) {
      if (k.bytes.size() == 1 && typed[0] == k.bytes[0]) {
        typed.erase(0, 1);
        return k.key;  // a key sent as one byte (Backspace as DEL, say)
      }
    }
  }
  int byte = uint8_t(typed[0]);
  typed.erase(0, 1);
  return byte;
}

void write_plain_screen();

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
  int error = 0;
  if (setupterm(nullptr, STDOUT_FILENO, &error) != OK) return;
  if (tcgetattr(STDOUT_FILENO, &g_terminal.shell_modes) != 0) return;
  load_strings();
  if (g_terminal.strings.move_to.empty()) return;  // no cursor addressing: no mirror
  load_keys();
  read_size();
  // Raw keys without echo or translation of line ends, as a full-screen program has them.
  termios& m = g_terminal.program_modes;
  m = g_terminal.shell_modes;
  m.c_iflag &= tcflag_t(~(ICRNL | INLCR | IGNCR | IXON | BRKINT | PARMRK));
  m.c_oflag &= tcflag_t(~ONLCR);
  m.c_lflag &= tcflag_t(~(ICANON | ISIG | IEXTEN | ECHO | ECHONL));
  m.c_cc[VMIN] = 1;
  m.c_cc[VTIME] = 0;
  if (g_wake[0] < 0 && pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
  catch_signals();
  // Entering the full-screen mode goes out with the first drawing, in one write.
  enter_program_mode(g_terminal.unsent);
  g_terminal.active = true;
  // The first drawing comes with the first wait or after the drawing interval,
  // so the program's opening screen is drawn once.
  g_terminal.last_draw_us = monotonic_us();
}

void terminal_stop() {
  if (!g_terminal.active) return;
  terminal_refresh();
  leave_program_mode();
  g_terminal.active = false;
}

void terminal_refresh() {
  if (!g_terminal.active || g_terminal.in_child) return;
  ScreenState& s = screen_state();
  std::string out = std::move(g_terminal.unsent);
  g_terminal.unsent.clear();
  if (g_continued) {
    // Back from a stop: the terminal is taken again (what was not sent yet only
    // entered it) and every cell drawn, onto a cleared screen.
    g_continued = 0;
    g_resized = 0;
    out.clear();
    read_size();
    enter_program_mode(out);
    for (bool& v : g_terminal.shown_valid) v = false;
  } else if (g_resized) {
    g_resized = 0;
    read_size();
    clear_terminal(out);
  }
  bool changed = s.cursor_dirty || s.bell || !out.empty();
  const int rows = g_terminal.term_rows < SCREEN_ROWS ? g_terminal.term_rows : SCREEN_ROWS;
  const int columns =
      g_terminal.term_columns < SCREEN_COLUMNS ? g_terminal.term_columns : SCREEN_COLUMNS;
  for (int r = 0; r < SCREEN_ROWS; ++r) {
    if (!s.row_dirty[r]) continue;
    s.row_dirty[r] = false;
    changed = true;
    if (r >= rows) continue;
    uint16_t* shown = g_terminal.shown[r];
    const bool valid = g_terminal.shown_valid[r];
    for (int c = 0; c < columns; ++c) {
      if (valid && shown[c] == s.cells[r][c]) continue;
      // The last cell of the last row would scroll some terminals: left alone.
      if (r == g_terminal.term_rows - 1 && c == g_terminal.term_columns - 1 &&
          g_terminal.strings.wraps_at_last)
        continue;
      // A short run of unchanged cells is written again rather than jumped over
      // (as cheap as a cursor movement, and the row's text stays whole).
      if (g_terminal.cursor_row == r && g_terminal.cursor_column >= 0 &&
          g_terminal.cursor_column < c && c - g_terminal.cursor_column <= 8)
        for (int k = g_terminal.cursor_column; k < c; ++k) put_cell(out, r, k, s.cells[r][k]);
      put_cell(out, r, c, s.cells[r][c]);
      shown[c] = s.cells[r][c];
    }
    g_terminal.shown_valid[r] = true;
  }
  if (!changed) return;
  if (s.bell) {
    out += g_terminal.strings.bell.empty() ? std::string("\a") : g_terminal.strings.bell;
    s.bell = false;
  }
  s.cursor_dirty = false;
  if (s.row < g_terminal.term_rows && s.column < g_terminal.term_columns)
    put_cursor(out, s.row, s.column);
  write_out(out);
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
  if (g_resized || g_continued) terminal_refresh();
  if (!g_terminal.keys_ready && g_terminal.typed.empty()) {
    // Between waits the terminal is asked only every few milliseconds.
    int64_t now = monotonic_us();
    if (now - g_terminal.last_key_look_us < KEY_LOOK_INTERVAL_US) return;
    g_terminal.last_key_look_us = now;
  }
  g_terminal.keys_ready = false;
  while (read_typed(0)) {
  }
  for (int key = next_key(); key >= 0;) {
    int following = key == 27 ? next_key() : -1;
    bool used = false;
    uint16_t code = bios_key_of_terminal(key, following, used);
    if (code && !keyboard_put(code)) {
      std::string bell = g_terminal.strings.bell.empty() ? "\a" : g_terminal.strings.bell;
      write_out(bell);  // a full buffer drops the key
    }
    key = (following >= 0 && !used) ? following : next_key();
  }
}

bool terminal_wants_drawing() {
  return g_terminal.active && !g_terminal.in_child && (g_resized || g_continued);
}

int terminal_key_fd() { return g_terminal.active && !g_terminal.in_child ? STDIN_FILENO : -1; }

int terminal_wake_fd() { return g_terminal.active && !g_terminal.in_child ? g_wake[0] : -1; }

void terminal_drain_wake() {
  char bytes[64];
  while (g_wake[0] >= 0 && ::read(g_wake[0], bytes, sizeof bytes) > 0) {
  }
}

void terminal_child(bool child_running) {
  if (!g_terminal.active) return;
  if (child_running && !g_terminal.in_child) {
    terminal_refresh();
    leave_program_mode();
    write_plain_screen();
    g_terminal.in_child = true;
  } else if (!child_running && g_terminal.in_child) {
    g_terminal.in_child = false;
    g_continued = 0;  // everything is drawn again here anyway
    // The child has written over the terminal: every cell is drawn again, onto a
    // cleared screen.
    read_size();
    std::string out;
    enter_program_mode(out);
    write_out(out);
    for (bool& v : g_terminal.shown_valid) v = false;
    terminal_refresh();
  }
}

namespace {

// The screen as plain text on the terminal just left, so that a child program's
// output continues below it as it would on the PC's own screen: the rows up to
// the last one in use (trailing blanks left out), then the cursor where the
// screen's cursor is, or else on the line below the text.
void write_plain_screen() {
  const ScreenState& s = screen_state();
  int rows = g_terminal.term_rows < SCREEN_ROWS ? g_terminal.term_rows : SCREEN_ROWS;
  int columns = g_terminal.term_columns < SCREEN_COLUMNS ? g_terminal.term_columns : SCREEN_COLUMNS;
  auto blank = [](uint16_t cell) {
    uint8_t c = uint8_t(cell & 0xFF);
    return c == ' ' || c == 0;
  };
  int last_row = -1;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c)
      if (!blank(s.cells[r][c])) last_row = r;
  std::string out = g_terminal.strings.clear;
  for (int r = 0; r <= last_row; ++r) {
    int end = columns;
    while (end > 0 && blank(s.cells[r][end - 1])) --end;
    for (int c = 0; c < end; ++c) append_utf8(out, cp437_unicode(uint8_t(s.cells[r][c] & 0xFF)));
    if (r < last_row) out += "\r\n";
  }
  if (!g_terminal.strings.move_to.empty() && s.row < rows && s.column < columns)
    out += with_parameters(g_terminal.strings.move_to, s.row, s.column);
  else if (last_row >= 0)
    out += "\r\n";
  write_out(out);
}

}  // namespace
