// Reading the door's lines of the node configuration file.
#include "board/node_config.h"

#include "board/door_files.h"
#include "common/helpers.h"
#include "runtime/door_state.h"

// Holds the door's settings for this node and fills them from a text file in which the order of
// the lines alone decides what a value means. read_node_config must run before the settings are
// used, and its reads must stay in file order. The sysop alias is stored as read and brought into
// its final form at the first request for it.
NodeConfig node_config;

const std::string& normalised_sysop_alias() {
  // Works on the stored field itself, so later calls find it in shape and return at once. The
  // returned reference is to that field, and another read_node_config changes what it shows.
  std::string& alias = node_config.sysop_alias;
  const bool normal = alias.size() == SYSOP_ALIAS_CAPACITY && equals_upper_case(alias, alias);
  if (!normal)
    alias = pad_right(upper_case(alias), SYSOP_ALIAS_CAPACITY).substr(0, SYSOP_ALIAS_CAPACITY);
  return alias;
}

void read_node_config() {
  // Starts from the defaults, so nothing of an earlier read remains.
  node_config = NodeConfig{};
  DoorText file;
  text_open_read(file, door_state.config_file_name);
  text_read_line(file, 0);  // line 1 is the runtime's
  NodeConfig& c = node_config;
  c.codename = text_read_line(file, CODENAME_CAPACITY);                                       // 2
  c.cnfn_path = text_read_line(file, CONFIG_PATH_CAPACITY);                                   // 3
  c.dsz_path = text_read_line(file, CONFIG_PATH_CAPACITY);                                    // 4
  c.protocol_commands[PROTOCOL_X].send_command = text_read_line(file, CONFIG_PATH_CAPACITY);  // 5
  c.protocol_commands[PROTOCOL_X].receive_command =
      text_read_line(file, CONFIG_PATH_CAPACITY);                                             // 6
  c.protocol_commands[PROTOCOL_Y].send_command = text_read_line(file, CONFIG_PATH_CAPACITY);  // 7
  c.protocol_commands[PROTOCOL_Y].receive_command =
      text_read_line(file, CONFIG_PATH_CAPACITY);                                             // 8
  c.protocol_commands[PROTOCOL_Z].send_command = text_read_line(file, CONFIG_PATH_CAPACITY);  // 9
  c.protocol_commands[PROTOCOL_Z].receive_command =
      text_read_line(file, CONFIG_PATH_CAPACITY);                                             // 10
  // Passing through uint16_t lets 32768 to 65535 wrap to negative levels: 65535 becomes -1.
  c.kill_own_level = int16_t(uint16_t(text_read_number(file)));                               // 11
  c.kill_any_level = int16_t(uint16_t(text_read_number(file)));                               // 12
  c.protocol_commands[PROTOCOL_G].send_command = text_read_line(file, CONFIG_PATH_CAPACITY);  // 13
  c.protocol_commands[PROTOCOL_G].receive_command =
      text_read_line(file, CONFIG_PATH_CAPACITY);              // 14
  c.sysop_alias = text_read_line(file, SYSOP_ALIAS_CAPACITY);  // 15
  c.max_messages = uint16_t(text_read_number(file));           // 16
  c.codename = upper_case(c.codename);
  text_close(file);
}
