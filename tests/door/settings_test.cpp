// quill.dat: finding or adding the caller's record (the name index only a hint, a
// new record whole or not at all, a torn end cut off), the correction of
// conferences 0 to 9 from the USERS record, recording a transfer, moving pointers
// after a download (to the highs the packet's extraction read), the stored
// choices as a selection, the expert setting, and the node lock's bounded wait in
// virtual time and its release on a failure.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstring>
#include <filesystem>

#include "board/conference_table.h"
#include "board/run_state.h"
#include "board/user_settings.h"
#include "common/mbf.h"
#include "door/door_core.h"
#include "pc/clock.h"
#include "runtime/door_state.h"
#include "support/door_fixture.h"

namespace {

// Runs the door's own functions on real files and reads the files back. A test usually writes
// quill.dat from stored_record and record_bytes, then calls check_caller_record, which finds or
// appends the record and fills the shared globals record_index, last_read_table and
// door_core.expert_mode. Calls such as record_transfer, load_saved_choices and toggle_expert_mode
// come after it, since they work for the caller it found. record_at decodes what was stored, so
// memory and file are compared separately. The lock tests at the end measure waiting on a virtual
// clock.
UserSettings stored_record(const std::string& name) {
  UserSettings r;
  std::string padded = name;
  padded.resize(25, ' ');
  r.name.set(padded);
  return r;
}

std::string record_bytes(const UserSettings& r) {
  uint8_t b[USER_SETTINGS_SIZE];
  encode_record(r, b);
  return std::string(reinterpret_cast<char*>(b), USER_SETTINGS_SIZE);
}

// Nothing here checks the length: the file must hold at least index + 1 whole records, which is
// why some tests assert the file size first and stop before this copy runs.
UserSettings record_at(const std::string& file, int index) {
  uint8_t b[USER_SETTINGS_SIZE];
  std::memcpy(b, file.data() + size_t(index) * USER_SETTINGS_SIZE, USER_SETTINGS_SIZE);
  return decode_record<UserSettings>(b);
}

// Sets PCBoard's side of a pointer, in memory. The USERS array covers conferences 0 to 39, so a
// higher number must not be passed. An MBF single holds whole numbers of up to 24 bits exactly, so
// 70000 comes back unchanged.
void set_users_pointer(int conference, double value) {
  door_state.users.last_read_messages[conference] = real_to_mbf(value);
}

}  // namespace

class SettingsFile : public DoorDirectory {
 protected:
  std::string quill_dat() { return read_host_file(path("quill.dat")); }
};

TEST_F(SettingsFile, FirstCallEverCreatesTheFileWithTheCallerAsRecordZero) {
  set_caller_name("John Doe");
  set_users_pointer(2, 123);
  set_users_pointer(9, 70000);
  set_users_pointer(12, 555);  // conferences from 10 on start at 0
  check_caller_record();

  const std::string file = quill_dat();
  ASSERT_EQ(file.size(), USER_SETTINGS_SIZE);
  UserSettings r = record_at(file, 0);
  EXPECT_EQ(r.name_length, 25);
  EXPECT_EQ(r.name.text(), "JOHN DOE                 ");
  EXPECT_EQ(r.transfers, 0);
  EXPECT_EQ(pointer_value(r.last_read[2]), 123u);
  EXPECT_EQ(r.last_read[9].low, 70000 % 65536);
  EXPECT_EQ(r.last_read[9].high, 1);
  EXPECT_EQ(pointer_value(r.last_read[12]), 0u);
  EXPECT_EQ(r.expert_mode, 0);
  EXPECT_EQ(r.packet_format, PACKET_FORMAT_DOOR);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(r.reserved[i], 0);
  EXPECT_EQ(record_index, 0);
  EXPECT_EQ(pointer_value(last_read_table[2]), 123u);
  EXPECT_FALSE(door_core.expert_mode);
  EXPECT_FALSE(host_file_exists(path("lock.qul")));

  const std::string shown = output();
  EXPECT_TRUE(contains(shown, "Welcome to the Quillpost Door!\r\n"));
  EXPECT_FALSE(contains(shown, "transfers"));
  EXPECT_FALSE(contains(shown, "Welcome Back"));
}

