// PCBoard's interface files at run time: PCBOARD.SYS, PCBOARD.DAT and the USERS
// record in and out of door_state, the derived names and the date change.
#include "runtime/pcboard_files.h"

#include <cstring>

#include "common/helpers.h"
#include "pc/dos.h"
#include "platform/bios_screen.h"
#include "platform/dos_services.h"
#include "platform/run_tools.h"
#include "runtime/door_state.h"
#include "runtime/fatal_exit.h"
#include "runtime/pcboard_records.h"
#include "runtime/serial_port.h"

namespace {

// Moves PCBoard's records between disk and door_state, opening and closing the file on each call.
// The readers depend on one another: read_pcboard_dat uses the login kind and graphics mode set by
// read_pcboard_sys, and load_caller_record needs the USERS path from the first and the record
// number from the second. derive_file_names then draws on both PCBOARD.DAT and the USERS record. A
// reader that cannot get its data ends the program, while a writer that cannot open its file
// returns silently.
constexpr char end_of_data_line[] = "\x1A";
constexpr uint16_t PCBOARD_DAT_BUFFER = 20480;
constexpr size_t PCBOARD_DAT_TEXT_CAPACITY = 254;

// PCBOARD.DAT read through a 20480-byte buffer from DOS memory, line by line.
// Lines end with CR LF (or a lone CR or LF); a Ctrl-Z ends the data; past the
// end every line is the one character Ctrl-Z.
struct DatReader {
  int16_t handle = -1;
  DosMemory buffer;
  uint16_t position = 0;
  uint16_t end = 0;
  bool at_end = false;

  int next_byte() {
    if (at_end) return -1;
    if (position >= end) {
      int32_t got = read_handle(handle, buffer.bytes, PCBOARD_DAT_BUFFER);
      if (got <= 0) {
        at_end = true;
        return -1;
      }
      end = uint16_t(got);
      position = 0;
    }
    uint8_t c = buffer.bytes[position++];
    // Setting at_end here keeps bytes stored after the Ctrl-Z from ever being delivered, even
    // though they are already in the buffer.
    if (c == 26) {
      at_end = true;
      return -1;
    }
    return c;
  }

  // Valid only straight after next_byte has returned a byte: a refill resets position to 0 and
  // then advances it, so there is always one byte to step back over.
  void unread() { --position; }

  std::string physical_line() {
    int c = next_byte();
    if (c < 0) return end_of_data_line;
    std::string line;
    while (c >= 0 && c != 13 && c != 10) {
      // Characters past 255 are dropped but still consumed, so the next call starts at the next
      // line and not in the middle of this one.
      if (line.size() < 255) line += char(c);
      c = next_byte();
    }
    // After a lone CR the byte that follows belongs to the next line and is put back: "A", CR, "B"
    // gives "A" and then "B".
    if (c == 13) {
      int after = next_byte();
      if (after >= 0 && after != 10) unread();
    }
    return line;
  }

  std::string value_read() { return physical_line(); }

  // Lines starting with '#' are passed over. The loop ends even at the end of the data, because
  // the Ctrl-Z line does not start with '#'.
  std::string skip_read() {
    std::string line = physical_line();
    while (!line.empty() && line[0] == '#') line = physical_line();
    return line;
  }
};

}  // namespace

// "-1" and "Y" are true; "0", a lower-case "y", an empty line and the end-of-data line are false.
bool pcboard_dat_flag(std::string_view line) {
  return !line.empty() && (line[0] == '-' || line[0] == 'Y');
}

// Nine digits at most, so the largest value, 999999999, fits in 32 bits.
int32_t pcboard_dat_number(std::string_view line) { return digits_value(line.substr(0, 9)); }

void read_pcboard_sys() {
  int16_t handle = open_handle(door_state.pcboard_sys_name, DOS_ACCESS_READ);
  if (handle < 0) cannot_open();
  uint8_t bytes[PCBOARD_SYS_SIZE];
  int32_t got = read_handle(handle, bytes, sizeof bytes);
  close_handle(handle);
  PcboardSys& sys = door_state.pcboard_sys;
  // A file shorter than the record describes no caller.
  if (got == int32_t(PCBOARD_SYS_SIZE)) decode_record(bytes, sys);
  // The size test comes first, so the record is examined only after it has been decoded.
  if (got != int32_t(PCBOARD_SYS_SIZE) || pcboard_sys_no_caller(sys)) {
    screen_line("User not logged in or Invalid PCBOARD.SYS!");
    char code = door_state.start_code;
    if (code == '-' || code == 'N' || code == 'R') delete_file(door_state.door_bat_name);
    delay(2000);
    dos_exit(0);
  }
  door_state.local_login = sys.connect_speed.chars[0] == 'L';
  door_state.connect_speed_text = cut(sys.connect_speed.trimmed(), CONNECT_SPEED_CAPACITY);
  door_state.graphics = sys.graphics_mode == 'Y';
  door_state.first_name = cut(sys.first_name.trimmed(), FIRST_NAME_CAPACITY);
}

