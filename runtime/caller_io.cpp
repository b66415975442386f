// Caller output and input: display and its copies, colour codes, get_key's wait,
// line editing with type-ahead, the page pause, display files with their macros,
// the keyboard input file and the caller log. What changes meanwhile (carrier,
// keys, limits, the status line) is the watch step's.
#include "runtime/caller_io.h"

#include <cstring>

#include "common/helpers.h"
#include "common/run_error.h"
#include "pc/ports.h"
#include "platform/bios_screen.h"
#include "platform/dos_services.h"
#include "platform/run_tools.h"
#include "runtime/door_state.h"
#include "runtime/serial_port.h"
#include "runtime/watch.h"

namespace {

// Open only between open_trace_file and close_trace_file; display reaches it through
// door_state.debug_trace.
HandleText trace_file;
HandleText input_file;

void cancel_output_disabled() {
  disable_interrupts();
  cancel_output();
  enable_interrupts();
}

// The characters a caller may not type: three CAN, three BS, three blanks, three BS.
constexpr char refused_key_echo[] = "\x18\x18\x18\b\b\b   \b\b\b";
// At the line's maximum: BEL, CAN, BS, blank, BS.
constexpr char line_full_echo[] = "\x07\x18\b \b";

}  // namespace

// ---- colour codes

std::string ansi_color(int index) {
  // The returned code is already recorded as the current colour, so the caller must display it.
  // Asking for the same colour twice in a row gives the code first and then an empty string. With
  // graphics off the candidate is empty and so is the result. The index goes into color_table
  // unchecked; this code uses 0 to 8.
  std::string candidate;
  if (door_state.graphics) candidate = "\x1b[" + door_state.color_table[index] + "m";
  if (candidate == door_state.current_color) return "";
  door_state.current_color = cut(candidate, COLOR_CAPACITY);
  return candidate;
}

std::string red_code() { return ansi_color(1); }
std::string green_code() { return ansi_color(2); }
std::string yellow_code() { return ansi_color(3); }
std::string blue_code() { return ansi_color(4); }
std::string magenta_code() { return ansi_color(5); }
std::string cyan_code() { return ansi_color(6); }
std::string white_code() { return ansi_color(7); }
std::string reset_code() { return ansi_color(8); }
void default_color() { display(ansi_color(0)); }

// ---- output

void display(std::string_view text) {
  // The watch step runs even for an empty text.
  watch(WatchPoint::output);
  if (text.empty()) return;

  // Near the bottom of the local screen, a text that would run past column 80
  // is split at the column.
  for (;;) {
    int x = where_x();
    int y = where_y();
    // A single character is never split, which ends the recursion below.
    if (!(y > 20 && text.size() > 1 && size_t(x) + text.size() > 80)) break;
    // With x = 70 and 20 characters left, 10 go out first, then one alone for the last column, and
    // the loop looks again at the remaining 9. Each piece passes through display itself, so the
    // line, the trace and the printer get it once.
    size_t first = size_t(80 - x);
    display(text.substr(0, first));
    display_char(text[first]);
    text.remove_prefix(first + 1);
    if (text.empty()) return;
  }

  // The caller's copy goes out before the local steps below, which may shorten the text for the
  // local screen.
  if (!door_state.local_login) send_to_caller(text);
  if (door_state.debug_trace) write_trace(text);
  if (door_state.printer_echo) print_copy(text);

  if (door_state.pcboard_sys.display_flag.on() && door_state.local_echo) {
    int x = where_x();
    int y = where_y();
    // The cursor is brought back to row 23 in the same column before the line feed, so that output
    // does not run on in the rows below while the status line is shown.
    if (y > 23 && door_state.status_line_shown) {
      goto_xy(x, 23);
      screen_text("\n");
    }
    if (text[0] == '\n') {
      screen_text("\n");
      return;
    }
    // Only the local copy loses its BEL; the caller has already been sent it.
    if (text[0] == '\x07' && door_state.pcboard_sys.alarm_flag.starts_blank())
      text.remove_prefix(1);
    console_out(text);
  }
}

void display_char(char c) { display(std::string_view(&c, 1)); }

