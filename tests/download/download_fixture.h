// Fixture of the download tests: a fresh directory as the DOS current directory,
// a caller in door_state on the virtual clock, what the caller is sent captured
// through the debug trace, and small message bases written byte by byte.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board/message_base.h"
#include "board/node_config.h"
#include "board/packet_header.h"
#include "board/run_state.h"
#include "pc/bios.h"
#include "pc/clock.h"
#include "pc/dos.h"
#include "records/message_base_records.h"
#include "runtime/caller_io.h"
#include "runtime/door_state.h"
#include "runtime/pcboard_records.h"
#include "support/door_capture.h"

// One message of a test base.
struct TestMessage {
  int32_t number = 1;
  char status = ' ';
  std::string to = "ALL";
  std::string from = "TOM BAKER";
  std::string subject = "Hello";
  int text_blocks = 1;
  bool killed = false;
  char origin = 'N';
  int32_t reference = 0;
};

// A base's files as bytes.
struct TestBase {
  std::string base;
  std::string index;
};

inline std::string header_block(const TestMessage& m) {
  MessageHeader h{};
  h.status = m.status;
  h.number = real_to_mbf(m.number);
  h.reference = real_to_mbf(m.reference);
  h.block_count = uint8_t(m.text_blocks + 1);
  h.date.set("03-05-91");
  h.time.set("12:34");
  h.to.set(m.to);
  std::memset(h.kept_48, 'x', sizeof h.kept_48);
  h.from.set(m.from);
  h.subject.set(m.subject);
  h.password.set("SECRET");
  h.active_flag = m.killed ? MESSAGE_KILLED : MESSAGE_ACTIVE;
  h.origin_flag = m.origin;
  std::memset(h.kept_122, 'y', sizeof h.kept_122);
  uint8_t bytes[MESSAGE_BLOCK_SIZE];
  encode_record(h, bytes);
  return std::string(reinterpret_cast<char*>(bytes), sizeof bytes);
}

// Text block i of message number n: "text n.i" padded with blanks.
inline std::string text_block(int32_t n, int i) {
  std::string t = "text " + std::to_string(n) + "." + std::to_string(i);
  t.resize(MESSAGE_BLOCK_SIZE, ' ');
  return t;
}

inline std::string index_record(int32_t value) {
  MessageIndex r{real_to_mbf(value)};
  uint8_t bytes[MESSAGE_INDEX_RECORD_SIZE];
  encode_record(r, bytes);
  return std::string(reinterpret_cast<char*>(bytes), sizeof bytes);
}

// The base of the messages in order, numbered low..high; every number from low to
// high gets an index record (-1 for numbers not present and killed messages).
inline TestBase build_base(const std::vector<TestMessage>& messages, int32_t low, int32_t high) {
  TestBase b;
  BaseHeader header = make_base_header(high, low, int32_t(messages.size()));
  uint8_t bytes[MESSAGE_BLOCK_SIZE];
  encode_record(header, bytes);
  b.base.assign(reinterpret_cast<char*>(bytes), sizeof bytes);
  std::vector<int32_t> index(size_t(high >= low ? high - low + 1 : 0), -1);
  for (const TestMessage& m : messages) {
    const int32_t block = int32_t(b.base.size() / MESSAGE_BLOCK_SIZE);
    b.base += header_block(m);
    for (int i = 0; i < m.text_blocks; ++i) b.base += text_block(m.number, i);
    if (!m.killed && m.number >= low && m.number <= high) index[size_t(m.number - low)] = block + 1;
  }
  for (int32_t v : index) b.index += index_record(v);
  return b;
}

// Public messages to ALL numbered first..last, each with (number % 3) + 1 text blocks.
inline std::vector<TestMessage> plain_messages(int32_t first, int32_t last) {
  std::vector<TestMessage> list;
  for (int32_t n = first; n <= last; ++n) {
    TestMessage m;
    m.number = n;
    m.text_blocks = int(n % 3) + 1;
    list.push_back(m);
  }
  return list;
}

// One message as found in a packet file.
struct PacketMessage {
  PacketHeader header;
  std::string header_bytes;
  std::vector<std::string> text;
};

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(enter_new_directory("/tmp/quill-download-", dir));
    pc_clock_set_virtual(pc_clock_from_parts(2026, 12, 22, 14, 0, 0));
    drop_waiting_keys();
    start_local_caller();
    door_state.program_name = "Quillpost";
    door_state.caller_log_name = "CALLER.LOG";
    set_caller("John Doe", 20);
    door_core = DoorCore{};
    node_config = NodeConfig{};
    node_config.sysop_alias = "Quill Sysop";
    start_trace_capture();
  }
  void TearDown() override {
    leave_directory();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  void set_caller(const std::string& name, uint8_t security) {
    door_state.users.user_name.set(name);
    door_state.users.security = security;
  }

  std::string host(const std::string& name) const { return dir + "/" + name; }
  void write_file(const std::string& name, const std::string& bytes) const {
    write_host_file(host(name), bytes);
  }
  std::string read_file(const std::string& name) const { return read_host_file(host(name)); }
  // Writes MSGS and MSGS.NDX.
  void write_base(const TestBase& b) {
    write_file("MSGS", b.base);
    write_file("MSGS.NDX", b.index);
  }
  // Everything sent to the caller since SetUp or the last call.
  std::string output() { return take_trace(dir); }

  // Opens MSGS at block 1 and a fresh conference file OUT, runs the method, closes both.
  template <typename Method>
  int32_t run(Method method) {
    BlockFile base;
    BlockFile out;
    block_open(base, "MSGS");
    block_seek(base, 1);
    block_create(out, "OUT");
    int32_t count = method(out, base);
    block_close(out);
    block_close(base);
    return count;
  }

  // The packet file's messages, walked by their blocks fields.
  std::vector<PacketMessage> packet(const std::string& name = "OUT") const {
    std::string bytes = read_file(name);
    std::vector<PacketMessage> list;
    size_t at = 0;
    while (at + MESSAGE_BLOCK_SIZE <= bytes.size()) {
      PacketMessage m;
      m.header_bytes = bytes.substr(at, MESSAGE_BLOCK_SIZE);
      decode_record(reinterpret_cast<const uint8_t*>(m.header_bytes.data()), m.header);
      at += MESSAGE_BLOCK_SIZE;
      int32_t blocks = m.header.blocks.value();
      for (int32_t i = 1; i < blocks && at + MESSAGE_BLOCK_SIZE <= bytes.size(); ++i) {
        m.text.push_back(bytes.substr(at, MESSAGE_BLOCK_SIZE));
        at += MESSAGE_BLOCK_SIZE;
      }
      list.push_back(m);
    }
    return list;
  }
  // The message numbers of the packet in order.
  std::vector<int32_t> numbers(const std::string& name = "OUT") const {
    std::vector<int32_t> list;
    for (const PacketMessage& m : packet(name)) list.push_back(m.header.number.value());
    return list;
  }

  std::string dir;
};

inline std::vector<int32_t> range(int32_t first, int32_t last) {
  std::vector<int32_t> list;
  for (int32_t n = first; n <= last; ++n) list.push_back(n);
  return list;
}
