// The download tests' board: message bases with their indexes in the door
// directory, a conference table over them, the caller's quill.dat record, the
// node configuration, and the virtual clock so that a missing key ends the call.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "board/conference_table.h"
#include "board/node_config.h"
#include "board/run_state.h"
#include "board/user_settings.h"
#include "common/mbf.h"
#include "pc/bios.h"
#include "pc/clock.h"
#include "records/message_base_records.h"
#include "runtime/door_state.h"
#include "support/door_fixture.h"

// A base of public messages numbered low to high, each with one text block.
inline std::string base_bytes(int32_t low, int32_t high) {
  // Block 0 holds the base header, so a base of n messages takes 1 + 2n blocks: messages 11 to 20
  // make 21.
  std::string bytes(MESSAGE_BLOCK_SIZE, '\0');
  encode_record(make_base_header(high, low, high - low + 1),
                reinterpret_cast<uint8_t*>(bytes.data()));
  for (int32_t n = low; n <= high; ++n) {
    MessageHeader h{};
    h.status = ' ';
    h.number = real_to_mbf(n);
    h.reference = real_to_mbf(0);
    // Counts this header block and the one text block appended below. index_bytes steps by the
    // same 2, so the two must change together.
    h.block_count = 2;
    h.date.set("06-14-91");
    h.time.set("10:00");
    h.to.set("ALL");
    std::memset(h.kept_48, ' ', sizeof h.kept_48);
    h.from.set("SOMEONE");
    h.subject.set("MESSAGE " + std::to_string(n));
    h.password.set("");
    h.active_flag = MESSAGE_ACTIVE;
    h.origin_flag = 'N';
    std::string block(MESSAGE_BLOCK_SIZE, ' ');
    encode_record(h, reinterpret_cast<uint8_t*>(block.data()));
    bytes += block;
    // The filler letter follows the message number, 11 giving 'l', so a text can be traced to its
    // message. Letters repeat after 26: 1 and 27 look alike.
    bytes += std::string(MESSAGE_BLOCK_SIZE, char('a' + n % 26));
  }
  return bytes;
}

inline std::string index_bytes(int32_t low, int32_t high) {
  std::string bytes;
  for (int32_t n = low; n <= high; ++n) {
    uint8_t record[MESSAGE_INDEX_RECORD_SIZE];
    // The value is the zero-based block where base_bytes put the message's header. In a base
    // starting at 11, message 13 gives 1 + 2 * 2 = 5.
    encode_record(make_message_index(1 + 2 * (n - low)), record);
    bytes.append(reinterpret_cast<char*>(record), sizeof record);
  }
  return bytes;
}

inline std::string settings_bytes(const UserSettings& record) {
  uint8_t bytes[USER_SETTINGS_SIZE];
  encode_record(record, bytes);
  return std::string(reinterpret_cast<char*>(bytes), sizeof bytes);
}

inline std::vector<SelectionEntry> read_entries(const std::string& bytes) {
  std::vector<SelectionEntry> entries;
  // Bytes left at the end that do not fill a whole entry are ignored.
  for (size_t at = 0; at + SELECTION_ENTRY_SIZE <= bytes.size(); at += SELECTION_ENTRY_SIZE) {
    uint8_t record[SELECTION_ENTRY_SIZE];
    std::memcpy(record, bytes.data() + at, SELECTION_ENTRY_SIZE);
    entries.push_back(decode_record<SelectionEntry>(record));
  }
  return entries;
}

inline size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  // The search resumes one character after the last match, so overlapping matches count too: "aa"
  // is found twice in "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class PacketBoard : public DoorDirectory {
 protected:
  void SetUp() override {
    // Cleared before the door directory is set up, so that a value in the developer's own
    // environment does not reach the tests.
    unsetenv("QUILL_DRIVE_C");
    DoorDirectory::SetUp();
    // Noon is also the logon minute set below (12 * 60), so no time is used up yet and the whole
    // allowance is left.
    pc_clock_set_virtual(pc_clock_from_parts(1991, 6, 14, 12, 0, 0));
    door_state.pcboard_dat.keyboard_limit = 1;
    door_state.caller_log_name = "CALLER.LOG";
    door_state.pcboard_sys.logon_minute = 12 * 60;
    door_state.pcboard_sys.time_allowed = 60;
    mkdir(path("work1").c_str(), 0755);
    door_core.node_number = 1;
    door_core.work_directory = "work1";
    node_config.codename = "TEST";
    node_config.max_messages = 500;
    node_config.cnfn_path = "CNFN";
    // Conferences 0 to 5 and 40: 2 is not offered, 4 is one the caller is not
    // registered in; the bases hold messages 11 to 20 (conference 5: 1 to 30).
    conference_table.conference_count = 40;
    // Entries 0 to 40 inclusive are marked first; those the next loop does not name, such as 2,
    // keep "N/A".
    for (int c = 0; c <= 40; ++c) conference_table.entries[c].path = "N/A";
    for (int c : {0, 1, 3, 4, 5, 40}) {
      const std::string name = "BASE" + std::to_string(c);
      conference_table.entries[c].path = name;
      write_base(name, c == 5 ? 1 : 11, c == 5 ? 30 : 20);
    }
    door_core.registered_conferences[1] = true;
    door_core.registered_conferences[3] = true;
    door_core.registered_conferences[5] = true;
    UserSettings record;
    record.name.set("JOHN DOE");
    write_host_file(path("quill.dat"), settings_bytes(record));
    // quill.dat holds one record, so the caller's is at index 0, which is also where
    // stored_settings reads.
    record_index = 0;
  }
  void TearDown() override {
    // The clock outlives the test object, so it is put back before the next test can inherit the
    // virtual time.
    pc_clock_use_real();
    DoorDirectory::TearDown();
  }
  // Base and index are written from the same range, which keeps each index record pointing at a
  // real header.
  void write_base(const std::string& name, int32_t low, int32_t high) {
    write_host_file(path(name), base_bytes(low, high));
    write_host_file(path(name + ".NDX"), index_bytes(low, high));
  }
  UserSettings stored_settings() {
    const std::string bytes = read_host_file(path("quill.dat"));
    uint8_t record[USER_SETTINGS_SIZE] = {};
    // A file shorter than one record is decoded as zero bytes, not read past its end.
    if (bytes.size() >= USER_SETTINGS_SIZE) std::memcpy(record, bytes.data(), USER_SETTINGS_SIZE);
    return decode_record<UserSettings>(record);
  }
};