TEST_F(SettingsFile, ANewCallerIsAppendedAndEarlierRecordsStayByteForByte) {
  UserSettings a = stored_record("ALICE");
  a.transfers = 4;
  a.reserved[3] = 0x77;
  UserSettings b = stored_record("BOB");
  const std::string before = record_bytes(a) + record_bytes(b);
  write_host_file(path("quill.dat"), before);

  set_caller_name("Carol");
  check_caller_record();
  const std::string file = quill_dat();
  ASSERT_EQ(file.size(), 3 * USER_SETTINGS_SIZE);
  EXPECT_EQ(file.substr(0, before.size()), before);
  EXPECT_EQ(record_at(file, 2).name.text(), "CAROL                    ");
  EXPECT_EQ(record_index, 2);
}

TEST_F(SettingsFile, AKnownCallerIsFoundWhateverTheLetterCase) {
  UserSettings a = stored_record("ALICE");
  UserSettings john = stored_record("JOHN DOE");
  john.expert_mode = 1;
  john.transfers = 3;
  write_host_file(path("quill.dat"), record_bytes(a) + record_bytes(john));
  set_caller_name("john doe");
  check_caller_record();
  EXPECT_EQ(record_index, 1);
  EXPECT_TRUE(door_core.expert_mode);
  EXPECT_EQ(quill_dat().size(), 2 * USER_SETTINGS_SIZE);  // nothing added
}

TEST_F(SettingsFile, TheCallerIsFoundWhereverTheRecordLiesInALongFile) {
  // The file is searched many records at a time: the first and last records of
  // a read, and the last record of the file, are found like any other; a caller
  // who is not there is appended after them all.
  constexpr int RECORDS = 160;
  // 51 and 52, like 103 and 104, lie on either side of a multiple of 52 records, where one read
  // ends and the next begins. -1 matches no i, so that round has no John Doe and expects an append
  // at index 160. quill.idx isn't removed between rounds, so an index left by one round is stale
  // for the next and must not mislead the search.
  for (int at : {0, 51, 52, 103, 104, RECORDS - 1, -1}) {
    std::string file;
    for (int i = 0; i < RECORDS; ++i) {
      UserSettings r = stored_record(i == at ? "JOHN DOE" : "CALLER " + std::to_string(i));
      // Numbers the records so that the greeting proves which one was read: at = 51 must announce
      // 52 transfers.
      r.transfers = uint16_t(i + 1);
      file += record_bytes(r);
    }
    write_host_file(path("quill.dat"), file);
    set_caller_name("John Doe");
    check_caller_record();
    if (at >= 0) {
      EXPECT_EQ(record_index, at);
      EXPECT_EQ(quill_dat(), file) << at;  // nothing added
      EXPECT_TRUE(contains(output(), "You have made " + std::to_string(at + 1) + " transfers"))
          << at;
    } else {
      EXPECT_EQ(record_index, RECORDS);
      const std::string now = quill_dat();
      ASSERT_EQ(now.size(), size_t(RECORDS + 1) * USER_SETTINGS_SIZE);
      EXPECT_EQ(now.substr(0, file.size()), file);
      EXPECT_EQ(record_at(now, RECORDS).name.text(), "JOHN DOE                 ");
    }
  }
}

