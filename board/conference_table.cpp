// The conference table conf.qul, the member lists private.<c> and the access rule.
#include "board/conference_table.h"

#include "board/door_files.h"
#include "board/run_state.h"
#include "common/helpers.h"
#include "pc/dos.h"
#include "platform/run_tools.h"
#include "runtime/caller_io.h"
#include "runtime/door_state.h"

ConferenceTable conference_table;

namespace {

constexpr const char* TABLE_FILE = "conf.qul";
constexpr const char* NOT_OFFERED = "N/A";
constexpr size_t CALLER_NAME_WIDTH = decltype(UsersRecord::user_name)::width;

std::string private_file_name(uint16_t c) { return "private." + number_text(c); }

}  // namespace

void load_conference_table() {
  conference_table = ConferenceTable{};
  DoorText file;
  text_open_read(file, TABLE_FILE);
  // Lines past conference 200 lie outside the table and are not read.
  while (!text_at_end(file) && conference_table.conference_count < MAX_CONFERENCES - 1) {
    ++conference_table.conference_count;
    ConferenceEntry& entry = conference_table.entries[conference_table.conference_count];
    entry.path = text_read_line(file, CONFERENCE_PATH_LENGTH);
    if (entry.path == NOT_OFFERED) continue;
    int16_t handle = -1;
    if (dos_open(entry.path.c_str(), SHARED_READ_WRITE, handle) == DOS_OK) {
      dos_close(handle);
    } else {
      caller_log("INVALID PATH IN CONF.QUL -> " + entry.path, true);
    }
  }
  text_close(file);
  display_line(cyan_code() + "There are " + number_text(conference_table.conference_count) +
               " conferences available.");
}

bool private_member(uint16_t c, size_t line_capacity) {
  const std::string name = upper_case(door_state.users.user_name.view());
  const std::string file_name = private_file_name(c);
  if (!file_found(file_name)) return false;
  DoorText file;
  text_open_read(file, file_name);
  bool found = false;
  while (!found && !text_at_end(file)) {
    std::string line = text_read_line(file, line_capacity);
    found = pad_right(upper_case(line), CALLER_NAME_WIDTH) == name;
  }
  text_close(file);
  return found;
}

namespace {

// The registration rule of a conference that is offered.
bool caller_registered(uint16_t c) {
  // PCBoard's own registration decides; the sysop is not exempt.
  if (c >= 1 && c < REGISTERED_CONFERENCES) return door_core.registered_conferences[c];
  // The member list's presence is a directory search, not a test open: a list
  // that is there but cannot be read stops the door instead of opening the
  // conference to everyone.
  return !file_found(private_file_name(c)) || door_core.is_sysop ||
         private_member(c, CALLER_NAME_WIDTH);
}

}  // namespace

bool conference_open_to_caller(uint16_t c) {
  return int32_t(c) <= conference_table.conference_count && c < MAX_CONFERENCES &&
         conference_table.entries[c].path != NOT_OFFERED && caller_registered(c);
}

bool check_conference_access(uint16_t c) {
  if (int32_t(c) > conference_table.conference_count) {
    display_line(red_code() + "Invalid Conference Selection!");
    newline();
    return false;
  }
  if (conference_table.entries[c].path == NOT_OFFERED) {
    newline();
    display_line(red_code() + "Sorry, conference #" + number_text(c) +
                 " is not available through Quillpost.");
    newline();
    return false;
  }
  const bool allowed = caller_registered(c);
  if (!allowed) {
    display_line(red_code() + "You are not registered in that conference!");
    newline();
  }
  return allowed;
}

std::string conference_short_name(uint16_t c) {
  std::string_view path;
  if (c < MAX_CONFERENCES) path = conference_table.entries[c].path;
  size_t slash = path.rfind('\\');
  std::string name = upper_case(slash == std::string_view::npos ? path : path.substr(slash + 1));
  if (name == "MSGS") name = "MAIN";
  return pad_right(name, 8);
}