// Every line end must come through here, because more_prompt decides by line_count when a page is
// full.
void newline() {
  wait_output_room();
  display_char('\r');
  display_char('\n');
  ++door_state.line_count;
  watch(WatchPoint::line_end);
}

void display_line(std::string_view text) {
  display(text);
  newline();
}

void display_red(std::string_view text) {
  display(red_code());
  display(text);
}
void display_green(std::string_view text) {
  display(green_code());
  display(text);
}
void display_yellow(std::string_view text) {
  display(yellow_code());
  display(text);
}
void bell() { display_char('\x07'); }

// Counts outside 0 to 255 are brought to the nearer limit.
void display_spaces(int n) {
  if (n < 0) n = 0;
  if (n > 255) n = 255;
  display(std::string(size_t(n), ' '));
}

void display_space() { display_spaces(1); }

// With graphics, ESC [K clears from the cursor to the end of the line, so n is not used. Without
// it, n blanks overwrite the line, and n must cover the prompt as well as the answer.
void erase_input_line(int n) {
  if (door_state.graphics) {
    display("\r\x1b[K");
  } else {
    display_char('\r');
    display_spaces(n);
    display_char('\r');
  }
  default_color();
}

// ---- input

uint8_t get_key() {
  KeyWait wait;
  wait.activity = door_state.activity;
  wait.key = no_key;

  if (!door_state.pending_keys.empty()) {
    // Interrupts stay off from reading the first key to removing it, so that nothing run by an
    // interrupt can change the queue in between.
    disable_interrupts();
    wait.key = uint8_t(door_state.pending_keys[0]);
    door_state.pending_keys.erase(0, 1);
    enable_interrupts();
    watch(WatchPoint::key_taken, &wait);
    return wait.key;
  }
  if (door_state.input_file_active) {
    int c = input_file_next_char();
    // At the end of the input file the result is negative and control falls through to the live
    // wait, so a line begun in the file can be finished by hand.
    if (c >= 0) {
      door_state.key_from_caller = false;
      wait.key = uint8_t(c);
      watch(WatchPoint::key_taken, &wait);
      return wait.key;
    }
  }

  drain_output();
  serial_state.xoff_char = XOFF_NONE;
  wait.start = seconds_today();
  // Nothing in this loop sets taken; the watch step does so through the KeyWait it is handed,
  // along with the key and its origin.
  while (!wait.taken) {
    watch(WatchPoint::key_wait, &wait);
    // Nothing in this wait changes before the clock's next second (the keyboard
    // limit, the status line, carrier); keys and line events end the slice early.
    if (wait.idle) give_up_time_slice_for(1001 - milliseconds_today() % 1000);
  }

  // The port driver shows the caller's characters itself; take its echo back.
  if (wait.from_line && !door_state.local_echo) {
    // A printable character is wiped with BS, blank, BS. For a backspace the cursor has moved
    // left, and one blank moves it right again.
    if (wait.key >= 32) {
      console_out("\b \b");
    } else if (wait.key == 8) {
      console_out(" ");
    }
  }
  watch(WatchPoint::key_taken, &wait);
  return wait.key;
}

void edit_line(std::string& text, int max_length) {
  text.clear();
  default_color();
  // After a very high line count the type-ahead is dropped, so that keys typed during the earlier
  // output do not answer this line.
  if (door_state.line_count > 1000) {
    disable_interrupts();
    door_state.pending_keys.clear();
    enable_interrupts();
  }
  door_state.line_count = 1;

  auto store = [&](uint8_t c) {
    // A full line refuses the character and only signals it; the text stays as it is.
    if (int(text.size()) >= max_length) {
      display(line_full_echo);
      return;
    }
    if (where_x() > 79) newline();
    // On a seven-bit setup the high bit is dropped: C1 hex is stored as 41 hex, "A".
    if (!door_state.pcboard_dat.eight_bit_input) c &= 0x7F;
    text += char(c);
    display_char(char(c));
  };

  while (!door_state.logged_off) {
    uint8_t c = get_key();
    if (c == 13) break;
    if (c == 10 || c == no_key) continue;
    if (c == 27) {
      if (door_state.pcboard_dat.esc_allowed) store(c);
    } else if (c == 9) {
      // A tab becomes blanks up to the next multiple of 8: from length 5 it adds 3, from length 8
      // it adds 8. At least one store call is made, so a tab on a full line gives the line-full
      // signal.
      do {
        store(' ');
      } while (int(text.size()) < max_length && text.size() % 8 != 0);
    } else if (c == 8 || c == 127) {
      if (!text.empty()) {
        text.pop_back();
        display("\b \b");
      }
    } else if (c == CANCEL_CHARACTER) {
      cancel_output_disabled();
    } else if (c == lost_carrier_key) {
      watch(WatchPoint::line_end);
      // The text becomes this one character, whatever was typed before, so callers can recognise a
      // lost carrier. The line_taken step is not run.
      text = std::string(1, char(lost_carrier_key));
      return;
    } else if (c >= 32) {
      store(c);
    } else {
      display(std::string_view(refused_key_echo, 12));
    }
  }

  watch(WatchPoint::line_taken);
}

