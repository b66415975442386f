// The door's main line and its main command loop.
#include "door/door_core.h"

#include <vector>

#include "common/helpers.h"
#include "door/conference_table.h"
#include "door/later_commands.h"
#include "door/node_config.h"
#include "door/user_settings.h"
#include "pc/dos.h"
#include "platform/run_tools.h"
#include "runtime/caller_io.h"
#include "runtime/door_state.h"
#include "runtime/time_exit.h"

DoorCore door_core;

namespace {

constexpr const char* VERSION = "2.72  ";
constexpr size_t WORD_DIGITS = 25;

}  // namespace

std::string node_text() { return number_text(door_core.node_number); }

std::string node_file_name(std::string_view stem, std::string_view suffix) {
  return std::string(stem) + node_text() + std::string(suffix);
}

void door_main() {
  door_state.program_name = "Quillpost";
  door_core.is_sysop = false;
  if (!file_exists("CONF.QUL")) {
    display("\x1b[2J");
    newline();
    display_line(red_code() + "CANNOT LOCATE CONF.QUL!");
    newline();
    close_door();
  }
  door_core.node_number = door_state.pcboard_sys.node_number;
  if (door_core.node_number == 0) door_core.node_number = 1;
  door_core.work_directory = "work" + node_text();
  // A failed creation means, as a rule, that the directory is there already.
  if (dos_mkdir(door_core.work_directory.c_str()) == DOS_OK) {
    caller_log(door_core.work_directory + " directory created!", true);
  }
  unpack_conference_flags();
  main_command_loop();
  close_door();
}

void main_command_loop() {
  const std::string up_flag = node_file_name("up");
  const std::string down_flag = node_file_name("down");

  newline();
  door_core.reentry = file_exists(up_flag) || file_exists(down_flag);
  if (door_core.reentry) {
    delete_if_exists(node_file_name("sub", ".bat"));
  } else {
    empty_work_directory();
    display_line(green_code() + "The Quillpost Door program, version " + VERSION);
    newline();
  }
  if (!file_exists(up_flag) && !file_exists(down_flag)) {
    display_file("QuillWl", 1);
    if (door_state.graphics) display("\x1b[0;37;40m");
    newline();
  }
  load_conference_table();
  read_node_config();
  door_core.is_sysop = door_state.pcboard_sys.user_record == 1;
  if (door_core.is_sysop && !door_core.reentry) {
    newline();
    display(cyan_code());
    display_line("Welcome Quillpost SysOp!");
    newline();
  }
  display_line(cyan_code() + "Checking user data...");
  check_caller_record();
  if (!door_core.reentry) {
    newline();
    // Colour codes depend on the colour sent before them: build the line in order.
    std::string line = cyan_code() + "The codename for this board is ";
    line += blue_code() + node_config.codename;
    line += cyan_code() + ".";
    display_line(line);
  }

  while (!door_state.logged_off) {
    newline();
    if (file_exists(up_flag)) {
      upload_command();
      delete_if_exists(up_flag);
    }
    if (file_exists(down_flag)) {
      download_command();
      delete_if_exists(down_flag);
    }
    while (door_state.input_buffer.empty() && !door_state.logged_off) {
      if (!door_core.expert_mode) display_file("Menu", 1);
      show_time_left(true);
      display("Quillpost Door Command -> ");
      input_line();
    }
    if (door_state.logged_off) continue;
    next_command_word();
    const char command = door_state.command_word.empty() ? '\0' : door_state.command_word[0];
    switch (command) {
      case '?':
      case 'H':
        door_core.expert_mode = false;  // for this run only; the stored setting stays
        show_help();
        break;
      case 'C':
      case 'L':
        settings_editor();
        break;
      case 'D':
      case 'R':
        download_command();
        break;
      case 'G':
        door_state.logged_off = true;
        door_state.start_code = 'g';
        break;
      case 'Q':
        return;
      case 'S':
      case 'U':
        upload_command();
        break;
      case 'V':
        view_settings();
        break;
      case 'X':
        toggle_expert_mode();
        break;
      default:
        break;
    }
  }
}

void empty_work_directory() {
  // The whole list is gathered before the first deletion.
  std::vector<std::string> names;
  DosFindData found;
  const std::string pattern = door_core.work_directory + "\\*.*";
  uint8_t all = DOS_ATTR_READ_ONLY | DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM | DOS_ATTR_VOLUME |
                DOS_ATTR_DIRECTORY | DOS_ATTR_ARCHIVE;
  for (uint16_t answer = dos_find_first(pattern.c_str(), all, found); answer == DOS_OK;
       answer = dos_find_next(found)) {
    names.push_back(found.name);
  }
  dos_find_close(found);
  // Only what opens as a file goes: ".", ".." and subdirectories stay.
  for (const std::string& name : names) delete_if_exists(door_core.work_directory + "\\" + name);
}

void unpack_conference_flags() {
  for (int i = 0; i < 5; ++i) {
    for (int b = 0; b < 8; ++b) {
      door_core.registered_conferences[8 * i + b] = (door_state.users.conference_bits[i] >> b) & 1;
    }
  }
}

uint16_t word_number(std::string_view word) {
  uint32_t value = 0;
  size_t digits = 0;
  for (char c : word) {
    if (c < '0' || c > '9') continue;
    if (++digits > WORD_DIGITS) break;
    value = value * 10 + uint32_t(c - '0');
    if (value > 65535) value = 65536;  // stays above the limit from here on
  }
  return value > 65535 ? uint16_t(65535) : uint16_t(value);
}

void show_help() { display_file("DOOR.HLP", 1); }

void toggle_expert_mode() {
  door_core.expert_mode = !door_core.expert_mode;
  take_node_lock();
  UserSettings record = read_settings_record(record_index);
  record.expert_mode = door_core.expert_mode ? 1 : 0;
  write_settings_record(record_index, record);
  release_node_lock();
}
