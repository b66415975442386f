// Shared fixture of the door core's tests.
#include "support/door_fixture.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "board/conference_table.h"
#include "board/node_config.h"
#include "board/run_state.h"
#include "board/user_settings.h"
#include "pc/bios.h"
#include "pc/clock.h"
#include "pc/dos.h"
#include "runtime/caller_io.h"
#include "runtime/door_state.h"
#include "runtime/pcboard_records.h"

// Gives the door's tests a known starting state and the text the caller was sent. SetUp enters a
// new directory, fills the global door state and starts the trace; output() returns what was
// traced since the previous call; TearDown restores the clock, leaves the directory and deletes
// it. The two text helpers search such output.
bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Each search starts behind the previous match, so parts cannot overlap: "ab", "ba" is not found
// in "aba". An empty list gives true.
bool in_order(const std::string& text, std::initializer_list<std::string> parts) {
  size_t at = 0;
  for (const std::string& p : parts) {
    size_t found = text.find(p, at);
    if (found == std::string::npos) return false;
    at = found + p.size();
  }
  return true;
}

namespace {

void remove_tree(const std::string& path) {
  DIR* d = opendir(path.c_str());
  if (d != nullptr) {
    while (dirent* e = readdir(d)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      remove_tree(path + "/" + e->d_name);
    }
    closedir(d);
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

}  // namespace

void DoorDirectory::SetUp() {
  ASSERT_NO_FATAL_FAILURE(enter_new_directory("/tmp/door_test_", dir_));
  drop_waiting_keys();
  // Resets door_state, so it has to come before the fields set below.
  start_local_caller();
  door_state.pcboard_sys.user_record = 2;
  door_state.pcboard_sys.node_number = 1;
  door_state.config_file_name = "quill1.cnf";
  set_caller_name("John Doe");
  door_core = DoorCore{};
  door_core.work_directory = "work1";
  conference_table = ConferenceTable{};
  node_config = NodeConfig{};
  record_index = 0;
  for (LastReadPointer& p : last_read_table) p = LastReadPointer{};
  start_trace_capture();
}

void DoorDirectory::TearDown() {
  // The clock is global to the process, so a virtual one would carry over into the next test.
  if (virtual_clock_) pc_clock_use_real();
  leave_directory();
  remove_tree(dir_);
}

std::string DoorDirectory::output() { return take_trace(dir_); }

void DoorDirectory::end_call_on_missing_key() {
  pc_clock_set_virtual(pc_clock_from_parts(2024, 3, 5, 12, 0, 0));
  virtual_clock_ = true;
  door_state.pcboard_dat.keyboard_limit = 1;
  door_state.caller_log_name = "CALLER.LOG";
}

void DoorDirectory::set_caller_name(const std::string& name) {
  door_state.users.user_name.set(name);
}