void input_line(int erase_width) {
  std::string& buffer = door_state.input_buffer;
  edit_line(buffer, int(INPUT_BUFFER_CAPACITY));
  upper_in_place(buffer);
  if (erase_width <= 0) {
    newline();
  } else {
    erase_input_line(erase_width + int(buffer.size()));
  }
  // The non-stop suffix " NS" (or ";NS") at the end of the line.
  size_t p = buffer.find(" NS");
  // The suffix counts only at the very end: "R NS" leaves "R" and sets non-stop, while "R NSX"
  // stays as typed. A bare "NS" has no separator before it and does not match.
  if (p == std::string::npos) p = buffer.find(";NS");
  if (p != std::string::npos && buffer.size() == p + 3) {
    buffer.resize(p);
    door_state.line_count = LINE_COUNT_NON_STOP;
  }
}

// Takes the first word off the text and removes it together with one separator: "R;5 A" returns
// "R" and leaves "5 A". Only blanks are skipped at the start, so ";X" returns an empty word and
// leaves "X".
std::string next_word(std::string& text) {
  size_t start = text.find_first_not_of(' ');
  if (start == std::string::npos) {
    text.clear();
    return "";
  }
  text.erase(0, start);
  size_t end = text.find_first_of(" ;,");
  std::string word = text.substr(0, end);
  if (end == std::string::npos) {
    text.clear();
  } else {
    text.erase(0, end + 1);
  }
  return cut(word, 128);
}

void next_command_word() { door_state.command_word = next_word(door_state.input_buffer); }

char first_of_command_word() {
  return door_state.command_word.empty() ? '\0' : door_state.command_word[0];
}

void prompt(std::string_view question, std::string_view hint) {
  display_yellow(question);
  display_space();
  display_green(hint);
}

void prompt_input(std::string_view question, std::string_view hint) {
  do {
    prompt(question, hint);
    // edit_line sets line_count to 1 at its start, so a count in the aborted range here arose
    // since then, and the question is asked again.
    input_line();
  } while (door_state.line_count >= LINE_COUNT_ABORTED && !door_state.logged_off);
}

void prompt_or_none(std::string_view question, std::string_view hint) {
  prompt_input(question, std::string(hint) + "(Enter)=none? ");
}

// ---- paging and display files

bool more_prompt() {
  watch(WatchPoint::page);
  if (door_state.logged_off || door_state.line_count >= LINE_COUNT_ABORTED) return true;
  const char code = door_state.start_code;
  if (code == 'g' || code == 'k' || code == 'e') return false;

  // The prompt and flag_files both read into the shared input buffer, so the commands the caller
  // had stacked there are put aside and restored at the end.
  const std::string saved_input = door_state.input_buffer;
  const std::string saved_word = cut(door_state.command_word, 128);
  bool stop = false;
  const int page_length = door_state.users.page_length;
  if (page_length > 10 && door_state.line_count > page_length) {
    for (;;) {
      watch(WatchPoint::page_prompt);
      prompt("More:", "(Enter) or (Y)es, (N)o, (NS)non-stop? ");
      // The width 56 covers the 44 characters of the prompt, so the whole question is erased with
      // its answer.
      input_line(56);
      door_state.line_count = 1;
      next_command_word();
      const std::string& word = door_state.command_word;
      char first = word.empty() ? '\0' : word[0];
      char second = word.size() > 1 ? word[1] : '\0';
      if (first == 'N' || door_state.logged_off) {
        // A bare "NS" is recognised here, since input_line leaves it in the buffer.
        if (second == 'S') {
          door_state.line_count = LINE_COUNT_NON_STOP;
        } else {
          stop = true;
          door_state.line_count = LINE_COUNT_ABORTED;
        }
        break;
      }
      if (word.empty() || first == 'Y') break;
      // For "F A.TXT" the word "F" has been taken off, and flag_files finds "A.TXT" in the buffer.
      if (first == 'F') flag_files();
    }
  }
  door_state.input_buffer = saved_input;
  door_state.command_word = saved_word;
  return stop;
}

