// The small board the reply-file and kill-file fuzz targets post into: a door
// directory of its own as the DOS current directory, a local caller, one message
// base of a few messages, and the checks every input must leave true. Header only.
#pragma once
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "board/conference_table.h"
#include "board/node_config.h"
#include "board/run_state.h"
#include "board/user_settings.h"
#include "common/mbf.h"
#include "fuzz_support.h"
#include "pc/clock.h"
#include "pc/dos.h"
#include "records/message_base_records.h"
#include "runtime/door_state.h"

namespace upload_fuzz {

// The scratch directory, the DOS current directory of the run.
inline std::string& scratch() {
  static std::string dir;
  return dir;
}

// Files of the scratch directory by their names in it.
inline std::string read_file(const std::string& name) {
  std::ifstream in(scratch() + "/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::string& name, const std::string& bytes) {
  std::ofstream(scratch() + "/" + name, std::ios::binary | std::ios::trunc) << bytes;
}

inline double mbf_at(const std::string& bytes, size_t offset) {
  return mbf_to_real(read_mbf_single(reinterpret_cast<const uint8_t*>(bytes.data()) + offset));
}

// Stops the run with a crash libFuzzer reports, naming the broken rule.
[[noreturn]] inline void broken(const char* rule) {
  fprintf(stderr, "broken: %s\n", rule);
  abort();
}

// The base MSGS: messages 1..4 to and from the caller and others, one killed.
inline void write_base() {
  std::string base(128, '\0'), index;
  uint8_t zero[128];
  encode_record(make_base_header(4, 1, 3), zero);
  base.assign(reinterpret_cast<char*>(zero), 128);
  const char* const to[] = {"ALL", "JOHN DOE", "MARY", "ALL"};
  for (int k = 0; k < 4; ++k) {
    std::string h(128, ' ');
    uint8_t number[4];
    write_mbf_single(real_to_mbf(1 + k), number);
    h.replace(1, 4, reinterpret_cast<char*>(number), 4);
    h[9] = 2;
    h.replace(10, 13, "05-01-9109:15");
    h.replace(23, std::strlen(to[k]), to[k]);
    h.replace(58, 8, "JOHN DOE");
    h[120] = char(k == 2 ? 226 : 225);
    h[121] = 'N';
    uint8_t record[4];
    encode_record(k == 2 ? missing_message_index() : make_message_index(int32_t(base.size() / 128)),
                  record);
    index.append(reinterpret_cast<char*>(record), 4);
    base += h + std::string(128, char('a' + k));
  }
  write_file("MSGS", base);
  write_file("MSGS.NDX", index);
}

// Once: the directory, the caller, the conference table and the node's settings.
inline void set_up() {
  static bool ready = false;
  if (ready) return;
  ready = true;
  scratch() = fuzz_scratch_directory();
  if (dos_chdir(scratch().c_str()) != DOS_OK) broken("scratch directory");
  mkdir((scratch() + "/work1").c_str(), 0755);
  pc_clock_set_virtual(pc_clock_from_parts(1991, 6, 14, 10, 30, 0));
  reset_door_state();
  door_state.local_mode = door_state.local_login = true;
  door_state.start_code = 'K';
  door_state.line_count = -1000;  // no page pauses
  door_state.users.user_name.set("JOHN DOE");
  door_state.users.security = 100;
  door_core = DoorCore{};
  door_core.work_directory = "work1";
  conference_table = ConferenceTable{};
  conference_table.conference_count = 0;
  conference_table.entries[0].path = "MSGS";
  node_config = NodeConfig{};
  node_config.codename = "FUZZ";
  node_config.kill_own_level = 20;
  node_config.kill_any_level = 50;
  record_index = 0;
  UserSettings r;
  r.name.set("JOHN DOE");
  uint8_t b[USER_SETTINGS_SIZE];
  encode_record(r, b);
  write_file("quill.dat", std::string(reinterpret_cast<char*>(b), USER_SETTINGS_SIZE));
}

// What every base must be after any input: unlocked; each index record up to
// high_number points at a header with its number inside the file; records past
// it are empty; the messages chain from block 1 to the end without a number
// twice; active_count counts the indexed messages (kills leave it as it was).
inline void check_base(bool counts_indexed = true) {
  const std::string base = read_file("MSGS");
  const std::string index = read_file("MSGS.NDX");
  if (base.size() % 128 != 0 || base.size() < 128) broken("whole blocks");
  if (base.compare(16, 6, "      ") != 0) broken("unlocked");
  const int32_t high = int32_t(mbf_at(base, 0)), low = int32_t(mbf_at(base, 4));
  int active = 0;
  for (size_t k = 0; k * 4 + 4 <= index.size(); ++k) {
    const double v = mbf_at(index, 4 * k);
    if (int32_t(k) > high - low) {
      if (v > 0) broken("index record past high_number");
      continue;
    }
    if (v < 1) continue;
    ++active;
    const size_t at = size_t(v - 1) * 128;
    if (at + 128 > base.size()) broken("index record beyond the base");
    if (int32_t(mbf_at(base, at + 1)) != low + int32_t(k)) broken("index record's number");
  }
  if (counts_indexed && active != int(mbf_at(base, 8))) broken("active_count");
  std::set<int32_t> numbers;
  size_t b = 1;
  while (b * 128 < base.size()) {
    const uint8_t count = uint8_t(base[b * 128 + 9]);
    if (count < 1) broken("block_count 0");
    if (!numbers.insert(int32_t(mbf_at(base, b * 128 + 1))).second) broken("a number twice");
    b += count;
  }
  if (b * 128 != base.size()) broken("messages chain to the end");
}

}  // namespace upload_fuzz
