// The door's lines of the node configuration file quill<n>.cnf (lines 2 to 16):
// codename, conference list file, protocol driver and its command lines, kill
// levels, the sysop's alias and the message limit.
#pragma once
#include <cstdint>
#include <string>

enum Protocol : uint8_t { PROTOCOL_X = 0, PROTOCOL_Y = 1, PROTOCOL_Z = 2, PROTOCOL_G = 3 };
constexpr int PROTOCOL_COUNT = 4;

struct ProtocolCommand {
  std::string receive_command;  // at most 65 characters
  std::string send_command;     // at most 65 characters
};

struct NodeConfig {
  std::string codename;   // at most 255 characters, upper case
  std::string cnfn_path;  // at most 65: PCBoard's conference list display file
  std::string dsz_path;   // at most 65
  ProtocolCommand protocol_commands[PROTOCOL_COUNT];  // X, Y, Z, G
  int16_t kill_own_level = 0;
  int16_t kill_any_level = 0;
  std::string sysop_alias;  // at most 25, as written
  uint16_t max_messages = 0;
};
extern NodeConfig node_config;

constexpr size_t CODENAME_CAPACITY = 255;
constexpr size_t CONFIG_PATH_CAPACITY = 65;
constexpr size_t SYSOP_ALIAS_CAPACITY = 25;

// Fills node_config from the file named by parameter 1. A missing file or a number
// line without a number is a fatal run-time error; a file that ends early leaves
// empty texts and zero numbers.
void read_node_config();

// sysop_alias upper-cased and padded with blanks to 25, kept in place of the old
// value, as the message copies compare it; it costs nothing once done.
const std::string& normalised_sysop_alias();