void display_file(std::string_view name, int mode) {
  // Mode 2 is the end of the call: the caller is already logged off, so the page
  // check would answer stop at once and the file would never be shown. It is
  // shown whole instead (there is nobody to answer a More prompt).
  const bool paged = mode != 2;
  if (paged && more_prompt()) return;
  std::string file_name = cut(name, 45);
  // The graphics version (name + "G") when it is there, else the plain file.
  int16_t handle = -1;
  if (door_state.graphics) handle = open_handle_once(file_name + "G", DOS_ACCESS_READ);
  if (handle < 0) handle = open_handle(file_name, DOS_ACCESS_READ);
  if (handle < 0) return;

  default_color();
  std::string line;
  auto flush = [&]() {
    // Macros are expanded before the test for a clear-screen code, so the test sees the text as it
    // will be shown.
    expand_macros(line);
    if (line.compare(0, 4, "\x1b[2J") == 0) {
      full_window();
      door_state.status_line_shown = false;
      door_state.line_count = 0;
    }
    display(line);
    line.clear();
  };

  uint8_t block[256];
  bool done = false;
  while (!done) {
    int32_t got = read_handle(handle, block, sizeof block);
    // End of file and a read error end alike: the unfinished last line is still shown.
    if (got <= 0) {
      flush();
      break;
    }
    for (int32_t i = 0; i < got && !done; ++i) {
      // The file may carry its own colour codes, which current_color does not follow. Clearing it
      // makes the next ansi_color send its code again.
      door_state.current_color.clear();
      uint8_t c = block[i];
      // CR alone ends a line; the LF after it is ignored.
      if (c == 10) continue;
      if (c == 13) {
        // In mode 2 a line ended by CR is shown without macro expansion, and a leading semicolon
        // becomes a blank.
        if (mode == 2) {
          if (!line.empty() && line[0] == ';') line[0] = ' ';
          display_line(line);
        } else {
          flush();
          newline();
        }
        line.clear();
        if (paged && more_prompt()) done = true;
      } else if (c == 26) {
        flush();
        done = true;
      } else {
        line += char(c);
        // Long lines go out in parts of 90 characters, without a line end between them.
        if (line.size() >= 90) flush();
      }
    }
  }
  close_handle(handle);
  watch(WatchPoint::file_shown);
}

void expand_macros(std::string& text) {
  if (text.find('$') == std::string::npos) return;
  const DoorState& s = door_state;
  replace_text(text, "$B$", s.pcboard_sys.dte_speed.text());
  // The port index counts from 0 and the macro from 1: index 0 gives "1".
  replace_text(text, "$N$", std::string(1, char(s.port_index + '1')));
  replace_text(text, "$R$", s.result_file_name);
  replace_text(text, "$@$", "@" + s.system_directory + "\\$DOOR.NAM");
  replace_text(text, "$FIRST$", s.first_name);
  replace_text(text, "$SCRATCH$", s.scratch_file_name);
  replace_text(text, "$MAIL$", s.mail_file_name);
  replace_text(text, "$SYSOP$", s.pcboard_dat.sysop_name);
}

void flag_files() {
  std::string& list = door_state.flagged_files;
  if (door_state.input_buffer.empty()) {
    if (!list.empty()) display_line("Flagged files: " + list);
    prompt_or_none("Filename(s) to flag:", "(U)nflag, ");
  }
  if (door_state.input_buffer.empty()) return;
  if (door_state.input_buffer == "U") {
    list.clear();
  } else {
    if (!list.empty()) list += ' ';
    list += door_state.input_buffer;
    if (list.size() > 255) list.resize(255);
  }
  // Emptied so that the names are not read again as the next command.
  door_state.input_buffer.clear();
}

