// The sysop's console: status display and the activity it shows, function keys,
// chat, the DOS shell and the question for the keyboard input file.
#include "runtime/sysop_console.h"

#include <cstdint>
#include <string>

#include "common/helpers.h"
#include "common/mbf.h"
#include "pc/dos.h"
#include "platform/bios_screen.h"
#include "platform/dos_services.h"
#include "platform/run_tools.h"
#include "runtime/caller_io.h"
#include "runtime/door_state.h"
#include "runtime/fatal_exit.h"
#include "runtime/pcboard_records.h"
#include "runtime/serial_port.h"
#include "runtime/time_exit.h"

namespace {

// Paints the two status rows below a 23-row text window and carries out the sysop's function keys.
// sysop_key changes a flag or runs an action such as chat or the DOS shell, then has status_line
// redraw one of four forms from door_state. Actions that interrupt the caller's input finish by
// aborting the listing and leaving a CR in pending_keys, so the input in progress ends. The local_
// functions write to the sysop's screen alone, while display and newline are used for text the
// caller shares.
void flip_flag(Flag& flag) { flag.set(!flag.on()); }

// Whole kilobytes, with the rest cut off: 2047 bytes show as 1.
std::string kilobytes(const MbfDouble& bytes) { return long_text(mbf_double_trunc(bytes) / 1024); }

// Row 24's prefix: the node on a network, else a blank.
void status_prefix() {
  const PcboardDat& dat = door_state.pcboard_dat;
  if (dat.network) {
    normal_video();
    local_write(dat.node_text);
    local_space();
    // The node text stands out in normal video; the form then goes on in the reverse video that
    // status_line set.
    reverse_video();
  } else {
    local_space();
  }
}

void status_form_0() {
  const DoorState& s = door_state;
  const PcboardSys& sys = s.pcboard_sys;
  const UsersRecord& u = s.users;
  status_prefix();
  local_write("(" + s.connect_speed_text + ") " + s.full_name + " - " + u.city.text());
  // Sets the program name flush right: "Lintel" has 6 letters, so it starts at column 61 and ends
  // at 66. A caller's name and city that run further are overwritten from there.
  local_tab_to(67 - int(s.program_name.size()));
  local_write(s.program_name);
  local_space();
  local_write(sys.logon_time.text());
  bright_reverse_video();
  local_write_char(sys.sysop_next);
  reverse_video();
  local_write(time_text());
  local_space();
  screen_line();
  std::string date = u.last_date_on.text();
  // Turns a date stored as YYMMDD into MM-DD-YY: 940315 is shown as 03-15-94.
  std::string shown = date.substr(2, 2) + "-" + date.substr(4, 2) + "-" + date.substr(0, 2);
  std::string flags = "(";
  if (sys.printer_flag.on()) flags += "P";
  if (sys.page_bell_flag.on()) flags += "B";
  if (sys.alarm_flag.on()) flags += "A";
  flags += ")";
  local_write(" (" + shown + ")  #On=" + std::to_string(u.times_on) + "  Sec" +
              std::to_string(sys.current_conference) + "=" + std::to_string(u.security) +
              "  Up=" + std::to_string(u.uploads) + "/" + kilobytes(u.bytes_up) + "k  Dn=" +
              std::to_string(u.downloads) + "/" + kilobytes(u.bytes_down) + "k  " + flags);
  local_tab_to(64);
  if (s.printer_echo) local_write("P");
  if (s.debug_trace) local_write("F");
  // A fixed column keeps the activity letter in place whether or not the P and F marks were
  // written.
  local_tab_to(66);
  local_write_char(s.activity);
  local_write(" (Home)=Help ");
}

void status_form_1() {
  // Bytes 18h and 19h are the up and down arrows of the PC's character set; sysop_key ties those
  // keys to 300 seconds either way, the 5 minutes shown here.
  local_write(std::string("  Alt-  N=Next  X=Exit  F=File-Out  I=File-In  P=Prt-On   ") +
              "\x18\x19" + "=+/-5min  v" + version_number);
  local_tab_to(79);
  screen_line();
  local_write("  F3=Print   F4=Page   F5=Shell   F7=Alarm   F8=Logoff   F9=Display  F10=Chat");
  local_tab_to(79);
}

void status_form_2() {
  status_prefix();
  local_tab_to(15);
  // Heads the row of marks below: M stands for conference 0 and the digits for 1 to 39. The
  // bracket is at column 15, so M falls on column 16, where the first mark lands after the
  // 15-character label.
  local_write("(M123456789012345678901234567890123456789)");
  local_tab_to(67);
  screen_line();
  std::string marks = "  MBase Areas: ";
  // Stops at the highest conference or at 39, whichever comes first, because the heading has 40
  // places.
  for (int c = 0; c <= door_state.pcboard_dat.highest_conference && c < 40; ++c)
    marks += bit_test(door_state.users.conference_bits, c) ? 'X' : ' ';
  local_write(marks);
  local_tab_to(79);
}

void status_form_3() {
  const UsersRecord& u = door_state.users;
  status_prefix();
  std::string password = u.password.text();
  // Blanks stay blank, so the password's length remains visible but not its characters.
  for (char& c : password)
    if (c != ' ') c = '*';
  local_space();
  local_write(u.data_phone.text() + " /  " + u.voice_phone.text() +
              "  E/D: " + u.expiry_date.text() + "  P/W: " + password);
  local_tab_to(67);
  screen_line();
  local_write("  C1: " + u.comment1.text() + "   C2: " + u.comment2.text());
  local_tab_to(79);
}

}  // namespace

