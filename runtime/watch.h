// The watch step: the one place where the door looks at what changes while it
// talks to the caller (carrier, the caller's line, the sysop's keys, the time
// and keyboard limits, the status line) and acts on it. The I/O primitives of
// caller_io call it at fixed points; it is the one call from them up into the
// time limits and the sysop console.
#pragma once
#include <cstdint>

// Where a primitive calls the watch step.
enum class WatchPoint : uint8_t {
  output,       // display, before its text: one sysop key
  line_end,     // newline and a lost carrier in edit_line: carrier
  key_wait,     // one round of get_key's wait (see KeyWait)
  key_taken,    // get_key hands its key out: the activity of before the wait again
  line_taken,   // edit_line ends: the warning before the automatic disconnect
  page,         // more_prompt starts: the time limit
  page_prompt,  // more_prompt asks: the minutes left
  file_shown,   // display_file ends: the status line
};

// get_key's wait, kept across its rounds.
struct KeyWait {
  char activity = '0';     // the activity when the wait began
  int32_t start = 0;       // seconds since midnight when the keyboard clock (re)started
  int32_t last_seen = 0;   // the clock's second at the last round
  uint8_t key = 0;         // the result once taken
  bool taken = false;      // the wait is over: key is the result
  bool from_line = false;  // the key came from the caller's line
  bool idle = false;       // nothing changes before the clock's next second
};

// One watch step. While a step acts (logs, displays, asks), a step called from
// within it only looks at the keys and the line; a sysop key read meanwhile is
// acted on when the outer step ends. Function keys always act outside the step,
// so a chat or a shell they start waits for keys as any input does.
void watch(WatchPoint point, KeyWait* wait = nullptr);