void read_pcboard_dat() {
  const std::string name = make_path(door_state.system_directory, "PCBOARD.DAT");
  DatReader in;
  in.handle = open_handle(name, DOS_ACCESS_READ);
  if (in.handle < 0) cannot_open();
  in.buffer = get_dos_memory(PCBOARD_DAT_BUFFER);

  PcboardDat& dat = door_state.pcboard_dat;
  int line_number = 0;
  // Reads past lines up to the one before `line`, then returns `line` with the read given.
  auto value_at = [&](int line, bool skip) {
    while (line_number < line - 1) {
      in.skip_read();
      ++line_number;
    }
    ++line_number;
    return cut(skip ? in.skip_read() : in.value_read(), PCBOARD_DAT_TEXT_CAPACITY);
  };
  auto text_at = [&](int line) { return value_at(line, false); };
  auto flag_at = [&](int line) { return pcboard_dat_flag(value_at(line, false)); };
  auto number_at = [&](int line) { return pcboard_dat_number(value_at(line, false)); };

  dat.version = value_at(DAT_VERSION, true);
  // A different version only warns and pauses; reading continues with the same line positions.
  if (dat.version != PCBOARD_DAT_VERSION) {
    screen_line("DOOR not tested with this version of PCBoard!");
    screen_line(std::string("Expected: ") + PCBOARD_DAT_VERSION);
    delay(2000);
  }
  dat.sysop_name = text_at(DAT_SYSOP_NAME);
  dat.local_graphics = flag_at(DAT_LOCAL_GRAPHICS);
  dat.users_path = text_at(DAT_USERS_PATH);
  dat.caller_log_path = text_at(DAT_CALLER_LOG_PATH);
  dat.end_of_call_file = text_at(DAT_END_OF_CALL_FILE);
  dat.com_port = value_at(DAT_COM_PORT, true);
  dat.offhook_command = text_at(DAT_OFFHOOK_COMMAND);
  dat.offhook_after_call = flag_at(DAT_OFFHOOK_AFTER_CALL);
  dat.eight_bit_input = flag_at(DAT_EIGHT_BIT_INPUT);
  dat.exit_after_call = flag_at(DAT_EXIT_AFTER_CALL);
  dat.esc_allowed = flag_at(DAT_ESC_ALLOWED);
  dat.keyboard_limit = number_at(DAT_KEYBOARD_LIMIT);
  dat.network = flag_at(DAT_NETWORK);
  dat.node_text = text_at(DAT_NODE_TEXT);
  dat.archive_extension = cut(text_at(DAT_ARCHIVE_EXTENSION), DAT_ARCHIVE_EXTENSION_WIDTH);
  for (int i = 0; i < DAT_KEY_MACROS; ++i) dat.key_macros[i] = text_at(DAT_KEY_MACRO_1 + i);
  dat.highest_conference = number_at(DAT_HIGHEST_CONFERENCE);
  dat.default_color_second = text_at(DAT_COLOR_SECOND);
  dat.default_color_first = text_at(DAT_COLOR_FIRST);
  dat.event_active = flag_at(DAT_EVENT_ACTIVE);
  dat.event_time = cut(value_at(DAT_EVENT_TIME, true), DAT_EVENT_TIME_WIDTH);
  dat.event_buffer = number_at(DAT_EVENT_BUFFER);
  dat.event_slides = flag_at(DAT_EVENT_SLIDES);
  dat.printer_number = text_at(DAT_PRINTER_NUMBER);

  close_handle(in.handle);
  release_dos_memory(in.buffer);

  // The fourth character selects the port: "COM2" gives '2' and so index 1. "NONE" has 'E' there,
  // and a shorter text is treated the same way.
  char port = dat.com_port.size() >= 4 ? dat.com_port[3] : 'E';
  if (port == 'E' || door_state.local_login) {
    door_state.port_index = -1;
  } else {
    door_state.port_index = int16_t(uint8_t(port) - uint8_t('1'));
  }
  // The node text becomes part of the stored path itself: "CALLER" on node "2" turns into
  // "CALLER2".
  if (dat.network) dat.caller_log_path += dat.node_text;
  door_state.caller_log_name = cut(dat.caller_log_path, 64);
  serial_state.seven_bit = door_state.pcboard_sys.graphics_mode == '7';
  // Joined into the form of the other table entries: "1" and "33" give "1;33".
  door_state.color_table[0] =
      cut(dat.default_color_first + ";" + dat.default_color_second, COLOR_CAPACITY);
}

