// Fixture of the reply upload's tests: a fresh door directory as the DOS current
// directory with message bases built by the test, a caller in door_state, the
// virtual clock, and what the caller was sent captured through the debug trace.
#pragma once
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "board/conference_table.h"
#include "board/node_config.h"
#include "board/run_state.h"
#include "board/user_settings.h"
#include "common/helpers.h"
#include "common/mbf.h"
#include "pc/bios.h"
#include "pc/clock.h"
#include "pc/dos.h"
#include "records/message_base_records.h"
#include "runtime/caller_io.h"
#include "runtime/door_state.h"
#include "runtime/pcboard_records.h"
#include "support/door_capture.h"

using Block = std::vector<uint8_t>;

// One message of a base the test writes.
struct BaseMessage {
  std::string to;
  std::string from;
  int text_blocks = 1;
  bool killed = false;
};

// One reply of a reply file.
struct Reply {
  std::string from;
  std::string to = "ALL";
  int text_blocks = 1;
  std::string blocks_field = "";  // "" : the true count of blocks
  uint8_t active = 225;
  char text_letter = 'r';
  std::string subject = "";  // "" : "RE: TEST <n>", n its place in the file (1, 2, ...)
};

inline void put_text(Block& b, size_t offset, size_t width, const std::string& text) {
  for (size_t i = 0; i < width; ++i) b[offset + i] = i < text.size() ? uint8_t(text[i]) : ' ';
}
inline std::string get_text(const Block& b, size_t offset, size_t width) {
  return std::string(reinterpret_cast<const char*>(b.data()) + offset, width);
}
inline double mbf_at(const Block& b, size_t offset) {
  return mbf_to_real(read_mbf_single(b.data() + offset));
}

class UploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(enter_new_directory("/tmp/upload_test_", dir_));
    drop_waiting_keys();
    pc_clock_set_virtual(pc_clock_from_parts(1991, 6, 14, 10, 30, 0));
    start_local_caller();
    door_state.pcboard_sys.user_record = 2;
    door_state.pcboard_sys.node_number = 1;
    door_state.caller_log_name = "CALLER.LOG";
    door_state.users.user_name.set("JOHN DOE");
    door_state.users.security = 50;
    door_core = DoorCore{};
    door_core.node_number = 1;
    door_core.work_directory = "work1";
    mkdir(path("work1").c_str(), 0755);
    mkdir(path("BASES").c_str(), 0755);
    conference_table = ConferenceTable{};
    node_config = NodeConfig{};
    node_config.codename = "MYBBS";
    node_config.kill_own_level = 20;
    node_config.kill_any_level = 100;
    node_config.sysop_alias = "Quill Sysop";
    record_index = 0;
    for (LastReadPointer& p : last_read_table) p = LastReadPointer{};
    UserSettings r;
    r.name.set("JOHN DOE");
    r.transfers = 4;
    uint8_t b[USER_SETTINGS_SIZE];
    encode_record(r, b);
    write_file("quill.dat", std::string(reinterpret_cast<char*>(b), USER_SETTINGS_SIZE));
    start_trace_capture();
  }
  void TearDown() override {
    leave_directory();
    pc_clock_use_real();
    std::string command = "rm -rf '" + dir_ + "'";
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << command;
  }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  void write_file(const std::string& name, const std::string& bytes) const {
    write_host_file(path(name), bytes);
  }
  std::string read_file(const std::string& name) const { return read_host_file(path(name)); }
  bool exists(const std::string& name) const { return host_file_exists(path(name)); }
  // Everything sent to the caller since the last call.
  std::string output() { return take_trace(dir_); }
  // The caller log's record texts (64-byte records, without the blanks around them).
  std::vector<std::string> log_lines() const {
    std::string log = read_file("CALLER.LOG");
    std::vector<std::string> lines;
    for (size_t at = 0; at + 64 <= log.size(); at += 64) {
      std::string t = log.substr(at, 62);
      while (!t.empty() && t.back() == ' ') t.pop_back();
      lines.push_back(t.substr(std::min(t.find_first_not_of(' '), t.size())));
    }
    return lines;
  }

  // conf.qul's table: conference c is BASES\<name> (name "N/A" marks it unused).
  void set_conferences(const std::vector<std::string>& names) {
    conference_table.conference_count = int16_t(names.size() - 1);
    for (size_t c = 0; c < names.size(); ++c)
      conference_table.entries[c].path = names[c] == "N/A" ? "N/A" : "BASES\\" + names[c];
  }

  // Writes BASES/<name> and BASES/<name>.NDX: messages numbered from low, each a
  // header and its text blocks; the base header says high and active as given.
  void write_base(const std::string& name, int32_t low, const std::vector<BaseMessage>& messages,
                  int32_t high = -1, int32_t active = -1) {
    if (high < 0) high = low + int32_t(messages.size()) - 1;
    if (active < 0) active = int32_t(messages.size());
    std::string base, index;
    Block zero(128);
    encode_record(make_base_header(high, low, active), zero.data());
    base.append(zero.begin(), zero.end());
    for (size_t k = 0; k < messages.size(); ++k) {
      const BaseMessage& m = messages[k];
      const int32_t header_block = int32_t(base.size() / 128);
      Block h(128, ' ');
      write_mbf_single(real_to_mbf(low + int32_t(k)), h.data() + 1);
      write_mbf_single(real_to_mbf(0), h.data() + 5);
      h[9] = uint8_t(1 + m.text_blocks);
      put_text(h, 10, 8, "05-01-91");
      put_text(h, 18, 5, "09:15");
      put_text(h, 23, 25, m.to);
      put_text(h, 58, 25, m.from);
      put_text(h, 83, 25, "SUBJECT " + std::to_string(k));
      h[120] = m.killed ? 226 : 225;
      h[121] = 'N';
      base.append(h.begin(), h.end());
      for (int t = 0; t < m.text_blocks; ++t) base.append(128, char('a' + k % 26));
      uint8_t record[4];
      encode_record(m.killed ? missing_message_index() : make_message_index(header_block), record);
      index.append(reinterpret_cast<char*>(record), 4);
    }
    write_file("BASES/" + name, base);
    write_file("BASES/" + name + ".NDX", index);
  }
  Block base_block(const std::string& name, int32_t block) const {
    std::string b = read_file("BASES/" + name);
    if (size_t(block + 1) * 128 > b.size()) return Block();
    return Block(b.begin() + block * 128, b.begin() + (block + 1) * 128);
  }
  int32_t base_blocks(const std::string& name) const {
    return int32_t(read_file("BASES/" + name).size() / 128);
  }
  std::vector<double> index_values(const std::string& name) const {
    std::string x = read_file("BASES/" + name + ".NDX");
    std::vector<double> values;
    for (size_t at = 0; at + 4 <= x.size(); at += 4)
      values.push_back(
          mbf_to_real(read_mbf_single(reinterpret_cast<const uint8_t*>(x.data()) + at)));
    return values;
  }

  // The base as every reader expects it: each index record up to high_number
  // points at a header with its number, records past it are empty, the messages
  // chain from block 1 to the end of the file without a number twice, and
  // active_count counts the indexed messages. Returns high_number.
  int32_t expect_consistent(const std::string& name = "MSGS") {
    const std::string base = read_file("BASES/" + name);
    const int32_t blocks = int32_t(base.size() / 128);
    const auto block = [&](int32_t b) {
      return b >= 0 && b < blocks ? Block(base.begin() + b * 128, base.begin() + (b + 1) * 128)
                                  : Block();
    };
    const Block zero = block(0);
    const int32_t high = int32_t(mbf_at(zero, 0)), low = int32_t(mbf_at(zero, 4));
    const std::vector<double> index = index_values(name);
    int active = 0;
    for (size_t k = 0; k < index.size(); ++k) {
      if (int32_t(k) > high - low) {
        EXPECT_GE(0, index[k]) << "index record past high_number " << k;
        continue;
      }
      if (index[k] < 1) continue;
      ++active;
      const Block h = block(int32_t(index[k]) - 1);
      EXPECT_EQ(128u, h.size()) << k;
      if (h.size() == 128) {
        EXPECT_EQ(low + int32_t(k), mbf_at(h, 1)) << k;
      }
    }
    EXPECT_EQ(active, mbf_at(zero, 8));
    std::set<double> numbers;
    int32_t b = 1;
    while (b < blocks) {
      const Block h = block(b);
      EXPECT_TRUE(numbers.insert(mbf_at(h, 1)).second) << "number twice: " << mbf_at(h, 1);
      EXPECT_LE(mbf_at(h, 1), high);
      b += h[9];
    }
    EXPECT_EQ(b, blocks);
    EXPECT_EQ(high - low + 1, int32_t(numbers.size()));
    EXPECT_EQ(base.size(), size_t(blocks) * 128);
    return high;
  }

  // A reply file image: block 0 a filler, then each reply's header and text blocks.
  static std::string reply_file(const std::vector<Reply>& replies) {
    std::string file(128, '\0');
    int place = 0;
    for (const Reply& r : replies) {
      ++place;
      Block h(128, ' ');
      put_text(h, 1, 7, "1");
      put_text(h, 8, 8, "01-01-80");
      put_text(h, 16, 5, "00:00");
      put_text(h, 21, 25, r.to);
      put_text(h, 46, 25, r.from);
      put_text(h, 71, 25, r.subject.empty() ? "RE: TEST " + std::to_string(place) : r.subject);
      put_text(h, 108, 8, "17");
      put_text(h, 116, 6,
               r.blocks_field.empty() ? std::to_string(1 + r.text_blocks) : r.blocks_field);
      h[122] = r.active;
      file.append(h.begin(), h.end());
      for (int t = 0; t < r.text_blocks; ++t) file.append(128, r.text_letter);
    }
    return file;
  }

  std::string dir_;
};
