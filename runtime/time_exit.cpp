// Time limits, carrier watch and exit: the caller's minutes, the event cut, the
// checks that end a call, the end-of-call lines and close_door.
#include "runtime/time_exit.h"

#include <cstring>

#include "common/helpers.h"
#include "pc/dos.h"
#include "platform/bios_screen.h"
#include "platform/dos_services.h"
#include "platform/run_tools.h"
#include "runtime/caller_io.h"
#include "runtime/door_state.h"
#include "runtime/pcboard_files.h"
#include "runtime/serial_port.h"

namespace {

// Just under 64 KB, so the byte count of a full buffer still fits the uint16_t that dos_write
// takes and reports.
constexpr uint16_t MOVE_BUFFER_SIZE = 61440;

// Sets the accounting's re-entry guard for the lifetime of one credit change.
struct Guard {
  bool& flag;
  explicit Guard(bool& f) : flag(f) { flag = true; }
  ~Guard() { flag = false; }
};

// Other start codes never run out of time in check_time_limit; check_carrier still ends their
// call, but without a log line.
bool time_limited() { return door_state.start_code == '-' || door_state.start_code == 'N'; }

std::string separator_line() { return std::string(62, '*'); }

}  // namespace

// A call that runs past midnight gets one day added: a logon at minute 1430 seen at minute 10
// gives 1450 - 1430 = 20.
int16_t minutes_used() {
  int32_t now = minutes_today();
  const int32_t logon = door_state.pcboard_sys.logon_minute;
  if (now < logon) now += 1440;
  return int16_t(now - logon);
}

int16_t minutes_left() {
  // This leads back here through accounting_update, adjust_credit and event_check. The nested
  // round ends because adjust_credit returns at once while its guard is set, and accounting_update
  // then stamps last_accounting.
  if (seconds_today() - door_state.last_accounting > 60) accounting_update();
  PcboardSys& sys = door_state.pcboard_sys;
  int16_t left = int16_t(sys.time_allowed - minutes_used() + sys.minutes_granted +
                         sys.minutes_credit + sys.minutes_added);
  sys.minutes_remaining = left;
  return left;
}

void show_time_left(bool with_used) {
  display_yellow("(");
  if (with_used) display_green(int_text(minutes_used()) + " used, ");
  display_red(int_text(minutes_left()) + " left");
  display_yellow(") ");
}

// Whole minutes only: 90 seconds credit 1 minute, and 0 leaves the credit alone but still runs
// event_check.
void adjust_credit(int32_t seconds) {
  if (door_state.in_adjust_credit) return;
  Guard guard(door_state.in_adjust_credit);
  door_state.pcboard_sys.minutes_credit =
      int16_t(door_state.pcboard_sys.minutes_credit + seconds / 60);
  event_check();
}

void accounting_update() {
  // Every activity is charged in full: nothing is credited, the event is re-checked.
  adjust_credit(0);
  door_state.last_accounting = seconds_today();
}

// Minutes until the caller must be gone: the event time less its buffer, negative once inside the
// buffer, 9999 without an event. With the event at 03:00, a logon at 23:20, the time 23:30 and a
// buffer of 5, it is 1620 - (1410 + 5) = 205.
int16_t minutes_until_event() {
  const PcboardDat& dat = door_state.pcboard_dat;
  if (!dat.event_active) return 9999;
  const std::string& t = dat.event_time;
  int32_t e = digits_value(t.substr(0, 2)) * 60 + digits_value(t.size() > 3 ? t.substr(3, 2) : "");
  const int32_t logon = door_state.pcboard_sys.logon_minute;
  if (e < logon) e += 1440;
  int32_t now = minutes_today();
  if (now < logon) now += 1440;
  return int16_t(e - (now + dat.event_buffer));
}

void event_check() {
  const PcboardDat& dat = door_state.pcboard_dat;
  if (!dat.event_active || dat.event_slides) return;
  const int16_t until = minutes_until_event();
  const int16_t left = minutes_left();
  if (until < left) {
    newline();
    display_line("Time limit reduced because an event is scheduled in " + int_text(until) +
                 " minutes.");
    // The allowance drops by the excess: with 40 minutes left and the event 25 away it loses 15,
    // and minutes_left then gives 25.
    door_state.pcboard_sys.time_allowed =
        int16_t(door_state.pcboard_sys.time_allowed + (until - left));
  }
}

bool event_due() {
  if (!door_state.pcboard_dat.event_active) return false;
  event_check();
  // The buffer is added back, so this turns true at the event minute itself and not when the
  // buffer starts.
  return minutes_until_event() + door_state.pcboard_dat.event_buffer < 1;
}

void check_time_limit() {
  // The call is over before its log line is written (a nested check finds it so).
  if (time_limited() && !door_state.chat_active && !door_state.logged_off && minutes_left() <= 0) {
    door_state.logged_off = true;
    newline();
    caller_log("Time Limit Exceeded!", true);
  }
}

void check_carrier() {
  if (door_state.local_login || door_state.logged_off || door_state.carrier_watch == CARRIER_DONE ||
      carrier_present())
    return;
  delay(2000);
  // A carrier that is back after the two seconds counts as never lost.
  if (carrier_present()) return;
  // The call is over before its log line is written: the line's echo may come
  // at the end of a page, and a page pause would wait on a line nobody is on.
  door_state.logged_off = true;
  if (time_limited()) {
    newline();
    caller_log("Carrier Lost ...", true);
  }
}