// ---- the keyboard input file

bool open_input_file(const std::string& name) {
  assign_handle_text(input_file, name);
  door_state.input_file_active = text_reset(input_file) == 0;
  return door_state.input_file_active;
}

void close_input_file() {
  if (!door_state.input_file_active) return;
  door_state.input_file_active = false;
  text_close(input_file);
}

int input_file_next_char() {
  if (!door_state.input_file_active) return -1;
  int c = text_read_char(input_file);
  if (c < 0) {
    // The file closes itself at its end, after which close_input_file does nothing.
    text_close(input_file);
    door_state.input_file_active = false;
  }
  return c;
}

// ---- caller log and printer

void caller_log(std::string_view text, bool echo) {
  // The six blanks take the first columns of the record, so 56 characters of the text fit into its
  // 62.
  caller_log_raw("      " + cut(text, 128), echo);
}

void caller_log_raw(std::string_view text_in, bool echo) {
  const std::string text = cut(text_in, 128);
  if (echo) {
    if (!more_prompt()) display(white_code());
    // The echo leaves out the six-column prefix; a text of six characters or fewer shows as an
    // empty line.
    display_line(text.size() > 6 ? std::string_view(text).substr(6, 64) : std::string_view());
  }
  if (door_state.pcboard_sys.printer_flag.on()) print_copy("    " + text + "\r\n");

  const std::string path = cut(door_state.caller_log_name, 64);
  // A path this short means no log file; the echo and the printer copy have been made by then.
  if (path.size() < 3) return;
  int16_t handle;
  if (file_found(path)) {
    handle = open_handle(path, DOS_ACCESS_READ_WRITE);
    if (handle < 0) return;
    seek_for_append(handle);
  } else {
    handle = create_handle(path);
    if (handle < 0) return;
  }
  uint8_t bytes[CALLER_LOG_RECORD_SIZE];
  encode_record(make_caller_log_record(text), bytes);
  write_handle(handle, bytes, sizeof bytes);
  // The log is opened and closed for each record, so no handle is held between calls.
  close_handle(handle);
}

void print_copy(std::string_view text) {
  int16_t handle = open_handle("LPT" + door_state.pcboard_dat.printer_number, DOS_ACCESS_WRITE);
  if (handle < 0) return;
  std::string plain;
  // Colour codes are taken out for the printer: ESC [1;33mHi prints as "Hi". After ESC [ the scan
  // stops at the first byte from "A" up, and the loop's own step drops that final letter.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\x1b') {
      plain += text[i];
      continue;
    }
    ++i;  // the ESC; the loop's step skips the character after it
    if (i < text.size() && text[i] == '[') {
      ++i;
      while (i < text.size() && uint8_t(text[i]) < 'A') ++i;
    }
  }
  if (!plain.empty()) write_handle(handle, plain.data(), uint16_t(plain.size()));
  close_handle(handle);
}

// ---- the debug trace

void open_trace_file() {
  // An existing trace is continued, a missing one created.
  const bool found = file_found(door_state.trace_file_name);
  assign_handle_text(trace_file, door_state.trace_file_name);
  int16_t result;
  if (found) {
    result = text_append(trace_file);
  } else {
    result = text_rewrite(trace_file);
  }
  if (result != 0) {
    // Cleared before the error is raised, so that display no longer calls write_trace.
    door_state.debug_trace = false;
    // A positive result is itself the error code; otherwise the last DOS error is used, or 5 when
    // that is 0.
    run_error(result > 0 ? uint16_t(result) : (last_dos_error ? last_dos_error : 5));
  }
  door_state.debug_trace = true;
}

void close_trace_file() {
  if (!door_state.debug_trace) return;
  door_state.debug_trace = false;
  text_close(trace_file);
}

void write_trace(std::string_view text) {
  // Text is dropped unless the file is open for output.
  if (trace_file.mode == TextMode::output) text_write(trace_file, text);
}
