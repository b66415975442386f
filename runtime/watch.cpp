// The watch step: carrier, the caller's line, the sysop's keys, the time and
// keyboard limits and the status line, looked at in one place with one re-entry
// flag; the function keys acted on once the step is over.
#include "runtime/watch.h"

#include "common/helpers.h"
#include "pc/ports.h"
#include "platform/bios_screen.h"
#include "platform/run_tools.h"
#include "runtime/caller_io.h"
#include "runtime/door_state.h"
#include "runtime/serial_port.h"
#include "runtime/sysop_console.h"
#include "runtime/time_exit.h"

namespace {

// A step is acting: a step called from within it (through the display and the
// logging its checks do) only looks at the keys and the line.
bool in_watch = false;

constexpr int NO_SCAN = -1;
// A sysop's function key read while a step was acting, for that step's end.
int deferred_scan = NO_SCAN;

void append_pending_key(char c) {
  disable_interrupts();
  if (door_state.pending_keys.size() < PENDING_KEYS_CAPACITY) door_state.pending_keys += c;
  enable_interrupts();
}

// display's look at the sysop's keyboard: one key per call. Returns the scan
// code of a function key, else NO_SCAN.
int look_at_sysop_key() {
  if (!key_pressed()) return NO_SCAN;
  const uint8_t c = read_key();
  if (c == 0) return read_key();
  if (c == CANCEL_CHARACTER) {
    disable_interrupts();
    cancel_output();
    enable_interrupts();
  } else if (c != lost_carrier_key) {
    append_pending_key(char(c));
  }
  return NO_SCAN;
}

void take(KeyWait& wait, uint8_t key) {
  wait.key = key;
  wait.taken = true;
}

// One round of get_key's wait. Returns the scan code of a function key typed
// at the console (the wait's key is then no_key), else NO_SCAN.
int key_wait_round(KeyWait& wait, bool acting) {
  DoorState& s = door_state;
  wait.idle = false;
  if (s.logged_off) {
    s.key_from_caller = false;
    take(wait, lost_carrier_key);
    return NO_SCAN;
  }
  if (acting) {
    check_time_limit();
    if (s.logged_off) {
      take(wait, lost_carrier_key);
      return NO_SCAN;
    }
  }
  if (key_pressed()) {
    s.key_from_caller = false;
    const uint8_t c = read_key();
    if (c == 0) {
      take(wait, no_key);
      return read_key();
    }
    take(wait, c == lost_carrier_key ? no_key : c);
    return NO_SCAN;
  }
  if (!s.local_login) {
    s.key_from_caller = true;
    if (!carrier_present()) {
      if (acting) check_carrier();
      if (!carrier_present()) {
        take(wait, lost_carrier_key);
        return NO_SCAN;
      }
    }
    if (receive_ready()) {
      const uint8_t c = receive_char();
      // A LF or NUL straight after a CR is the rest of the caller's line end
      // (a client sending binary ends its lines with CR LF or CR NUL): no key.
      // The next byte may be waiting already: the next round looks at once.
      if (s.after_caller_cr && (c == '\n' || c == 0)) {
        s.after_caller_cr = false;
        return NO_SCAN;
      }
      if (c != lost_carrier_key) {
        s.after_caller_cr = c == '\r';
        take(wait, c);
        wait.from_line = true;
        return NO_SCAN;
      }
    }
  }

  // The keyboard clock: the limit, and the status line's refresh meanwhile.
  const int32_t now = seconds_today();
  int32_t elapsed = now - wait.start;
  if (elapsed < 0 || elapsed > 9999) {
    wait.start = now;
    elapsed = 0;
  }
  if (elapsed == wait.last_seen) {
    wait.idle = true;
    return NO_SCAN;
  }
  const int32_t limit = s.pcboard_dat.keyboard_limit;
  if (limit > 0) {
    if (elapsed / 60 >= limit) {
      newline();
      caller_log("Keyboard Time Expired!", true);
      s.logged_off = true;
      take(wait, lost_carrier_key);
      return NO_SCAN;
    }
    const int32_t second = elapsed % 60;
    if (second == 1 || second == 30 || second == 55 || second == 58) {
      if (acting) status_line(0);
      if (elapsed >= 30) {
        if (acting) set_activity('0');
        if (s.chat_active) {
          wait.start = now;
          elapsed = 0;
        }
      }
      if (elapsed > 60) bell();
    }
  }
  wait.last_seen = elapsed;
  return NO_SCAN;
}

// At the end of each input line: the warning before the automatic disconnect,
// once for each number of minutes left below five.
void disconnect_warning() {
  DoorState& s = door_state;
  const int16_t n = minutes_left();
  if (n == s.last_warned_minutes || s.start_code != '-') return;
  s.last_warned_minutes = n;
  if (n >= 5) return;
  newline();
  display_red("Warning: Automatic disconnect in (");
  display_green(int_text(n));
  display_red(") minute");
  display_line(n == 1 ? "!" : "s!");
  bell();
}

}  // namespace

void watch(WatchPoint point, KeyWait* wait) {
  const bool acting = !in_watch;
  in_watch = true;
  int scan = NO_SCAN;
  switch (point) {
    case WatchPoint::output:
      scan = look_at_sysop_key();
      break;
    case WatchPoint::line_end:
      if (acting) check_carrier();
      break;
    case WatchPoint::key_wait:
      scan = key_wait_round(*wait, acting);
      break;
    case WatchPoint::key_taken:
      set_activity(wait->activity);
      break;
    case WatchPoint::line_taken:
      disconnect_warning();
      break;
    case WatchPoint::page:
      if (acting) check_time_limit();
      break;
    case WatchPoint::page_prompt:
      show_time_left(false);
      break;
    case WatchPoint::file_shown:
      status_line(0);
      break;
  }
  if (!acting) {
    if (scan != NO_SCAN && deferred_scan == NO_SCAN) deferred_scan = scan;
    return;
  }
  in_watch = false;
  // The function keys act outside the step: a chat or a shell waits for keys.
  if (scan != NO_SCAN) sysop_key(uint8_t(scan));
  if (deferred_scan != NO_SCAN) {
    scan = deferred_scan;
    deferred_scan = NO_SCAN;
    sysop_key(uint8_t(scan));
  }
}
