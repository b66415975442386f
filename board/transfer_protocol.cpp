// The protocol question and the protocol driver's command lines, and the copy of a
// packet at the local console, shared by the mail download and the reply upload
// (see transfer_protocol.h).
#include "board/transfer_protocol.h"

#include "board/door_files.h"
#include "board/node_config.h"
#include "board/run_state.h"
#include "common/helpers.h"
#include "common/run_error.h"
#include "pc/dos.h"
#include "platform/bios_screen.h"
#include "platform/dos_services.h"
#include "runtime/caller_io.h"
#include "runtime/door_state.h"

namespace {

constexpr uint16_t COPY_PIECE = 1024;

}  // namespace

// The packet and the caller's copy of it: a file that cannot be opened or created
// is named on the local screen by the DOS error report, then it is the fatal
// run-time error with the DOS error code.
int16_t open_named_file(std::string_view name) {
  return record_open_with_retries_or_die(name, SHARED_READ_WRITE);
}

int16_t create_named_file(std::string_view name) { return record_create_or_die(name); }

char choose_protocol() {
  auto is_protocol = [](char c) {
    const char u = char(upper_case(std::string(1, c))[0]);
    return u == 'G' || u == 'X' || u == 'Y' || u == 'Z';
  };
  char letter = '*';
  while (!door_state.input_buffer.empty()) {
    next_command_word();
    if (door_state.command_word.empty()) continue;
    const char c = upper_case(door_state.command_word.substr(0, 1))[0];
    if (is_protocol(c)) letter = c;
  }
  newline();
  if (!door_core.expert_mode && !is_protocol(letter)) {
    display(white_code());
    display_line("Protocols available :");
    newline();
    display_line("     (X)modem");
    display_line("     (Y)modem");
    display_line("     (G)-Ymodem");
    display_line("     (Z)modem");
    newline();
  }
  if (!is_protocol(letter)) letter = 'A';
  while (!door_state.logged_off && !is_protocol(letter)) {
    display(yellow_code());
    display("Which Protocol would you like ? (X, Y, G, or Z) -> ");
    letter = char(get_key());
    display_line(std::string(1, letter));
  }
  return letter;
}

void copy_file(std::string_view source, std::string_view destination) {
  const int16_t from = open_named_file(source);
  const int16_t to = create_named_file(destination);
  uint8_t piece[COPY_PIECE];
  for (;;) {
    const uint16_t got = read_some_bytes(from, piece, COPY_PIECE);
    if (got == 0) break;
    // A short write (a full disk) is a fatal run-time error, never a good copy.
    write_record_bytes(to, piece, got);
  }
  close_record_file(from);
  close_record_file(to);
}

std::string directory_part(std::string_view name) {
  const size_t cut = name.find_last_of("\\:");
  return cut == std::string_view::npos ? std::string() : std::string(name.substr(0, cut + 1));
}

bool directory_found(std::string_view directory) {
  std::string pattern(directory);
  if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != ':') pattern += '\\';
  pattern += "*.*";
  DosFindData found;
  const uint16_t code = dos_find_first(pattern.c_str(), 0, found);
  dos_find_close(found);
  return code == DOS_OK || code == DOS_NO_MORE_FILES || code == DOS_FILE_NOT_FOUND;
}

bool run_protocol_driver(std::string_view tail, uint8_t& exit_code) {
  const std::string& driver = node_config.dsz_path;
  const uint16_t code = dos_exec(driver.c_str(), std::string(tail).c_str(), exit_code);
  if (code == DOS_OK) return true;
  const bool missing =
      code == DOS_FILE_NOT_FOUND || code == DOS_PATH_NOT_FOUND || code == DOS_INVALID_DRIVE;
  const std::string text = missing ? "Protocol driver not found: " + driver
                                   : "Protocol driver cannot be started: " + driver +
                                         " (DOS error " + number_text(code) + ")";
  // The sysop's business: the caller sees only that the transfer failed.
  screen_line(text);
  caller_log(text, false);
  return false;
}

// The DSZ command line's index for a protocol letter; -1 for none of them.
int protocol_index(char letter) {
  switch (upper_case(std::string(1, letter))[0]) {
    case 'X':
      return PROTOCOL_X;
    case 'Y':
      return PROTOCOL_Y;
    case 'Z':
      return PROTOCOL_Z;
    case 'G':
      return PROTOCOL_G;
    default:
      return -1;
  }
}