void local_write(std::string_view text) { screen_text(text); }
void local_write_char(char c) { screen_text(std::string_view(&c, 1)); }
void local_space() { local_write_char(' '); }

// Moving left just places the cursor, leaving the text there to be overwritten. Moving right
// writes blanks, which paints the gap in the current colours and keeps the reverse bar unbroken.
void local_tab_to(int column) {
  if (column < where_x()) {
    goto_xy(column, where_y());
    return;
  }
  while (where_x() < column) {
    int before = where_x();
    local_space();
    // Without this a column past the screen's edge would never be reached and the loop would not
    // end.
    if (where_x() <= before) break;  // wrapped at column 80
  }
}

void status_line(int form) {
  door_state.status_line_shown = true;
  check_carrier();
  // The cursor is noted before the window is widened and put back at the end, so a redraw does not
  // disturb text being written. A row below 23 is pulled up, as it would lie in the status rows.
  int x = where_x();
  int y = where_y();
  if (y > 23) y = 23;
  full_window();
  goto_xy(1, 24);
  reverse_video();
  // With the display switched off, each call clears the whole screen and leaves the cursor at the
  // top left.
  if (!door_state.pcboard_sys.display_flag.on()) {
    normal_video();
    clear_screen();
    x = 1;
    y = 1;
  } else {
    switch (form) {
      case 1:
        status_form_1();
        break;
      case 2:
        status_form_2();
        break;
      case 3:
        status_form_3();
        break;
      default:
        status_form_0();
        break;
    }
  }
  normal_video();
  // Shuts rows 24 and 25 out of the text window again, so scrolling text cannot carry the status
  // rows away.
  set_window_bottom(23);
  goto_xy(x, y);
}

void set_activity(char c) {
  if (c == door_state.activity) return;
  // Has to run before the new letter is stored, while door_state still holds the activity that is
  // ending.
  accounting_update();
  door_state.activity = c;
  status_line(0);
}

void status_line_start() {
  normal_video();
  // Two line feeds lift the cursor's line to row 23 from either status row: from 25 the screen
  // scrolls twice, from 24 once.
  if (where_y() > 23) {
    screen_line();
    screen_line();
  }
  set_window_bottom(23);
  goto_xy(1, 23);
  status_line(0);
}

void sysop_key(uint8_t scan_code) {
  PcboardSys& sys = door_state.pcboard_sys;
  switch (scan_code) {
    case SCAN_ALT_I:
      toggle_input_file();
      break;
    case SCAN_ALT_P:
      door_state.printer_echo = !door_state.printer_echo;
      break;
    case SCAN_ALT_F:
      if (door_state.debug_trace) {
        close_trace_file();
      } else {
        open_trace_file();
      }
      break;
    case SCAN_ALT_X:
      // Alt-X and Alt-N share this one character, so they exclude each other: with X set, Alt-N
      // changes it to N, and a second Alt-N clears it.
      sys.sysop_next = sys.sysop_next == 'X' ? ' ' : 'X';
      break;
    case SCAN_ALT_B:
      memory_line();
      break;
    case SCAN_ALT_N:
      sys.sysop_next = sys.sysop_next == 'N' ? ' ' : 'N';
      break;
    case SCAN_F3:
      flip_flag(sys.printer_flag);
      break;
    case SCAN_F4:
      flip_flag(sys.page_bell_flag);
      break;
    case SCAN_F5:
      sysop_shell();
      break;
    case SCAN_F7:
      flip_flag(sys.alarm_flag);
      break;
    case SCAN_F8:
      // Only sets the flag and logs the event; the call is not ended at this point.
      door_state.logged_off = true;
      newline();
      caller_log("Automatic Disconnect Completed!", true);
      break;
    case SCAN_F9:
      flip_flag(sys.display_flag);
      break;
    case SCAN_F10:
      sysop_chat();
      // Queued after the chat has returned, because the chat loop reads pending keys itself and
      // would use up the CR.
      door_state.pending_keys.assign(1, '\r');
      door_state.line_count = LINE_COUNT_ABORTED;
      break;
    case SCAN_UP:
      adjust_credit(300);
      break;
    case SCAN_DOWN:
      adjust_credit(-300);
      break;
    default:
      if (scan_code >= SCAN_SHIFT_F1 && scan_code <= SCAN_SHIFT_F10) {
        std::string keys = door_state.pcboard_dat.key_macros[scan_code - SCAN_SHIFT_F1];
        // Works on a copy, so the configured macro keeps its full length; one place is left free
        // for the CR that enters it.
        if (keys.size() > PENDING_KEYS_CAPACITY - 1) keys.resize(PENDING_KEYS_CAPACITY - 1);
        door_state.pending_keys = keys + "\r";
      }
      break;
  }
  // The other forms last until the next redraw: a further key, or a change of activity, brings
  // back form 0.
  if (scan_code == SCAN_PGUP) {
    status_line(2);
  } else if (scan_code == SCAN_PGDN) {
    status_line(3);
  } else if (scan_code == SCAN_HOME) {
    status_line(1);
  } else {
    status_line(0);
  }
}