// The name index quill.idx: whatever state it is found in (missing, true, short,
// longer than quill.dat, another file's, torn, with unknown keys, not a file), the
// search finds the caller's first record, and leaves an index whose every key is
// that of its record (or 0, unknown) and which reaches at least the caller's record.
TEST_F(SettingsFile, TheNameIndexSteersTheSearchButNeverDecidesIt) {
  constexpr int RECORDS = 120;
  auto key_text = [](uint32_t key) {
    uint8_t b[SETTINGS_NAME_KEY_SIZE];
    SettingsNameKey entry;
    entry.key = key;
    encode_record(entry, b);
    return std::string(reinterpret_cast<char*>(b), sizeof b);
  };
  // Computes the index that truly belongs to a quill.dat image: key k comes from the raw bytes of
  // record k, so a position in the index equals a position in the file.
  auto keys_of = [&](const std::string& file, int count) {
    std::string keys;
    for (int k = 0; k < count; ++k) {
      keys += key_text(settings_record_key(reinterpret_cast<const uint8_t*>(file.data()) +
                                           size_t(k) * USER_SETTINGS_SIZE));
    }
    return keys;
  };
  auto board_file = [&](int caller_at, const char* others) {
    std::string file;
    for (int i = 0; i < RECORDS; ++i) {
      file += record_bytes(stored_record(i == caller_at ? "JOHN DOE" : others + std::to_string(i)));
    }
    return file;
  };
  const std::string file = board_file(70, "CALLER ");
  const std::string true_keys = keys_of(file, RECORDS);
  const std::string other_keys = keys_of(board_file(-1, "SOMEONE "), RECORDS);
  std::string unknown_at_caller = true_keys;
  // Clears just the four bytes of key 70, at offset 280, and leaves the others true. The search
  // must then look at the record itself, as an unknown key can't rule it out.
  unknown_at_caller.replace(70 * SETTINGS_NAME_KEY_SIZE, SETTINGS_NAME_KEY_SIZE, key_text(0));
  // The short index holds 40 keys, so record 70 lies past its end. The torn one has 71 * 4 + 2 =
  // 286 bytes: keys 0 to 70 whole and half of key 71. The longer one has keys for records 120 and
  // 121, which don't exist.
  struct Case {
    const char* state;
    std::string index;  // "-" for none, "/" for a directory
    int expected;
  } cases[] = {
      {"missing", "-", 70},
      {"true", true_keys, 70},
      {"short: the caller's record is after its last key", true_keys.substr(0, 40 * 4), 70},
      {"longer than quill.dat", true_keys + key_text(7) + key_text(9), 70},
      {"another file's of the same length", other_keys, 70},
      {"a torn last key", true_keys.substr(0, 71 * 4 + 2), 70},
      {"the caller's key unknown", unknown_at_caller, 70},
      {"not a file", "/", 70},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    write_host_file(path("quill.dat"), file);
    std::filesystem::remove_all(path("quill.idx"));
    if (c.index == "/") {
      std::filesystem::create_directory(path("quill.idx"));
    } else if (c.index != "-") {
      write_host_file(path("quill.idx"), c.index);
    }
    set_caller_name("John Doe");
    check_caller_record();
    EXPECT_EQ(record_index, c.expected);
    EXPECT_EQ(quill_dat(), file);  // nothing added
    if (c.index == "/") continue;
    const std::string index = read_host_file(path("quill.idx"));
    // The index must reach the caller's key, so at least 71 * 4 = 284 bytes, and may not exceed
    // the 120 keys of quill.dat, so surplus keys have to be cut off. It needn't be complete: the
    // loop accepts 0 for a record, but a nonzero key must be the true one.
    EXPECT_GE(index.size(), size_t(c.expected + 1) * SETTINGS_NAME_KEY_SIZE);
    ASSERT_LE(index.size(), true_keys.size());
    for (size_t k = 0; k + SETTINGS_NAME_KEY_SIZE <= index.size(); k += SETTINGS_NAME_KEY_SIZE) {
      const std::string key = index.substr(k, SETTINGS_NAME_KEY_SIZE);
      if (key != key_text(0)) {
        EXPECT_EQ(key, true_keys.substr(k, SETTINGS_NAME_KEY_SIZE)) << k;
      }
    }
  }

  // A new caller is appended to quill.dat and to the index alike.
  std::filesystem::remove_all(path("quill.idx"));
  write_host_file(path("quill.dat"), file);
  // The last case left a directory under this name, which had to be removed before a file could be
  // written here.
  write_host_file(path("quill.idx"), true_keys);
  set_caller_name("Carol");
  check_caller_record();
  EXPECT_EQ(record_index, RECORDS);
  const std::string grown = quill_dat();
  // Here the index must be complete, 121 keys, since it was true before the append. Comparing
  // inside EXPECT_TRUE keeps a failure from printing the binary bytes.
  EXPECT_TRUE(read_host_file(path("quill.idx")) == keys_of(grown, RECORDS + 1));
}