void go_off_hook() {
  if (door_state.local_login) return;
  newline();
  console_out("Going Off-Hook ...");
  newline();
  delay(500);
  // close_door has just dropped DTR to hang up, so it is raised again before modem commands are
  // sent.
  raise_dtr();
  delay(1000);
  send_to_caller("\r");
  drain_output();
  delay(1000);
  send_to_caller(door_state.pcboard_dat.offhook_command);
  send_to_caller("\r");
  drain_output();
  delay(2000);
  drop_dtr();
  delay(500);
}

// close_door runs this before save_caller_record, so the logon time and minutes set here are in
// the users record by then.
void end_of_call() {
  DoorState& s = door_state;
  roll_date();
  s.users.last_time_on.set(s.pcboard_sys.logon_time.view());
  const int16_t used = minutes_used();
  // Credited minutes are not charged: 30 earlier today, 25 used and 5 credited give 50.
  s.users.minutes_today = int16_t(s.users.minutes_today + used - s.pcboard_sys.minutes_credit);
  s.line_count = LINE_COUNT_END_OF_CALL;
  display_file(s.pcboard_dat.end_of_call_file, 2);
  newline();
  caller_log("Minutes Used: " + int_text(used), true);
  newline();
  display_green("Thanks for calling, " + s.first_name);
  display_line("!");
  default_color();

  const char* status = s.start_code == 'g' ? " Off Automatically" : " Off Abnormally";
  std::string line = date_text() + " (" + time_text() + ") ";
  if (s.pcboard_dat.network) line += "(" + s.pcboard_dat.node_text + ")";
  line += " " + s.full_name + status;
  caller_log_raw(line, false);
  caller_log_raw(separator_line(), false);

  if (event_due()) {
    caller_log("Scheduled Event ran at " + time_text(), false);
    caller_log_raw(separator_line(), false);
    move_file(make_path(s.system_directory, "EVENT.SYS"),
              make_path(s.system_directory, "EVENT.BAT"));
    s.event_ran = true;
  }
  if (s.pcboard_dat.exit_after_call) s.pcboard_sys.sysop_next = 'X';
  s.carrier_watch = CARRIER_DONE;
}

// The rename is tried first; when it fails, as it does across drives, the file is copied and the
// source deleted.
void move_file(const std::string& from, const std::string& to) {
  if (dos_rename(from.c_str(), to.c_str()) == DOS_OK) {
    // The moved file gets the present date and time: its first byte is rewritten.
    int16_t handle = open_handle(to, DOS_ACCESS_READ_WRITE);
    if (handle < 0) return;
    uint8_t first = 0;
    if (read_handle(handle, &first, 1) == 1) {
      // The read moved the position to 1, so it goes back to 0 to write the same byte over itself.
      // An empty file reads nothing and keeps its date.
      seek_handle(handle, 0, DOS_SEEK_FROM_START);
      write_handle(handle, &first, 1);
    }
    close_handle(handle);
    return;
  }
  int16_t source = open_handle(from, DOS_ACCESS_READ);
  if (source < 0) return;
  int16_t target = create_handle(to);
  if (target < 0) {
    close_handle(source);
    return;
  }
  DosMemory buffer = get_dos_memory(MOVE_BUFFER_SIZE);
  bool complete = true;
  for (;;) {
    int32_t got = read_handle(source, buffer.bytes, MOVE_BUFFER_SIZE);
    if (got <= 0) {
      complete = got == 0;
      break;
    }
    uint16_t written = 0;
    if (dos_write(target, buffer.bytes, uint16_t(got), written) != DOS_OK) written = 0;
    // DOS reports a full disk as a successful write of fewer bytes, so the count is compared as
    // well.
    if (written < uint16_t(got)) {
      complete = false;
      break;
    }
    // A short read is the end of the file; a file of exactly 61440 bytes takes one more read,
    // which returns 0.
    if (got < MOVE_BUFFER_SIZE) break;
  }
  release_dos_memory(buffer);
  close_handle(source);
  close_handle(target);
  if (!complete) {
    // The source stays where it was: a partial copy never replaces it.
    delete_file(to);
    screen_line(
        "\x07"
        "DISK FULL!  Copying to " +
        to);
    return;
  }
  delete_file(from);
}

void close_door() {
  DoorState& s = door_state;
  display_line(reset_code());
  display_line(white_code());
  if (!s.local_mode) {
    if (s.logged_off) {
      end_of_call();
      drain_output();
      delay(3000);
      // Dropping DTR hangs up the modem, so the farewell text is drained and given three seconds
      // first.
      drop_dtr();
      if (s.event_ran || s.pcboard_dat.offhook_after_call) go_off_hook();
    } else {
      display_line("Returning to system.  Please wait...");
    }
  }
  accounting_update();
  save_caller_record();
  if (s.local_mode) {
    full_window();
    goto_xy(1, 25);
    clear_to_eol();
    goto_xy(1, 24);
    clear_to_eol();
    goto_xy(1, 23);
    s.status_line_shown = false;
  } else if (s.logged_off) {
    release_pcboard_sys();
  } else {
    write_pcboard_sys();
  }
  close_port();
  close_trace_file();
  dos_exit(0);
}