void memory_line() {
  // The stack position as the offset of this frame within its 64K segment.
  const uint16_t stack_position = uint16_t(reinterpret_cast<uintptr_t>(__builtin_frame_address(0)));
  // Free memory: the largest block DOS could still hand out.
  uint16_t segment = 0;
  uint16_t largest = 0;
  // Asks for FFFFh paragraphs, more than DOS can give, to have the largest free block reported. A
  // paragraph is 16 bytes, so 6000h paragraphs are shown as 393216. Should the request succeed,
  // the block is freed at once.
  if (dos_allocate(0xFFFF, segment, largest) == DOS_OK) {
    dos_free(segment);
    largest = 0xFFFF;
  }
  local_write(std::to_string(stack_position) + "/" + std::to_string(uint32_t(largest) * 16));
  screen_line();
}

void sysop_chat() {
  DoorState& s = door_state;
  // Keeps chat from nesting inside itself. The flag also stops wait_output_room from timing a
  // paused output while the two are talking.
  if (s.chat_active) return;
  s.chat_active = true;
  newline();
  newline();
  local_write("Press (ESC) to exit chat mode.  ");
  caller_log("Sysop CHAT active at " + time_text(), true);
  display_file("LINCHAT", 1);
  uint8_t c = '?';
  for (;;) {
    set_activity('7');
    const uint8_t previous = c;
    // Queued keys are always the sysop's (typed during output, macros); get_key
    // leaves key_from_caller as the previous key set it.
    const bool queued = !s.pending_keys.empty();
    c = get_key();
    const bool from_caller = s.key_from_caller && !queued;
    // The caller's typing appears in white and the sysop's in green; the colour is chosen anew for
    // each key because the two may alternate.
    display(from_caller ? white_code() : green_code());
    // Only the sysop's ESC ends the chat; one from the caller falls through to the switch and is
    // ignored.
    if (c == 27 && !from_caller) break;
    if (c == lost_carrier_key) break;
    switch (c) {
      case 10:
      case 26:
      case 27:
      case no_key:
        break;
      case 32:
        if (where_x() > 78) {
          newline();
        } else {
          display_space();
        }
        break;
      case 8:
      case 127:
        // Stops at column 1, so rubbing out cannot reach back into the previous line.
        if (where_x() > 1) display("\b \b");
        break;
      case 13:
        newline();
        break;
      default:
        // Wraps early between words: after a blank, a word starting past column 68 moves to the
        // next line. A word begun at column 65 runs on and is broken once the cursor passes 78.
        if ((previous == ' ' && where_x() > 68) || where_x() > 78) newline();
        display_char(char(c));
        break;
    }
  }
  newline();
  caller_log("Sysop CHAT ended at " + time_text(), true);
  display(reset_code());
  s.chat_active = false;
}

void sysop_shell() {
  DoorState& s = door_state;
  clear_screen();
  newline();
  newline();
  display(s.pcboard_dat.sysop_name + " has exited to DOS.  Please wait...");
  caller_log("Sysop exited to DOS at " + time_text(), false);
  // Gives the notice a chance to reach the caller before the command interpreter takes over the
  // machine.
  drain_output();
  screen_line();
  screen_line("Type EXIT to return to " + s.program_name);
  // The sysop's own command interpreter; a failure to start it is not reported.
  uint8_t exit_code = 0;
  dos_exec(s.comspec.c_str(), "", exit_code);
  const std::string& home = s.home_directory;
  // The shell may have left another drive or directory current. Changing directory does not change
  // the drive in DOS, so the drive is set first: "C:" gives drive number 2.
  if (home.size() >= 2 && home[1] == ':') {
    const char drive = upper_char(home[0]);
    if (drive >= 'A' && drive <= 'Z') dos_set_drive(uint8_t(drive - 'A'));
  }
  if (!home.empty()) dos_chdir(home.c_str());
  clear_screen();
  s.line_count = 1;
  newline();
  newline();
  display_line("I'm back.  Thanks for waiting!");
  caller_log("Sysop back from DOS at " + time_text(), false);
  s.line_count = LINE_COUNT_ABORTED;
  s.pending_keys.assign(1, '\r');
}

void toggle_input_file() {
  DoorState& s = door_state;
  if (s.input_file_active) {
    close_input_file();
  } else {
    newline();
    prompt("Input from what file:", "(Enter)=none? ");
    input_line(48);
    // An empty answer opens nothing, so Enter leaves the keyboard in charge.
    if (!s.input_buffer.empty()) open_input_file(s.input_buffer);
  }
  // The file name was typed into the shared input buffer and must not remain there as if it were
  // the caller's answer.
  s.input_buffer.clear();
}
