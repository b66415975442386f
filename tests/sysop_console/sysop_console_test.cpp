// The sysop's console at the node: every function key through the BIOS
// keyboard, the four status forms letter for letter, chat with the sysop's and
// the caller's keys, the DOS shell with a stand-in command interpreter, the time
// keys and their limits, keyboard input from a file, and the trace toggle.
#include "runtime/sysop_console.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include "pc/bios.h"
#include "pc/dos.h"
#include "pc/uart.h"
#include "platform/bios_screen.h"
#include "platform/run_tools.h"
#include "runtime/caller_io.h"
#include "runtime/door_state.h"
#include "runtime/serial_port.h"
#include "runtime/time_exit.h"
#include "tests/runtime/runtime_fixture.h"
#include "tests/serial/line_pair.h"

namespace {

std::string pad(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// Screen rows are counted from 1 here, as the door counts them.
std::string row(int n) { return bios_screen_row(n - 1); }
uint8_t attribute_at(int column, int row_number) {
  return uint8_t(bios_read_cell(uint8_t(row_number - 1), uint8_t(column - 1)) >> 8);
}

class SysopConsole : public RuntimeTest {
 public:
  void TearDown() override {
    if (!serial_state.bios_serial) close_port();
    door_state.local_login = true;
    door_state.port_index = -1;
    set_line(1, "");
    uart_reset(uart_com1);
    if (door_state.input_file_active) toggle_input_file();
    unsetenv("COMSPEC");
    unsetenv("SHELLSTUB_OUT");
    unsetenv("SHELLSTUB_EXIT");
    RuntimeTest::TearDown();
  }

  static void press(uint8_t scan_code) { bios_push_key(uint16_t(scan_code << 8)); }
  // A sysop key the way the door meets it: typed on the local keyboard while
  // the door waits for a key.
  // Keys typed after it (an answer the key asks for, chat) come next.
  static void key_through_keyboard(uint8_t scan_code, const std::string& then_typed = "") {
    press(scan_code);
    bios_push_text(then_typed);
    EXPECT_EQ(get_key(), no_key);
  }

  // A caller whose every field the status display shows is known.
  void known_caller() {
    DoorState& s = door_state;
    UsersRecord& u = s.users;
    s.full_name = "JOHN DOE";
    s.connect_speed_text = "Local";
    u.city.set("DENVER, CO");
    u.last_date_on.set("261221");
    u.password.set("SEC RET");
    u.data_phone.set("303-555-0101");
    u.voice_phone.set("303-555-0199");
    u.expiry_date.set("271231");
    u.comment1.set("Pays in apples");
    u.comment2.set("Calls at night");
    u.times_on = 42;
    u.security = 110;
    u.uploads = 5;
    u.downloads = 7;
    u.bytes_up = real_to_mbf_double(11263);                // 10k and a bit: truncated
    u.bytes_down = real_to_mbf_double(3.0 * 1048576 + 5);  // 3072k
    for (uint8_t& b : u.conference_bits) b = 0;
    bit_set(u.conference_bits, 0);
    bit_set(u.conference_bits, 2);
    bit_set(u.conference_bits, 11);
    s.pcboard_dat.highest_conference = 12;
    s.pcboard_sys.current_conference = 3;
    s.pcboard_sys.printer_flag.set(true);
    s.pcboard_sys.page_bell_flag.set(false);
    s.pcboard_sys.alarm_flag.set(true);
    s.pcboard_sys.sysop_next = 'X';
    s.printer_echo = true;  // the capture keeps debug_trace on: "F"
    s.activity = '4';
  }

  std::string caller_log_text() const { return read_file("PCB/CALLER"); }
};

// ---- every key's effect, through the BIOS keyboard

TEST_F(SysopConsole, EachKeyHasItsEffectAndRedrawsItsStatusForm) {
  PcboardDat dat = sample_dat();
  dat.key_macros[0] = "first";
  dat.key_macros[9] = "tenth";
  start_call(dat);
  DoorState& s = door_state;
  const int16_t left = minutes_left();
  struct Case {
    const char* name;
    uint8_t scan;
    std::function<bool()> effect;  // the key's effect has happened
    const char* row_24_part;       // what the redrawn row 24 shows
  };
  const Case cases[] = {
      {"Alt-P", SCAN_ALT_P, [&] { return s.printer_echo; }, "(Local)"},
      {"Alt-X", SCAN_ALT_X, [&] { return s.pcboard_sys.sysop_next == 'X'; }, "(Local)"},
      {"Alt-N", SCAN_ALT_N, [&] { return s.pcboard_sys.sysop_next == 'N'; }, "(Local)"},
      {"F3", SCAN_F3, [&] { return s.pcboard_sys.printer_flag.on(); }, "(Local)"},
      {"F4", SCAN_F4, [&] { return s.pcboard_sys.page_bell_flag.on(); }, "(Local)"},
      {"F7", SCAN_F7, [&] { return !s.pcboard_sys.alarm_flag.on(); }, "(Local)"},
      {"Up", SCAN_UP, [&] { return minutes_left() == left + 5; }, "(Local)"},
      {"Down", SCAN_DOWN, [&] { return minutes_left() == left; }, "(Local)"},
      {"Shift-F1", SCAN_SHIFT_F1, [&] { return s.pending_keys == "first\r"; }, "(Local)"},
      {"Shift-F10", SCAN_SHIFT_F10, [&] { return s.pending_keys == "tenth\r"; }, "(Local)"},
      {"Home", SCAN_HOME, [] { return true; }, "  Alt-  N=Next  X=Exit"},
      {"PgUp", SCAN_PGUP, [] { return true; }, "(M1234567890"},
      {"PgDn", SCAN_PGDN, [] { return true; }, "  E/D: "},
      {"Ctrl-F1", 0x5E, [&] { return !s.logged_off && s.pending_keys.empty(); }, "(Local)"},
      {"F8", SCAN_F8, [&] { return s.logged_off; }, "(Local)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s.pending_keys.clear();
    key_through_keyboard(c.scan);
    EXPECT_TRUE(c.effect());
    EXPECT_NE(row(24).find(c.row_24_part), std::string::npos) << row(24);
  }
  EXPECT_NE(caller_log_text().find("      Automatic Disconnect Completed!"), std::string::npos);
}

TEST_F(SysopConsole, AltBShowsStackPositionAndFreeMemoryOnTheLocalScreenOnly) {
  start_call();
  goto_xy(1, 10);
  key_through_keyboard(SCAN_ALT_B);
  uint16_t segment = 0, largest = 0;
  ASSERT_NE(dos_allocate(0xFFFF, segment, largest), DOS_OK);
  const std::string line = row(10);
  const size_t slash = line.find('/');
  ASSERT_NE(slash, std::string::npos) << line;
  ASSERT_GT(slash, 0u);
  EXPECT_EQ(line.find_first_not_of("0123456789"), slash) << line;
  EXPECT_EQ(line.substr(slash + 1, line.find(' ') - slash - 1), std::to_string(largest * 16));
  EXPECT_EQ(where_y(), 11);  // a line end follows
  EXPECT_EQ(where_x(), 1);
  EXPECT_EQ(sent(), "");
}

TEST_F(SysopConsole, AltFClosesTheTraceAndOpensItAgainForAppending) {
  start_call();
  display("before ");
  key_through_keyboard(SCAN_ALT_F);
  EXPECT_FALSE(door_state.debug_trace);
  EXPECT_EQ(row(25).substr(63, 2), "  ");  // no "F" on the status line
  display("unseen ");
  key_through_keyboard(SCAN_ALT_F);
  EXPECT_TRUE(door_state.debug_trace);
  EXPECT_EQ(row(25).substr(63, 2), "F ");
  display("after");
  close_trace_file();
  EXPECT_EQ(read_file("CAPTURE.OUT"), "before after");
  open_trace_file();
}

// ---- the status display, letter for letter

TEST_F(SysopConsole, StatusFormsShowTheCallerLetterForLetter) {
  start_call();
  known_caller();
  const std::string now = time_text();

  status_line(0);
  const std::string form0_24 = pad(" (Local) JOHN DOE - " + pad("DENVER, CO", 24), 60) + "Lintel" +
                               " 14:00" + "X" + now + " " + " ";
  EXPECT_EQ(row(24), form0_24);
  EXPECT_EQ(row(25), pad(" (12-21-26)  #On=42  Sec3=110  Up=5/10k  Dn=7/3072k  (PA)", 63) + "PF" +
                         "4" + " (Home)=Help " + " ");
  EXPECT_EQ(attribute_at(2, 24), REVERSE_VIDEO);
  EXPECT_EQ(attribute_at(73, 24), BRIGHT_REVERSE_VIDEO);  // sysop_next
  EXPECT_EQ(attribute_at(74, 24), REVERSE_VIDEO);

  status_line(1);
  EXPECT_EQ(row(24).substr(0, 78),
            pad(std::string("  Alt-  N=Next  X=Exit  F=File-Out  I=File-In  P=Prt-On   ") +
                    "\x18\x19" + "=+/-5min  v2.72",
                78));
  EXPECT_EQ(
      row(25).substr(0, 78),
      pad("  F3=Print   F4=Page   F5=Shell   F7=Alarm   F8=Logoff   F9=Display  F10=Chat", 78));

  // Forms 2 and 3 stop at column 66: the times of form 0 stay visible beside them.
  status_line(0);
  status_line(2);
  EXPECT_EQ(row(24), pad(" " + pad("", 13) + "(M123456789012345678901234567890123456789)", 66) +
                         form0_24.substr(66));
  EXPECT_EQ(row(25).substr(0, 78), pad("  MBase Areas: X X        X ", 78));
  EXPECT_EQ(row(25)[15], 'X');  // conference 0 under the ruler's M
  EXPECT_EQ(row(24)[15], 'M');

  status_line(0);
  status_line(3);
  EXPECT_EQ(row(24), pad("  303-555-0101  /  303-555-0199   E/D: 271231  P/W: *** ***     ", 66) +
                         form0_24.substr(66));
  EXPECT_EQ(row(25).substr(0, 78),
            pad("  C1: " + pad("Pays in apples", 30) + "   C2: " + pad("Calls at night", 30), 78));
}

TEST_F(SysopConsole, StatusRowsOnANetworkBeginWithTheNodeAndFlagsFollowPcboardSys) {
  start_call();
  known_caller();
  door_state.pcboard_dat.network = true;
  door_state.pcboard_dat.node_text = "7";
  door_state.pcboard_sys.printer_flag.set(false);
  door_state.pcboard_sys.page_bell_flag.set(true);
  door_state.pcboard_sys.alarm_flag.set(false);
  door_state.printer_echo = false;
  status_line(0);
  EXPECT_EQ(row(24).substr(0, 10), "7 (Local) ");
  EXPECT_EQ(attribute_at(1, 24), NORMAL_VIDEO);
  EXPECT_EQ(attribute_at(3, 24), REVERSE_VIDEO);
  EXPECT_NE(row(25).find("k  (B)"), std::string::npos) << row(25);
  EXPECT_EQ(row(25).substr(63, 3), "F 4");  // no printer echo; trace on; activity 4
  status_line(3);
  EXPECT_EQ(row(24).substr(0, 4), "7  3");
  status_line(1);  // the help form has no prefix
  EXPECT_EQ(row(24).substr(0, 6), "  Alt-");
}

TEST_F(SysopConsole, F9TurnsTheLocalDisplayOffAndOnAgain) {
  start_call();
  display_line("caller text");
  key_through_keyboard(SCAN_F9);
  for (int r = 1; r <= 25; ++r) EXPECT_EQ(row(r), std::string(80, ' ')) << r;
  EXPECT_EQ(where_x(), 1);
  EXPECT_EQ(where_y(), 1);
  display_line("hidden");
  EXPECT_EQ(row(1), std::string(80, ' '));
  key_through_keyboard(SCAN_F9);
  EXPECT_NE(row(24).find("(Local)"), std::string::npos);
  EXPECT_NE(row(25).find("(Home)=Help"), std::string::npos);
  EXPECT_EQ(window_bottom(), 23);
}

TEST_F(SysopConsole, LocalTabToMovesBackOrFillsWithBlanks) {
  start_call();
  goto_xy(1, 5);
  local_write("abcdefghij");
  local_tab_to(4);
  EXPECT_EQ(where_x(), 4);
  local_write("X");
  local_tab_to(15);
  EXPECT_EQ(where_x(), 15);
  local_write_char('Y');
  local_space();
  local_write("Z");
  EXPECT_EQ(row(5).substr(0, 20), "abcX          Y Z   ");  // the blanks overwrite
  EXPECT_EQ(sent(), "");
}

TEST_F(SysopConsole, StartUpMakesRoomAboveTheStatusRowsWhenTheCursorIsBelowThem) {
  start_call();
  full_window();
  goto_xy(1, 25);
  local_write("last board line");
  status_line_start();
  EXPECT_EQ(row(23).substr(0, 15), "last board line");  // two line ends moved it up
  EXPECT_EQ(window_bottom(), 23);
  EXPECT_EQ(where_x(), 1);
  EXPECT_EQ(where_y(), 23);
  EXPECT_NE(row(24).find("(Local)"), std::string::npos) << row(24);
  EXPECT_NE(row(25).find("(Home)=Help"), std::string::npos) << row(25);
}

// ---- the More prompt's F answer

TEST_F(SysopConsole, TheMorePromptsFAnswerFlagsFilesAndAsksAgain) {
  start_call();
  door_state.users.page_length = 20;
  struct Case {
    const char* name;
    const char* typed;  // at the More prompt, ending with Y to go on
    const char* list_after;
    bool asks;  // "Filename(s) to flag:" was asked
    bool shows_list;
  };
  const Case cases[] = {
      {"F alone, empty list", "f\rone.zip\ry\r", "ONE.ZIP", true, false},
      {"F with two names", "f a.zip b.zip\ry\r", "ONE.ZIP A.ZIP B.ZIP", false, false},
      {"F alone, then nothing", "f\r\ry\r", "ONE.ZIP A.ZIP B.ZIP", true, true},
      {"F alone, then U", "f\ru\ry\r", "", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sent();
    door_state.line_count = 25;
    door_state.input_buffer = "D 5";  // the caller's command line survives the pause
    bios_push_text(c.typed);
    EXPECT_FALSE(more_prompt());
    EXPECT_EQ(door_state.flagged_files, c.list_after);
    EXPECT_EQ(door_state.input_buffer, "D 5");
    const std::string shown = sent();
    EXPECT_EQ(shown.find("Filename(s) to flag: (U)nflag, (Enter)=none? ") != std::string::npos,
              c.asks)
        << shown;
    EXPECT_EQ(shown.find("Flagged files: ") != std::string::npos, c.shows_list) << shown;
    EXPECT_EQ(count_of(shown, "More:"), 2u) << shown;  // asked again after the F
  }
}

// ---- chat

TEST_F(SysopConsole, ChatWithTheSysopAloneWrapsErasesAndEndsOnHisEscape) {
  start_call();
  write_file("LINCHAT", "-- chat --\r\n");
  const std::string word(67, 'w');  // then a blank: the next character is in column 69
  struct Case {
    const char* name;
    std::string typed;  // before the closing ESC
    std::string shown;  // between the display file and the closing line end
  };
  const Case cases[] = {
      // A blank, then a character beyond column 68: a new line; BS stops at column 1;
      // LF and Ctrl-Z show nothing.
      {"blank past 68", word + " y\b\bz\n\x1a", word + " \r\ny\b \bz"},
      {"blank at 68", word.substr(0, 66) + " y", word.substr(0, 66) + " y"},
      {"short words stay", "ab cd", "ab cd"},
      {"column 79", std::string(80, 'x'), std::string(78, 'x') + "\r\nxx"},
      {"return", "one\rtwo", "one\r\ntwo"},
      {"BS and DEL", "abc\b\x7f", "abc\b \b\b \b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    door_state.pending_keys.clear();
    door_state.line_count = 0;
    sent();
    press(SCAN_F10);
    for (char k : c.typed + "\x1b") {
      if (k == '\n')
        bios_push_key(0x240A);  // Ctrl-J: a line feed, not Enter
      else
        bios_push_text(std::string(1, k));
    }
    EXPECT_EQ(get_key(), no_key);
    EXPECT_FALSE(door_state.chat_active);
    EXPECT_EQ(door_state.pending_keys, "\r");
    EXPECT_EQ(door_state.line_count, LINE_COUNT_ABORTED);
    const std::string shown = sent();
    EXPECT_EQ(shown, "\r\n\r\nSysop CHAT active at " + time_text() + "\r\n" + "-- chat --\r\n" +
                         c.shown + "\r\nSysop CHAT ended at " + time_text() + "\r\n");
    EXPECT_EQ(shown.find("Press (ESC) to exit chat mode."), std::string::npos);  // local only
  }
  const std::string log = caller_log_text();
  EXPECT_EQ(count_of(log, "      Sysop CHAT active at "), std::size(cases));
  EXPECT_EQ(count_of(log, "      Sysop CHAT ended at "), std::size(cases));
}

TEST_F(SysopConsole, ChatShowsTheSysopInGreenAndTheCallerInWhiteAndOnlyTheSysopsEscEndsIt) {
  LinePair line;
  ASSERT_GE(line.master, 0);
  start_call();
  set_line(1, line.slave);
  uart_reset(uart_com1);
  door_state.local_login = false;
  door_state.port_index = 0;
  serial_state.bios_serial = false;
  open_port();
  ASSERT_TRUE(carrier_present());
  door_state.graphics = true;
  door_state.current_color = "";
  write_file("LINCHAT", "CHAT\r\n");
  write_file("LINCHATG", "\x1b[1;36mCOLOUR CHAT\r\n");

  // The caller: types while the sysop is done typing, and hangs up once the door
  // has sent the words back (so it has read them all).
  pid_t caller = fork();
  ASSERT_GE(caller, 0);
  if (caller == 0) {
    line.type("Hi\x1b there\r");
    std::string echoed;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (echoed.find("there") == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd p{line.master, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buffer[256];
      const ssize_t n = read(line.master, buffer, sizeof buffer);
      if (n > 0) echoed.append(buffer, size_t(n));
    }
    _exit(0);
  }
  line.hang_up();
  press(SCAN_F10);
  bios_push_text("Hello ");
  EXPECT_EQ(get_key(), no_key);
  int status = 0;
  waitpid(caller, &status, 0);
  EXPECT_FALSE(door_state.chat_active);
  const std::string shown = sent();
  EXPECT_NE(shown.find("\x1b[1;36mCOLOUR CHAT\r\n"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("CHAT\r\n\x1b"), shown.find("COLOUR CHAT") + 7);
  // The caller's ESC shows nothing and chat goes on; the lost line ends it.
  EXPECT_NE(shown.find("\x1b[1;32mHello \x1b[1;37mHi there\r\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Sysop CHAT ended at "), std::string::npos);
  const std::string end = "Sysop CHAT ended at " + time_text() + "\r\n\x1b[0m";
  EXPECT_EQ(shown.substr(shown.size() - end.size()), end);
  EXPECT_TRUE(door_state.logged_off);
}

TEST_F(SysopConsole, TheSysopsEscCaughtDuringOutputEndsChatAfterACallersKey) {
  start_call();
  write_file("LINCHAT", "-- chat --\r\n");
  // The last key came from the caller; the sysop's ESC was taken up by display
  // while text went out, so it waits among the queued keys.
  door_state.key_from_caller = true;
  door_state.pending_keys = "\x1b";
  bios_push_text("z");
  press(SCAN_F8);  // ends the call, so nothing here can wait for ever
  sysop_chat();
  EXPECT_FALSE(door_state.chat_active);
  const std::string shown = sent();
  EXPECT_EQ(shown.find('z'), std::string::npos) << shown;  // chat ended before the z
  EXPECT_EQ(door_state.pending_keys, "z");
  EXPECT_NE(shown.find("Sysop CHAT ended at "), std::string::npos) << shown;
}

TEST_F(SysopConsole, ChatHoldsOffTheTimeLimitAndIgnoresASecondF10) {
  start_call();
  door_state.chat_active = true;  // a chat already running: nothing happens
  sysop_chat();
  EXPECT_TRUE(door_state.chat_active);
  EXPECT_EQ(sent(), "");
  door_state.chat_active = false;

  press(SCAN_F10);
  for (int i = 0; i < 13; ++i) press(SCAN_DOWN);  // 65 minutes less: no time left
  bios_push_text("ok\x1b");
  EXPECT_EQ(get_key(), no_key);  // F10 first: the rest is typed in the chat
  EXPECT_FALSE(door_state.logged_off);
  const std::string shown = sent();
  EXPECT_NE(shown.find("ok\r\nSysop CHAT ended at"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Time Limit Exceeded!"), std::string::npos);
  EXPECT_LE(minutes_left(), 0);
  door_state.pending_keys.clear();
  EXPECT_EQ(get_key(), lost_carrier_key);
  EXPECT_TRUE(door_state.logged_off);
  EXPECT_NE(sent().find("Time Limit Exceeded!"), std::string::npos);
}

// ---- the DOS shell

class SysopShell : public SysopConsole {
 public:
  // The stand-in interpreter as C:\DOS\COMMAND (named COMMAND.COM by COMSPEC).
  void install_shell(const char* exit_code) {
    mkdir(host("DOS").c_str(), 0755);
    ASSERT_EQ(symlink((std::string(QUILL_BIN) + "/shellstub").c_str(), host("DOS/COMMAND").c_str()),
              0);
    setenv("SHELLSTUB_OUT", host("SHELL.RAN").c_str(), 1);
    setenv("SHELLSTUB_EXIT", exit_code, 1);
  }
};

TEST_F(SysopShell, RunsComspecInTheCurrentDirectoryAndComesBackHome) {
  struct Case {
    const char* exit_code;
  };
  for (const Case& c : {Case{"0"}, Case{"9"}}) {
    SCOPED_TRACE(c.exit_code);
    install_shell(c.exit_code);
    setenv("COMSPEC", "C:\\DOS\\COMMAND.COM", 1);
    PcboardDat dat = sample_dat();
    start_call(dat);
    ASSERT_EQ(door_state.home_directory, "C:\\");
    mkdir(host("WORK").c_str(), 0755);
    ASSERT_EQ(dos_chdir("C:\\WORK"), DOS_OK);
    door_state.line_count = 5;

    key_through_keyboard(SCAN_F5);

    EXPECT_EQ(read_file("SHELL.RAN"), "args=0 cwd=" + host("WORK") + "\n");
    std::string cwd = "?";
    dos_get_cwd(0, cwd);
    EXPECT_EQ(cwd, "");
    const std::string shown = sent();
    EXPECT_EQ(shown,
              "\r\n\r\nTHE SYSOP has exited to DOS.  Please wait...\r\n\r\n"
              "I'm back.  Thanks for waiting!\r\n");
    const std::string log = caller_log_text();
    EXPECT_NE(log.find("      Sysop exited to DOS at 14:0"), std::string::npos);
    EXPECT_NE(log.find("      Sysop back from DOS at 14:0"), std::string::npos);
    EXPECT_EQ(door_state.line_count, LINE_COUNT_ABORTED);
    EXPECT_EQ(door_state.pending_keys, "\r");
    EXPECT_NE(row(24).find("(Local)"), std::string::npos);
    EXPECT_FALSE(door_state.logged_off);
    close_trace_file();
    std::remove(host("SHELL.RAN").c_str());
    std::remove(host("DOS/COMMAND").c_str());
  }
}

TEST_F(SysopShell, AnInterpreterThatCannotStartStillGivesTheReturnLines) {
  struct Case {
    const char* comspec;  // nullptr: COMSPEC unset
  };
  for (const Case& c : {Case{nullptr}, Case{"C:\\DOS\\NOSUCH.COM"}}) {
    SCOPED_TRACE(c.comspec ? c.comspec : "unset");
    if (c.comspec)
      setenv("COMSPEC", c.comspec, 1);
    else
      unsetenv("COMSPEC");
    start_call();
    key_through_keyboard(SCAN_F5);
    const std::string shown = sent();
    EXPECT_NE(shown.find("I'm back.  Thanks for waiting!"), std::string::npos) << shown;
    EXPECT_NE(caller_log_text().find("Sysop back from DOS"), std::string::npos);
    EXPECT_EQ(door_state.pending_keys, "\r");
    close_trace_file();
  }
}

// ---- time keys and their limits

TEST_F(SysopConsole, UpAndDownMoveTheTimeLeftWithinTheEventAndTheLimit) {
  start_call();
  const int16_t left = minutes_left();
  for (int i = 0; i < 3; ++i) key_through_keyboard(SCAN_UP);
  EXPECT_EQ(minutes_left(), left + 15);
  show_time_left(false);
  EXPECT_NE(sent().find("(" + std::to_string(left + 15) + " left) "), std::string::npos);
  for (int i = 0; i < 3; ++i) key_through_keyboard(SCAN_DOWN);
  EXPECT_EQ(minutes_left(), left);
  // Five minutes less until nothing is left: the next wait ends the call.
  while (minutes_left() > 0) key_through_keyboard(SCAN_DOWN);
  EXPECT_EQ(get_key(), lost_carrier_key);
  EXPECT_TRUE(door_state.logged_off);
  EXPECT_NE(caller_log_text().find("Time Limit Exceeded!"), std::string::npos);
}

TEST_F(SysopConsole, UpCannotGiveTimeBeyondAScheduledEvent) {
  PcboardDat dat = sample_dat();
  dat.event_active = true;
  dat.event_time = "14:20";
  start_call(dat);
  ASSERT_EQ(minutes_left(), 20);
  key_through_keyboard(SCAN_UP);
  EXPECT_EQ(minutes_left(), 20);
  key_through_keyboard(SCAN_DOWN);
  EXPECT_EQ(minutes_left(), 15);
  key_through_keyboard(SCAN_UP);
  EXPECT_EQ(minutes_left(), 20);
}

// ---- keyboard input from a file

TEST_F(SysopConsole, AltIFeedsTheKeyboardFromAFileUntilItsEnd) {
  start_call();
  write_file("KEYS.TXT", "d 5\r\nq\r\n");
  key_through_keyboard(SCAN_ALT_I, "keys.txt\r");
  EXPECT_TRUE(door_state.input_file_active);
  EXPECT_EQ(door_state.input_buffer, "");
  EXPECT_NE(sent().find("Input from what file: (Enter)=none? "), std::string::npos);
  input_line();
  EXPECT_EQ(door_state.input_buffer, "D 5");
  input_line();
  EXPECT_EQ(door_state.input_buffer, "Q");
  EXPECT_EQ(get_key(), '\n');
  bios_push_text("x");  // the file ends: the keyboard takes over
  EXPECT_EQ(get_key(), 'x');
  EXPECT_FALSE(door_state.input_file_active);
}

TEST_F(SysopConsole, AltIAgainClosesTheFileAndAnAnswerThatOpensNothingIsIgnored) {
  start_call();
  write_file("LONG.TXT", "abcdefgh\r\n");
  key_through_keyboard(SCAN_ALT_I, "long.txt\r");
  EXPECT_EQ(get_key(), 'a');
  sysop_key(SCAN_ALT_I);
  EXPECT_FALSE(door_state.input_file_active);
  bios_push_text("k");
  EXPECT_EQ(get_key(), 'k');

  struct Case {
    const char* answer;
  };
  for (const Case& c : {Case{"nothere.txt\r"}, Case{"\r"}}) {
    SCOPED_TRACE(c.answer);
    sent();
    key_through_keyboard(SCAN_ALT_I, c.answer);
    EXPECT_FALSE(door_state.input_file_active);
    EXPECT_EQ(door_state.input_buffer, "");
    EXPECT_EQ(sent().find("DOS error"), std::string::npos);
    EXPECT_EQ(row(23).find("DOS error"), std::string::npos);
  }
}

}  // namespace
