// The main command P over the packet_format byte of the caller's quill.dat record.
#include "settings/packet_format.h"

#include <string>

#include "board/node_config.h"
#include "board/user_settings.h"
#include "runtime/caller_io.h"
#include "runtime/door_state.h"
#include "settings/settings_editor.h"

namespace {

// The words and the packet's name of a format.
std::string format_words(uint8_t format) {
  return format == PACKET_FORMAT_QWK ? "QWK packets (" + node_config.codename + ".QWK)"
                                     : "Quillpost packets (" + node_config.codename + ".ML)";
}

// The one line that says a format, e.g. "Your mail packets are QWK packets (MYBBS.QWK)."
std::string packet_format_line(uint8_t format) {
  return "Your mail packets are " + format_words(format) + ".";
}

}  // namespace

void packet_format_command() {
  const uint8_t present = caller_packet_format();
  const uint8_t other = present == PACKET_FORMAT_QWK ? PACKET_FORMAT_DOOR : PACKET_FORMAT_QWK;
  newline();
  display_line(cyan_code() + packet_format_line(present));
  newline();
  // The lock is not held while the caller is asked: the record is read and written
  // only once the answer is Y.
  char answer = '\0';
  while (!yes_or_no(answer) && !door_state.logged_off)
    answer = yes_no_key(yellow_code() + "Do you want " + format_words(other) + " instead -> ");
  if (answer != 'Y') return;
  store_packet_format(other);
  newline();
  display_line(cyan_code() + packet_format_line(other));
}