void load_caller_record() {
  const std::string& path = door_state.pcboard_dat.users_path;
  // PCBOARD.DAT ended before its USERS line: name the file that is short.
  if (path == end_of_data_line)
    fatal_error("Error: PCBOARD.DAT has no USERS file line: " +
                make_path(door_state.system_directory, "PCBOARD.DAT"));
  int16_t handle = open_handle(path, DOS_ACCESS_READ_WRITE);
  if (handle < 0) cannot_open();
  const uint16_t record = door_state.pcboard_sys.user_record;
  uint8_t bytes[USERS_RECORD_SIZE];
  // Stays -1 when the record number is 0, so that case ends in the same error as a short read.
  int32_t got = -1;
  if (record >= 1) {
    // Record numbers start at 1: record 1 lies at offset 0, record 3 at two record sizes.
    seek_handle(handle, (int32_t(record) - 1) * int32_t(USERS_RECORD_SIZE), DOS_SEEK_FROM_START);
    got = read_handle(handle, bytes, sizeof bytes);
  }
  close_handle(handle);
  if (got != int32_t(USERS_RECORD_SIZE)) error_exit("Error reading USER record");
  decode_record(bytes, door_state.users);
  const PcboardSys& sys = door_state.pcboard_sys;
  door_state.full_name = cut(sys.full_name.trimmed(), FULL_NAME_CAPACITY);
}

// Puts the whole record back at the position load_caller_record read it from; record number 0
// writes nothing.
void save_caller_record() {
  int16_t handle = open_handle(door_state.pcboard_dat.users_path, DOS_ACCESS_READ_WRITE);
  if (handle < 0) return;
  const uint16_t record = door_state.pcboard_sys.user_record;
  if (record >= 1) {
    uint8_t bytes[USERS_RECORD_SIZE];
    encode_record(door_state.users, bytes);
    seek_handle(handle, (int32_t(record) - 1) * int32_t(USERS_RECORD_SIZE), DOS_SEEK_FROM_START);
    write_handle(handle, bytes, sizeof bytes);
  }
  close_handle(handle);
}

void write_pcboard_sys() {
  int16_t handle = open_handle(door_state.pcboard_sys_name, DOS_ACCESS_READ_WRITE);
  if (handle < 0) return;
  uint8_t bytes[PCBOARD_SYS_SIZE];
  encode_record(door_state.pcboard_sys, bytes);
  write_handle(handle, bytes, sizeof bytes);
  close_handle(handle);
}

void release_pcboard_sys() {
  // Changes the record in memory as well, so later code sees the blanked fields; copies such as
  // first_name and full_name keep their values.
  blank_after_sysop_next(door_state.pcboard_sys);
  write_pcboard_sys();
}

void derive_file_names() {
  DoorState& s = door_state;
  const PcboardDat& dat = s.pcboard_dat;
  s.pcboard_sys_name = make_path(s.system_directory, "PCBOARD.SYS");
  s.door_bat_name = make_path(s.system_directory, "$DOOR.BAT");
  s.result_file_name = make_path("", "$DOOR.RES");
  s.scratch_file_name = number_text(s.users.scratch_number) + dat.archive_extension;
  s.mail_file_name = s.scratch_file_name;
  // On a network with node text "3" this is DEBUG3.OUT, otherwise DEBUG.OUT.
  s.trace_file_name = "DEBUG" + (dat.network ? dat.node_text : std::string()) + ".OUT";
}

void roll_date() {
  UsersRecord& u = door_state.users;
  const std::string today = year_text() + month_text() + day_text();
  // The day's counters are cleared only when the date differs, so a second call on the same day
  // changes nothing. The change is in memory until save_caller_record writes it.
  if (u.last_date_on.text() != today) {
    u.last_date_on.set(today);
    u.minutes_today = 0;
    u.daily_bytes = MbfDouble{};
  }
}
