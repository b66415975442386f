// Shared fixture of the door core's tests.
#include "door_test_support.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "door/conference_table.h"
#include "door/door_core.h"
#include "door/node_config.h"
#include "door/user_settings.h"
#include "pc/bios.h"
#include "pc/dos.h"
#include "runtime/caller_io.h"
#include "runtime/door_state.h"
#include "runtime/pcboard_records.h"

// Gives each test a fresh directory under /tmp as the DOS current directory and puts the door's
// global state into a known start. The host file helpers let a test plant input files and look at
// what the door left behind. Shown text is read back from trace.out, and output() starts that file
// anew, so a test sees only what came since its last call. A derived fixture must run SetUp()
// before it writes files.
std::string read_host_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_host_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

bool host_file_exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool in_order(const std::string& text, std::initializer_list<std::string> parts) {
  size_t at = 0;
  for (const std::string& p : parts) {
    size_t found = text.find(p, at);
    if (found == std::string::npos) return false;
    // The search goes on behind the match, so parts cannot overlap and a part listed twice must
    // occur twice.
    at = found + p.size();
  }
  return true;
}

namespace {

void remove_tree(const std::string& path) {
  DIR* d = opendir(path.c_str());
  if (d != nullptr) {
    while (dirent* e = readdir(d)) {
      // Following these two entries would recurse into the same directory again or climb out of
      // it.
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      remove_tree(path + "/" + e->d_name);
    }
    closedir(d);
    // rmdir removes only an empty directory, so the entries have to go first.
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

}  // namespace

void DoorDirectory::SetUp() {
  char pattern[] = "/tmp/door_test_XXXXXX";
  // mkdtemp writes the final name into the array, which is why the pattern is not a pointer to a
  // literal.
  ASSERT_NE(mkdtemp(pattern), nullptr);
  dir_ = pattern;
  ASSERT_EQ(dos_chdir(dir_.c_str()), DOS_OK);
  uint16_t key = 0;
  while (bios_key_ready(key)) bios_read_key();  // keys a death test's parent kept
  // The reset precedes the assignments below, which would otherwise be lost.
  reset_door_state();
  door_state.local_mode = true;
  door_state.local_login = true;
  door_state.start_code = 'K';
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
  door_state.trace_file_name = "trace.out";
  door_state.debug_trace = true;
  // Opened last, once the directory, the file name and the trace flag are set.
  open_trace_file();
}

void DoorDirectory::TearDown() {
  close_trace_file();
  door_state.debug_trace = false;
  // Leaves the test directory before it is deleted.
  dos_chdir("/tmp");
  remove_tree(dir_);
}

std::string DoorDirectory::output() {
  // Closing first brings buffered text into the file before it is read.
  close_trace_file();
  std::string text = read_host_file(path("trace.out"));
  unlink(path("trace.out").c_str());
  door_state.debug_trace = true;
  open_trace_file();
  return text;
}

void DoorDirectory::set_caller_name(const std::string& name) {
  set_field_text(door_state.users.user_name, sizeof door_state.users.user_name, name);
}