// An index that points wrong (two keys swapped, or the index of quill.dat before
// it was restored from an older backup, shorter or in another order): the caller
// still gets the record that bears the name, never a second one, the index is
// mended, and deleting it afterwards changes nothing.
TEST_F(SettingsFile, AWrongIndexNeverCostsACallerTheRecord) {
  auto key_text = [](uint32_t key) {
    uint8_t b[SETTINGS_NAME_KEY_SIZE];
    SettingsNameKey entry;
    entry.key = key;
    encode_record(entry, b);
    return std::string(reinterpret_cast<char*>(b), sizeof b);
  };
  auto file_of = [](const std::vector<std::string>& names) {
    std::string file;
    for (const std::string& n : names) file += record_bytes(stored_record(n));
    return file;
  };
  auto keys_of = [&](const std::vector<std::string>& names) {
    std::string keys;
    for (const std::string& n : names) {
      std::string padded = n;
      padded.resize(25, ' ');
      keys += key_text(settings_name_key(padded));
    }
    return keys;
  };
  const std::vector<std::string> now = {"ALICE", "BOB", "JOHN DOE", "CAROL", "DAVE"};
  std::string swapped = keys_of(now);  // JOHN DOE's key and BOB's change places
  swapped.replace(1 * 4, 4, keys_of({"JOHN DOE"}));
  swapped.replace(2 * 4, 4, keys_of({"BOB"}));
  struct Case {
    const char* state;
    std::vector<std::string> file;  // quill.dat as found
    std::string index;
    int expected;
  } cases[] = {
      {"two keys swapped", now, swapped, 2},
      {"quill.dat restored from an older, shorter backup", {"ALICE", "JOHN DOE"}, keys_of(now), 1},
      {"quill.dat restored from a backup in another order",
       {"JOHN DOE", "CAROL", "ALICE", "BOB", "DAVE"},
       keys_of(now),
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    const std::string file = file_of(c.file);
    write_host_file(path("quill.dat"), file);
    write_host_file(path("quill.idx"), c.index);
    set_caller_name("John Doe");
    check_caller_record();
    EXPECT_EQ(record_index, c.expected);
    EXPECT_EQ(quill_dat(), file);                                   // no second record
    EXPECT_EQ(read_host_file(path("quill.idx")), keys_of(c.file));  // mended
    // Every other caller of the file is found at its own record through the
    // mended index, and so is the caller once the index is gone.
    for (size_t k = 0; k < c.file.size(); ++k) {
      set_caller_name(c.file[k]);
      check_caller_record();
      EXPECT_EQ(record_index, int(k)) << c.file[k];
    }
    std::filesystem::remove(path("quill.idx"));
    set_caller_name("John Doe");
    check_caller_record();
    EXPECT_EQ(record_index, c.expected);
    EXPECT_EQ(quill_dat(), file);
  }
}

// A crash while a caller was added left a torn record at the end: the whole
// records stay, the piece is cut off and logged, and the door goes on.
TEST_F(SettingsFile, ATornRecordAtTheEndIsCutOffAndTheDoorGoesOn) {
  door_state.caller_log_name = "CALLER.LOG";
  UserSettings alice = stored_record("ALICE");
  alice.transfers = 5;
  const std::string whole = record_bytes(alice) + record_bytes(stored_record("JOHN DOE"));
  for (const char* caller : {"John Doe", "Carol"}) {
    SCOPED_TRACE(caller);
    std::filesystem::remove(path("CALLER.LOG"));
    write_host_file(path("quill.dat"), whole + record_bytes(stored_record("TORN")).substr(0, 367));
    set_caller_name(caller);
    check_caller_record();
    const std::string file = quill_dat();
    EXPECT_EQ(file.substr(0, whole.size()), whole);
    const bool known = std::string(caller) == "John Doe";
    ASSERT_EQ(file.size(), whole.size() + (known ? 0 : USER_SETTINGS_SIZE));
    EXPECT_EQ(record_index, known ? 1 : 2);
    if (!known) {
      EXPECT_EQ(record_at(file, 2).name.text(), "CAROL                    ");
    }
    EXPECT_TRUE(contains(read_host_file(path("CALLER.LOG")),
                         "QUILL.DAT ended in a torn record: 367 bytes cut off"));
    EXPECT_FALSE(host_file_exists(path("lock.qul")));
  }
}

TEST_F(SettingsFile, TheCallersPacketFormatComesFromTheRecord) {
  struct Case {
    int stored;  // -1: a new caller
    uint8_t expected;
  } cases[] = {
      {-1, PACKET_FORMAT_DOOR},
      {PACKET_FORMAT_DOOR, PACKET_FORMAT_DOOR},
      {PACKET_FORMAT_QWK, PACKET_FORMAT_QWK},
      {0x11, PACKET_FORMAT_DOOR},  // a byte the door never writes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    std::filesystem::remove(path("quill.dat"));
    std::filesystem::remove(path("quill.idx"));
    if (c.stored >= 0) {
      UserSettings john = stored_record("JOHN DOE");
      john.packet_format = uint8_t(c.stored);
      write_host_file(path("quill.dat"), record_bytes(john));
    }
    set_caller_name("John Doe");
    check_caller_record();
    EXPECT_EQ(caller_packet_format(), c.expected);
  }
}

TEST_F(SettingsFile, GreetingOfAKnownCallerDependsOnTransfersAndRestart) {
  struct Case {
    uint16_t transfers;
    bool reentry;
    const char* expected;
  } cases[] = {
      {0, false, "\r\nWelcome Back to the Quillpost Door!\r\n\r\n\r\n"},
      {3, false,
       "\r\nWelcome Back to the Quillpost Door!\r\n\r\n\r\n"
       "You have made 3 transfers to or from this board.\r\n"},
      {0, true, "\r\n"},
      {3, true, "\r\nYou have made 3 transfers to or from this board.\r\n"},
  };
  for (const Case& c : cases) {
    UserSettings john = stored_record("JOHN DOE");
    john.transfers = c.transfers;
    write_host_file(path("quill.dat"), record_bytes(john));
    door_core.reentry = c.reentry;
    // Discards what was printed before: output() hands over the text gathered so far, and the
    // exact comparison below must see only this call's greeting.
    output();
    check_caller_record();
    EXPECT_EQ(output(), c.expected) << c.transfers << " " << c.reentry;
  }
}

// For these conferences a stored pointer is raised only when it is lower than PCBoard's and its
// high part is zero: 100 against 150 gives 150, while 65541 against 70000 stays. The negative
// USERS value -3 must leave 0 and not wrap to a huge unsigned number.
TEST_F(SettingsFile, ConferencesZeroToNineAreBroughtUpToPcboardForTheRunOnly) {
  UserSettings john = stored_record("JOHN DOE");
  set_pointer_value(john.last_read[3], 100);        // behind PCBoard: raised
  set_pointer_value(john.last_read[4], 200);        // ahead of PCBoard: kept
  set_pointer_value(john.last_read[5], 65536 + 5);  // high part set: never replaced
  set_pointer_value(john.last_read[10], 5);         // beyond conference 9: kept
  write_host_file(path("quill.dat"), record_bytes(john));
  set_users_pointer(3, 150);
  set_users_pointer(4, 150);
  set_users_pointer(5, 70000);
  set_users_pointer(6, -3);
  set_users_pointer(10, 50);
  check_caller_record();

  EXPECT_EQ(pointer_value(last_read_table[3]), 150u);
  EXPECT_EQ(pointer_value(last_read_table[4]), 200u);
  EXPECT_EQ(pointer_value(last_read_table[5]), 65536u + 5);
  EXPECT_EQ(pointer_value(last_read_table[6]), 0u);
  EXPECT_EQ(pointer_value(last_read_table[10]), 5u);
  // quill.dat keeps the stored pointer until the next transfer.
  EXPECT_EQ(pointer_value(record_at(quill_dat(), 0).last_read[3]), 100u);
  record_transfer();
  EXPECT_EQ(pointer_value(record_at(quill_dat(), 0).last_read[3]), 150u);
}

TEST_F(SettingsFile, RecordTransferStoresTheTableAndCountsKeepingOtherFields) {
  UserSettings a = stored_record("ALICE");
  UserSettings john = stored_record("JOHN DOE");
  john.transfers = 7;
  john.packet_format = 0x11;
  john.reserved[6] = 0x99;
  john.choices[4] = {131, 25};
  john.expert_mode = 1;
  write_host_file(path("quill.dat"), record_bytes(a) + record_bytes(john));
  check_caller_record();
  set_pointer_value(last_read_table[150], 4242);
  record_transfer();

  const std::string file = quill_dat();
  EXPECT_EQ(file.substr(0, USER_SETTINGS_SIZE), record_bytes(a));
  UserSettings r = record_at(file, 1);
  EXPECT_EQ(r.transfers, 8);
  EXPECT_EQ(pointer_value(r.last_read[150]), 4242u);
  EXPECT_EQ(r.packet_format, 0x11);
  EXPECT_EQ(r.reserved[6], 0x99);
  EXPECT_EQ(r.choices[4].method, 131);
  EXPECT_EQ(r.choices[4].count, 25);
  EXPECT_EQ(r.expert_mode, 1);
  EXPECT_FALSE(host_file_exists(path("lock.qul")));
}

// A pointer moves only for queue entries marked 'Y': conferences 12 and 45 take the high number of
// their message base, while 3 is marked 'N' and keeps 33 although its base stands at 999.
TEST_F(SettingsFile, PointerUpdatesFollowTheQueueAndReachUsersBelowForty) {
  UserSettings john = stored_record("JOHN DOE");
  set_pointer_value(john.last_read[3], 33);
  write_host_file(path("quill.dat"), record_bytes(john));
  check_caller_record();

  // Message bases whose block 0 holds the high message number.
  auto base = [&](const std::string& name, double high) {
    std::string block(128, ' ');
    MbfSingle m = real_to_mbf(high);
    std::memcpy(&block[0], m.bytes, 4);
    write_host_file(path(name), block);
  };
  base("conf12", 812);
  base("conf45", 70001);
  base("conf3", 999);
  conference_table.conference_count = 45;
  conference_table.entries[12].path = "conf12";
  conference_table.entries[45].path = "conf45";
  conference_table.entries[3].path = "conf3";
  std::string queue;
  for (SelectionEntry e :
       {SelectionEntry{'Y', 'A', 12, 0, "CONF12"}, SelectionEntry{'N', 'Y', 3, 0, "CONF3"},
        SelectionEntry{'Y', 'L', 45, 20, "CONF45"}}) {
    uint8_t b[SELECTION_ENTRY_SIZE];
    encode_record(e, b);
    queue.append(reinterpret_cast<char*>(b), SELECTION_ENTRY_SIZE);
  }
  write_host_file(path("queue.1"), queue);
  // Set after check_caller_record, so this 30 isn't compared with the stored 33. If the whole
  // table were copied to USERS, it would turn into 33 and the memcmp below would fail.
  set_users_pointer(3, 30);
  const UsersRecord users_before = door_state.users;

  door_core.node_number = 1;
  apply_pointer_updates();

  EXPECT_EQ(pointer_value(last_read_table[12]), 812u);
  EXPECT_EQ(pointer_value(last_read_table[45]), 70001u);
  EXPECT_EQ(pointer_value(last_read_table[3]), 33u);
  UserSettings r = record_at(quill_dat(), 0);
  EXPECT_EQ(pointer_value(r.last_read[12]), 812u);
  EXPECT_EQ(pointer_value(r.last_read[45]), 70001u);
  EXPECT_EQ(pointer_value(r.last_read[3]), 33u);
  EXPECT_EQ(mbf_to_real(door_state.users.last_read_messages[12]), 812.0);
  // Apart from conference 12, the USERS record (conferences 0 to 39) is untouched.
  UsersRecord users_after = door_state.users;
  users_after.last_read_messages[12] = users_before.last_read_messages[12];
  EXPECT_EQ(std::memcmp(&users_after, &users_before, sizeof users_after), 0);
  EXPECT_FALSE(host_file_exists(path("lock.qul")));
}

// The highs the packet's extraction read, kept beside the queue, are where the
// pointers go, whatever was posted since; a conference without one (a queue of an
// older door) goes to its base's high number now.
TEST_F(SettingsFile, PointersMoveToTheHighsTheExtractionRead) {
  write_host_file(path("quill.dat"), record_bytes(stored_record("JOHN DOE")));
  check_caller_record();
  door_core.node_number = 1;
  auto base = [&](const std::string& name, double high) {
    std::string block(128, ' ');
    MbfSingle m = real_to_mbf(high);
    std::memcpy(&block[0], m.bytes, 4);
    write_host_file(path(name), block);
  };
  conference_table.conference_count = 45;
  conference_table.entries[12].path = "conf12";
  conference_table.entries[45].path = "conf45";
  conference_table.entries[7].path = "conf7";
  base("conf12", 700);
  base("conf45", 70001);
  base("conf7", 30);
  // The build: queue.1 and queuehi.1 as the packet build leaves them.
  start_extracted_highs();
  EXPECT_EQ(record_extraction_high(12, "conf12"), 700);
  EXPECT_EQ(record_extraction_high(7, "conf7"), 30);
  EXPECT_EQ(record_extraction_high(12, "conf12"), 700);
  std::string queue;
  for (SelectionEntry e :
       {SelectionEntry{'Y', 'A', 12, 0, "CONF12"}, SelectionEntry{'N', 'Y', 7, 0, "CONF7"},
        SelectionEntry{'Y', 'L', 45, 20, "CONF45"}}) {
    uint8_t b[SELECTION_ENTRY_SIZE];
    encode_record(e, b);
    queue.append(reinterpret_cast<char*>(b), SELECTION_ENTRY_SIZE);
  }
  write_host_file(path("queue.1"), queue);
  // Posted meanwhile, while the packet was packed and sent.
  base("conf12", 812);
  base("conf7", 31);

  apply_pointer_updates();
  EXPECT_EQ(pointer_value(last_read_table[12]), 700u);
  EXPECT_EQ(pointer_value(last_read_table[45]), 70001u);  // no high kept: the base's
  EXPECT_EQ(pointer_value(last_read_table[7]), 0u);       // not to be moved
  UserSettings r = record_at(quill_dat(), 0);
  EXPECT_EQ(pointer_value(r.last_read[12]), 700u);
  EXPECT_EQ(pointer_value(r.last_read[45]), 70001u);
  EXPECT_EQ(mbf_to_real(door_state.users.last_read_messages[12]), 700.0);

  // A new build starts its highs afresh; they go with the queue.
  start_extracted_highs();
  EXPECT_EQ(read_host_file(path("queuehi.1")), "");
  delete_extracted_highs();
  EXPECT_FALSE(host_file_exists(path("queuehi.1")));
}

// choices is indexed by conference, so walking it upward gives 2, 7, 200 whatever order they were
// set in. One number packs the method with the UPDATE_POINTER flag; the flag alone names no
// method, so that choice is dropped like the unknown method 9.
TEST_F(SettingsFile, SavedChoicesBecomeASelectionInConferenceOrder) {
  UserSettings john = stored_record("JOHN DOE");
  john.choices[7] = {METHOD_ALL_MAIL, 0};
  john.choices[2] = {UPDATE_POINTER + METHOD_FIRST_MESSAGES, 50};
  john.choices[9] = {UPDATE_POINTER, 1};  // no method: left out
  john.choices[11] = {9, 1};              // no such method: left out
  john.choices[200] = {UPDATE_POINTER + METHOD_FIRST_KILOBYTES, 65535};
  write_host_file(path("quill.dat"), record_bytes(john));
  check_caller_record();
  conference_table.entries[2].path = "C:\\PCB\\MAIN\\MSGS";
  conference_table.entries[7].path = "c:\\pcb\\sales.msg";

  SelectionList list;
  selection_append(list, SelectionEntry{});  // replaced, not added to
  load_saved_choices(list);
  SelectionEntry e = selection_pop(list);
  EXPECT_EQ(e.conference, 2);
  EXPECT_EQ(e.update, 'Y');
  EXPECT_EQ(e.method_letter, 'F');
  EXPECT_EQ(e.count, 50u);
  // The base name is the last path component in capitals, fitted to eight characters: MSGS gets
  // four blanks, and sales.msg loses its last letter, as the dot takes up a place.
  EXPECT_EQ(e.base_name, "MSGS    ");
  e = selection_pop(list);
  EXPECT_EQ(e.conference, 7);
  EXPECT_EQ(e.update, 'N');
  EXPECT_EQ(e.method_letter, 'A');
  EXPECT_EQ(e.base_name, "SALES.MS");
  e = selection_pop(list);
  EXPECT_EQ(e.conference, 200);
  EXPECT_EQ(e.method_letter, 'M');
  EXPECT_EQ(e.count, 65535u);
  EXPECT_TRUE(selection_empty(list));
}

TEST_F(SettingsFile, ExpertModeIsFlippedAndStoredAlone) {
  UserSettings john = stored_record("JOHN DOE");
  john.transfers = 2;
  john.choices[1] = {1, 0};
  // Alice comes first so that John's record isn't at offset 0: a write that ignored record_index
  // would land in hers.
  write_host_file(path("quill.dat"), record_bytes(stored_record("ALICE")) + record_bytes(john));
  check_caller_record();
  toggle_expert_mode();
  EXPECT_TRUE(door_core.expert_mode);
  UserSettings r = record_at(quill_dat(), 1);
  EXPECT_EQ(r.expert_mode, 1);
  john.expert_mode = 1;
  EXPECT_EQ(quill_dat().substr(USER_SETTINGS_SIZE), record_bytes(john));
  toggle_expert_mode();
  EXPECT_EQ(record_at(quill_dat(), 1).expert_mode, 0);
  EXPECT_EQ(output().find("\x1b"), std::string::npos);
}

using SettingsFileDeathTest = SettingsFile;

// A disk that takes no more (the file-size limit stands in for a full disk) while
// a new caller is added: the file goes back to its whole records, the node lock is
// let go, the call is told the disk is full; the next call adds the caller.
TEST_F(SettingsFileDeathTest, ANewCallerOnAFullDiskTearsNothing) {
  door_state.caller_log_name = "CALLER.LOG";
  const std::string before =
      record_bytes(stored_record("ALICE")) + record_bytes(stored_record("BOB"));
  write_host_file(path("quill.dat"), before);
  set_caller_name("New Caller");
  pc_clock_set_virtual(
      pc_clock_from_parts(2024, 3, 5, 12, 0, 0));  // fatal_error's wait passes at once
  const auto add_on_a_small_disk = [&] {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = before.size() + 367;
    setrlimit(RLIMIT_FSIZE, &limit);
    check_caller_record();
  };
  EXPECT_EXIT(add_on_a_small_disk(), ::testing::ExitedWithCode(99), "");
  pc_clock_use_real();
  EXPECT_EQ(quill_dat(), before);
  EXPECT_FALSE(host_file_exists(path("lock.qul")));
  EXPECT_TRUE(contains(read_host_file(path("CALLER.LOG")), "Disk full on C:\\"));
  EXPECT_TRUE(contains(read_host_file(path("$door.err")), "Disk full on C:\\"));

  check_caller_record();
  EXPECT_EQ(record_index, 2);
  const std::string file = quill_dat();
  ASSERT_EQ(file.size(), before.size() + USER_SETTINGS_SIZE);
  EXPECT_EQ(record_at(file, 2).name.text(), "NEW CALLER               ");
}

// A run-time error while the node lock is held (here a record that is not there)
// ends the door, but the lock goes first.
TEST_F(SettingsFileDeathTest, AFailureUnderTheNodeLockLetsTheLockGo) {
  write_host_file(path("quill.dat"), record_bytes(stored_record("JOHN DOE")));
  check_caller_record();
  record_index = 5;
  pc_clock_set_virtual(pc_clock_from_parts(2024, 3, 5, 12, 0, 0));
  EXPECT_EXIT(record_transfer(), ::testing::ExitedWithCode(99), "");
  pc_clock_use_real();
  EXPECT_FALSE(host_file_exists(path("lock.qul")));
}

// The node lock.

class NodeLock : public DoorDirectory {
 protected:
  // Virtual time lets the full wait of over half a minute pass without real delay. The clock is
  // shared by the whole process, hence the return to real time in TearDown, which runs even after
  // a failed check.
  void SetUp() override {
    DoorDirectory::SetUp();
    pc_clock_set_virtual(pc_clock_from_parts(2024, 3, 5, 12, 0, 0));
  }
  void TearDown() override {
    pc_clock_use_real();
    DoorDirectory::TearDown();
  }
};

TEST_F(NodeLock, AFreeLockIsTakenAtOnceAndReleased) {
  const int64_t start = pc_clock_now_ms();
  take_node_lock();
  EXPECT_EQ(pc_clock_now_ms() - start, 0);
  ASSERT_TRUE(host_file_exists(path("lock.qul")));
  EXPECT_EQ(read_host_file(path("lock.qul")), "");
  release_node_lock();
  EXPECT_FALSE(host_file_exists(path("lock.qul")));
  release_node_lock();  // a missing lock is no error
}

TEST_F(NodeLock, ALockLeftByAnotherNodeDelaysThirteenRoundsThenIsTaken) {
  write_host_file(path("lock.qul"), "left by a crashed node");
  const int64_t start = pc_clock_now_ms();
  take_node_lock();
  const int64_t waited = pc_clock_now_ms() - start;
  // 13 waits of 2500 ms make 32500. The upper bound leaves 100 ms a round for overhead, 33800 in
  // all, still short of the 35000 that a 14th wait would reach.
  EXPECT_GE(waited, 32500);
  EXPECT_LT(waited, 32500 + 13 * 100);              // 13 waits of 2.5 seconds, not a 14th
  EXPECT_EQ(read_host_file(path("lock.qul")), "");  // taken: created afresh
  release_node_lock();
}

TEST_F(NodeLock, TheCallerCheckWaitsForAStaleLockAndStillFindsTheCaller) {
  write_host_file(path("quill.dat"), record_bytes(stored_record("JOHN DOE")));
  // An empty lock counts as held just like one with text in it, since the file's presence decides.
  // After the delay the check takes it over, does its work and releases it, so the stale file is
  // gone in the end.
  write_host_file(path("lock.qul"), "");
  const int64_t start = pc_clock_now_ms();
  check_caller_record();
  EXPECT_GE(pc_clock_now_ms() - start, 32500);
  EXPECT_EQ(record_index, 0);
  EXPECT_FALSE(host_file_exists(path("lock.qul")));
}
