// The PCBOARD.DAT values the door uses and their writing into the file's lines;
// PCBoard's byte records (PCBOARD.SYS, USERS, caller log) are records/pcboard_records.h.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "records/pcboard_records.h"

// The PCBOARD.DAT values the door uses, one for each line of PcboardDatLine.
struct PcboardDat {
  std::string version;
  std::string sysop_name;
  bool local_graphics = false;
  std::string users_path;
  std::string caller_log_path;  // + node_text on a network, after reading
  std::string end_of_call_file;
  std::string com_port;
  std::string offhook_command;
  bool offhook_after_call = false;
  bool eight_bit_input = false;
  bool exit_after_call = false;
  bool esc_allowed = false;
  int32_t keyboard_limit = 0;  // minutes
  bool network = false;
  std::string node_text;
  std::string archive_extension = ".ARC";
  std::string key_macros[DAT_KEY_MACROS];
  int32_t highest_conference = 0;
  std::string default_color_second;
  std::string default_color_first;
  bool event_active = false;
  std::string event_time;  // HH:MM
  int32_t event_buffer = 0;
  bool event_slides = false;
  std::string printer_number;
};

// Writes the door's values into the lines of a PCBOARD.DAT (line n is lines[n - 1]);
// the vector grows to at least PCBOARD_DAT_LINES lines, and the lines the door
// does not use keep their text. Flags are written "-1" / " 0".
void encode_pcboard_dat(const PcboardDat& dat, std::vector<std::string>& lines);
