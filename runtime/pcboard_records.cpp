// The PCBOARD.DAT values written into the file's lines.
#include "runtime/pcboard_records.h"

// Overlays the door's values on whatever lines the vector already holds: set places a text on its
// numbered line, flag does the same for a boolean, and numbers become decimal text first. It
// changes only the vector and touches no file.
void encode_pcboard_dat(const PcboardDat& d, std::vector<std::string>& lines) {
  if (lines.size() < size_t(PCBOARD_DAT_LINES)) lines.resize(PCBOARD_DAT_LINES);
  auto set = [&](int line, const std::string& text) { lines[size_t(line - 1)] = text; };
  // pcboard_dat_flag takes a leading "-" or "Y" as true, so "-1" reads back as true and " 0" as
  // false.
  auto flag = [&](int line, bool on) { set(line, on ? "-1" : " 0"); };
  set(DAT_VERSION, d.version.empty() ? PCBOARD_DAT_VERSION : d.version);
  set(DAT_SYSOP_NAME, d.sysop_name);
  flag(DAT_LOCAL_GRAPHICS, d.local_graphics);
  set(DAT_USERS_PATH, d.users_path);
  set(DAT_CALLER_LOG_PATH, d.caller_log_path);
  set(DAT_END_OF_CALL_FILE, d.end_of_call_file);
  set(DAT_COM_PORT, d.com_port);
  set(DAT_OFFHOOK_COMMAND, d.offhook_command);
  flag(DAT_OFFHOOK_AFTER_CALL, d.offhook_after_call);
  flag(DAT_EIGHT_BIT_INPUT, d.eight_bit_input);
  flag(DAT_EXIT_AFTER_CALL, d.exit_after_call);
  flag(DAT_ESC_ALLOWED, d.esc_allowed);
  set(DAT_KEYBOARD_LIMIT, std::to_string(d.keyboard_limit));
  flag(DAT_NETWORK, d.network);
  set(DAT_NODE_TEXT, d.node_text);
  set(DAT_ARCHIVE_EXTENSION, d.archive_extension);
  for (int i = 0; i < DAT_KEY_MACROS; ++i) set(DAT_KEY_MACRO_1 + i, d.key_macros[i]);
  set(DAT_HIGHEST_CONFERENCE, std::to_string(d.highest_conference));
  set(DAT_COLOR_SECOND, d.default_color_second);
  set(DAT_COLOR_FIRST, d.default_color_first);
  flag(DAT_EVENT_ACTIVE, d.event_active);
  set(DAT_EVENT_TIME, d.event_time);
  set(DAT_EVENT_BUFFER, std::to_string(d.event_buffer));
  flag(DAT_EVENT_SLIDES, d.event_slides);
  set(DAT_PRINTER_NUMBER, d.printer_number);
}
