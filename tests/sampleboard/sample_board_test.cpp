// makeboard's board: every file a door reads is there, complete and consistent,
// and the command line takes its options or refuses them clearly.
#include "sampleboard/sample_board.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "common/mbf.h"
#include "records/message_base_records.h"
#include "runtime/pcboard_records.h"
#include "support/pty_session.h"

namespace {

// A failed read is recorded as a test failure but does not stop the test, so callers that decode
// the bytes or index into them assert the size first.
std::string bytes_of(const std::string& path) {
  std::string b;
  EXPECT_TRUE(pty_read_file(path, b)) << path;
  return b;
}

// Splits at CR LF and drops the terminator, keeping blank lines: "a\r\n\r\n" gives "a" and "".
// Empty input gives no lines. The last line needs its CR LF too; a tail without one is recorded as
// a failure and left out of the result.
std::vector<std::string> crlf_lines(const std::string& bytes) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find("\r\n", start);
    EXPECT_NE(std::string::npos, end) << "a line without CR LF";
    if (end == std::string::npos) break;
    lines.push_back(bytes.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// Truncation replaces the old contents entirely, so a later comparison with the bytes put here
// covers the whole file.
bool put_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return bool(out);
}

// Reads the four-byte MBF single at p and cuts it to an integer; the caller must have four bytes
// there.
int32_t mbf_int(const uint8_t* p) { return int32_t(mbf_to_real(read_mbf_single(p))); }

// gtest makes a new fixture object for each test, so each test has its own temporary directory.
// Within one test, repeated calls of write() go over the same directory.
class SampleBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array, and root can
    // be taken from it only after the call.
    char pattern[] = "/tmp/quill-board-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    root = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(root); }

  // Takes the options by value and returns the copy with the directory filled in. Tests keep the
  // returned copy, because host() needs the directory to find the files. A failed write is
  // recorded and the test goes on.
  BoardOptions write(BoardOptions o) {
    o.directory = root;
    std::string error;
    EXPECT_TRUE(write_sample_board(o, error)) << error;
    return o;
  }
  std::string host(const BoardOptions& o, const std::string& dos) {
    return sample_host_path(o, dos);
  }

  std::string root;
};

// Each row is written over the board that the row before it left in the same root, so a field that
// was not rewritten would show the previous caller's value.
TEST_F(SampleBoard, PcboardSysDescribesTheChosenCaller) {
  struct Case {
    int caller, node;
    bool graphics, remote;
    int logon, allowed;
    const char* connect;
    char graphics_mode;
  };
  // Logon times are minutes after midnight and include both ends of the day: 0 must read "00:00"
  // and 23 * 60 + 59 = 1439 must read "23:59".
  const Case cases[] = {
      {2, 1, true, false, 9 * 60 + 30, 60, "Local", 'Y'},
      {1, 3, false, false, 0, 120, "Local", 'N'},
      {5, 12, true, true, 23 * 60 + 59, 5, "2400 ", 'Y'},
  };
  for (const auto& c : cases) {
    BoardOptions o;
    o.caller = c.caller;
    o.node = c.node;
    o.graphics = c.graphics;
    o.remote = c.remote;
    o.logon_minute = c.logon;
    o.time_allowed = c.allowed;
    o = write(o);
    std::string b = bytes_of(host(o, "C:\\PCB\\PCBOARD.SYS"));
    // Decoding works on a bare pointer with no length, so the size has to be settled before it;
    // ASSERT leaves the test when it is wrong.
    ASSERT_EQ(PCBOARD_SYS_SIZE, b.size());
    PcboardSys s;
    decode_record(reinterpret_cast<const uint8_t*>(b.data()), s);
    SCOPED_TRACE("caller " + std::to_string(c.caller));
    EXPECT_FALSE(pcboard_sys_no_caller(s));
    EXPECT_EQ(c.caller, s.user_record);
    // Compared with its padding: the field is five characters wide, so "2400" carries a trailing
    // blank. The name fields below are compared trimmed instead.
    EXPECT_EQ(c.connect, s.connect_speed.text());
    EXPECT_EQ(c.graphics_mode, s.graphics_mode);
    EXPECT_EQ(c.node, s.node_number);
    EXPECT_EQ(c.logon, s.logon_minute);
    char hhmm[16];
    std::snprintf(hhmm, sizeof hhmm, "%02d:%02d", c.logon / 60, c.logon % 60);
    EXPECT_EQ(hhmm, s.logon_time.text());
    EXPECT_EQ(c.allowed, s.time_allowed);
    EXPECT_EQ(0, s.minutes_added);
    EXPECT_EQ(0, s.minutes_granted);
    EXPECT_EQ(0, s.minutes_credit);
    // User records count from 1 and the vector from 0: caller 2 is element 1.
    std::string name = sample_users()[size_t(c.caller - 1)].name;
    EXPECT_EQ(name, s.full_name.trimmed());
    // The first name is everything before the first blank, JOHN for JOHN DOE. For a name with no
    // blank, such as SYSOP, find gives npos and substr returns the whole name.
    EXPECT_EQ(name.substr(0, name.find(' ')), s.first_name.trimmed());
    EXPECT_TRUE(s.display_flag.on());
  }
}

// Record i + 1 of the file must belong to element i of sample_users(), so the order of that list
// fixes the record numbers that PCBOARD.SYS refers to.
TEST_F(SampleBoard, UsersFileHoldsEveryCallerWithRegistrationsAndPointers) {
  BoardOptions o;
  o.messages = 120;
  o = write(o);
  std::string b = bytes_of(host(o, "C:\\PCB\\MAIN\\USERS"));
  const auto& users = sample_users();
  ASSERT_EQ(users.size() * USERS_RECORD_SIZE, b.size());
  std::set<std::string> registration_sets;
  for (size_t i = 0; i < users.size(); ++i) {
    UsersRecord r;
    decode_record(reinterpret_cast<const uint8_t*>(b.data()) + i * USERS_RECORD_SIZE, r);
    int record = int(i) + 1;
    SCOPED_TRACE(users[i].name);
    EXPECT_EQ(users[i].name, r.user_name.trimmed());
    EXPECT_EQ(users[i].security, r.security);
    EXPECT_EQ(23, r.page_length);
    std::string bits;
    for (int c = 0; c < 40; ++c) {
      // One bit per conference, lowest bit first in each byte: conference 11 is byte 11 / 8 = 1,
      // bit 11 % 8 = 3.
      bool on = (r.conference_bits[c / 8] >> (c % 8)) & 1;
      bits += on ? '1' : '0';
      int32_t pointer = int32_t(mbf_to_real(r.last_read_messages[c]));
      EXPECT_EQ(sample_last_read(record, c, o.messages), pointer) << "conference " << c;
      // The comparison above only shows that the file agrees with sample_last_read; this also
      // catches that function giving a pointer for a conference the caller is not registered in.
      if (!on) {
        EXPECT_EQ(0, pointer) << "a pointer in an unregistered conference " << c;
      }
    }
    EXPECT_EQ('1', bits[0]) << "everyone has the main board";
    // Equal registrations collapse into one entry of the set, so its size is the number of
    // different patterns among the callers, not the number of callers.
    registration_sets.insert(bits);
  }
  // Record 1 is the sysop; the others are registered in different conferences.
  UsersRecord first;
  decode_record(reinterpret_cast<const uint8_t*>(b.data()), first);
  EXPECT_EQ("SYSOP", first.user_name.trimmed());
  EXPECT_GE(first.security, 110);
  EXPECT_GE(registration_sets.size(), 5u);
  // JOHN DOE (record 2): conferences 0, 1 and 3, with pointers inside the bases.
  UsersRecord john;
  decode_record(reinterpret_cast<const uint8_t*>(b.data()) + USERS_RECORD_SIZE, john);
  // 0x0B is 1 + 2 + 8, that is bits 0, 1 and 3.
  EXPECT_EQ(0x0B, john.conference_bits[0]);
  int32_t p3 = int32_t(mbf_to_real(john.last_read_messages[3]));
  // With 120 messages the pointer must lie strictly between 1001 and 1001 + 120 - 1 = 1120, so
  // neither the first nor the last of those numbers will do.
  EXPECT_GT(p3, 1001);
  EXPECT_LT(p3, 1001 + o.messages - 1);
}

TEST_F(SampleBoard, PcboardDatHasEveryLineAndTheEventOnlyWhenAsked) {
  struct Case {
    int node, keyboard_limit, event;
    const char* event_line;
    const char* event_time;
  };
  // An event of -1 means none, and its time line is then left unchecked. 23 * 60 + 5 = 1385
  // minutes must come out as "23:05". The row without an event runs first, while no EVENT.SYS has
  // yet been written into this root.
  const Case cases[] = {{1, 5, -1, " 0", nullptr}, {4, 0, 23 * 60 + 5, "-1", "23:05"}};
  for (const auto& c : cases) {
    BoardOptions o;
    o.node = c.node;
    o.keyboard_limit = c.keyboard_limit;
    o.event_minute = c.event;
    o = write(o);
    auto lines = crlf_lines(bytes_of(host(o, "C:\\PCB\\PCBOARD.DAT")));
    ASSERT_EQ(size_t(PCBOARD_DAT_LINES), lines.size());
    // Takes line numbers counted from 1, as PCBOARD.DAT is described, and does no range check; the
    // assertion on the line count has to come before it.
    auto line = [&](int n) { return lines[size_t(n - 1)]; };
    EXPECT_EQ(PCBOARD_DAT_VERSION, line(1));
    for (const auto& l : lines) EXPECT_TRUE(l.empty() || l[0] != '#') << "a remark line: " << l;
    EXPECT_EQ("C:\\PCB\\MAIN\\USERS", line(29));
    EXPECT_EQ("C:\\PCB\\MAIN\\CALLER", line(30));
    EXPECT_EQ("COM1", line(52));
    EXPECT_EQ(std::to_string(c.keyboard_limit), line(89));
    EXPECT_EQ("-1", line(90));
    EXPECT_EQ(std::to_string(c.node), line(91));
    EXPECT_EQ(".ARC", line(96));
    EXPECT_EQ("40", line(108));
    EXPECT_EQ(c.event_line, line(112));
    if (c.event_time) {
      EXPECT_EQ(c.event_time, line(113));
    }
    EXPECT_EQ(" 0", line(116));
    // The caller log of the node exists, in 64-byte records and a closing Ctrl-Z.
    std::string log = bytes_of(host(o, "C:\\PCB\\MAIN\\CALLER" + std::to_string(c.node)));
    // Whole 64-byte records plus the one closing byte leave a remainder of 1: three records make 3
    // * 64 + 1 = 193 bytes.
    ASSERT_EQ(1u, log.size() % CALLER_LOG_RECORD_SIZE);
    EXPECT_EQ(26, log.back());
    // The condition r + 1 < size keeps the closing Ctrl-Z from being taken for a record: at 193
    // bytes r runs through 0, 64 and 128, and stops at 192. The last two bytes of a record, 62 and
    // 63, are its CR LF.
    for (size_t r = 0; r + 1 < log.size(); r += CALLER_LOG_RECORD_SIZE) {
      EXPECT_EQ('\r', log[r + 62]);
      EXPECT_EQ('\n', log[r + 63]);
    }
    EXPECT_EQ(c.event >= 0, std::filesystem::exists(host(o, "C:\\PCB\\EVENT.SYS")));
  }
}

// Walks one base from block 1 through its headers and checks them against the index.
struct BaseWalk {
  // low and high come from the base header; active is counted during the walk and then compared
  // with the count the header claims.
  int32_t low = 0, high = 0, active = 0;
  // messages includes the killed ones, so it equals active plus killed.
  int messages = 0, killed = 0;
  // Counts active messages only, by status character; killed ones are left out.
  std::map<char, int> statuses;
  // Active messages whose status is neither blank nor '-', counted by addressee with the trailing
  // blanks removed.
  std::map<std::string, int> private_to;
  // Active messages addressed to SYSOP, whatever their status.
  int to_sysop = 0;
};

// The index is checked from the base: each header gives its number, the number gives the index
// slot, and the slot must point back at the header's block. The counts are returned so that tests
// can judge the mix of messages.
BaseWalk walk_base(const std::string& base, const std::string& index) {
  BaseWalk w;
  EXPECT_EQ(0u, base.size() % MESSAGE_BLOCK_SIZE);
  const uint8_t* b = reinterpret_cast<const uint8_t*>(base.data());
  BaseHeader bh;
  decode_record(b, bh);
  w.low = int32_t(mbf_to_real(bh.low_number));
  w.high = int32_t(mbf_to_real(bh.high_number));
  int32_t active_count = int32_t(mbf_to_real(bh.active_count));
  EXPECT_EQ("      ", bh.lock_field.text());
  size_t blocks = base.size() / MESSAGE_BLOCK_SIZE;
  // Block 0 is the base header, so the first message starts at block 1; an empty base has one
  // block and skips the loop.
  size_t block = 1;
  while (block < blocks) {
    MessageHeader h;
    decode_record(b + block * MESSAGE_BLOCK_SIZE, h);
    int32_t number = int32_t(mbf_to_real(h.number));
    // Numbers run without gaps, and a killed message keeps its place in the sequence: with a low
    // number of 1001 the third message is 1003, killed neighbours or not.
    EXPECT_EQ(w.low + w.messages, number) << "at block " << block;
    EXPECT_EQ('-', h.date.chars[2]);
    EXPECT_EQ('-', h.date.chars[5]);
    EXPECT_EQ(':', h.time.chars[2]);
    EXPECT_GE(h.block_count, 2);
    // The slot follows from the number, not from the position in the file: number 1003 with low
    // 1001 gives k = 2, the record at byte 8 of the index.
    size_t k = size_t(number - w.low);
    EXPECT_LE((k + 1) * MESSAGE_INDEX_RECORD_SIZE, index.size());
    int32_t position = mbf_int(reinterpret_cast<const uint8_t*>(index.data()) + k * 4);
    std::string to = h.to.text();
    // For an all-blank field find_last_not_of gives npos, and npos + 1 wraps to 0, so the name
    // becomes empty.
    to = to.substr(0, to.find_last_not_of(' ') + 1);
    if (h.active_flag == MESSAGE_KILLED) {
      ++w.killed;
      EXPECT_EQ(-1, position) << "a killed message keeps no index record";
    } else {
      EXPECT_EQ(MESSAGE_ACTIVE, h.active_flag);
      // The index counts blocks from 1 and this walk from 0: the message at block 1 must be
      // indexed as 2.
      EXPECT_EQ(int32_t(block + 1), position) << "index of message " << number;
      ++w.active;
      ++w.statuses[h.status];
      if (h.status != ' ' && h.status != '-') ++w.private_to[to];
      if (to == "SYSOP") ++w.to_sysop;
    }
    ++w.messages;
    // block_count includes the header's own block, so adding it lands on the next header.
    block += h.block_count;
  }
  // The last count must end exactly at the file's end; a message that claims too many blocks would
  // carry block past it.
  EXPECT_EQ(blocks, block) << "the last message ends the file";
  // One four-byte record per message, killed ones included, since those hold -1 rather than being
  // dropped.
  EXPECT_EQ(size_t(w.messages) * 4, index.size());
  EXPECT_EQ(w.active, active_count);
  // An empty base is left out because low + 0 - 1 would ask for a high number of -1, while its
  // header holds 0.
  if (w.messages > 0) {
    EXPECT_EQ(w.low + w.messages - 1, w.high);
  }
  return w;
}

TEST_F(SampleBoard, MessageBasesHoldEveryKindOfMessageWithTheirIndexes) {
  BoardOptions o;
  o.messages = 300;
  o = write(o);
  // Line c of conf.qul, counted from 0, is the base path of conference c, so the list must be as
  // long as sample_conferences() and an unavailable conference still takes up a line.
  auto conf = crlf_lines(bytes_of(host(o, std::string(SAMPLE_DOOR_DIRECTORY) + "\\conf.qul")));
  ASSERT_EQ(sample_conferences().size(), conf.size());
  int bases = 0, not_available = 0;
  for (size_t c = 0; c < conf.size(); ++c) {
    EXPECT_LE(conf[c].size(), 45u) << "conf.qul uses only 45 characters of a line";
    if (conf[c] == "N/A") {
      ++not_available;
      continue;
    }
    ++bases;
    SCOPED_TRACE(conf[c]);
    BaseWalk w = walk_base(bytes_of(host(o, conf[c])), bytes_of(host(o, conf[c] + ".NDX")));
    EXPECT_EQ(300, w.messages);
    EXPECT_EQ(sample_conferences()[c].first_number, w.low);
    EXPECT_GT(w.killed, 0);
    EXPECT_GT(w.to_sysop, 0);
    // operator[] adds a zero for a status that never occurred, so a missing kind fails the
    // comparison. These six must each be present; of the five further statuses below, one
    // occurrence in total is enough.
    for (char status : {' ', '-', '*', '+', '~', '`'}) EXPECT_GT(w.statuses[status], 0) << status;
    int further = 0;
    for (char status : {'!', '#', '$', '%', '^'}) further += w.statuses[status];
    EXPECT_GT(further, 0);
    // Private mail to the default caller and to other callers.
    EXPECT_GT(w.private_to["JOHN DOE"], 0);
    EXPECT_GT(w.private_to["MARY SMITH"], 0);
  }
  EXPECT_GE(bases, 4);
  EXPECT_GE(not_available, 1);
  EXPECT_EQ("N/A", conf[2]);
}

TEST_F(SampleBoard, SmallAndEmptyBasesStayConsistent) {
  // The sizes grow over the same root, so each pass also shows that the files of the pass before
  // were replaced and not added to.
  for (int messages : {0, 1, 17}) {
    BoardOptions o;
    o.messages = messages;
    o = write(o);
    SCOPED_TRACE(messages);
    for (const auto& c : sample_conferences()) {
      if (c.path == "N/A") continue;
      BaseWalk w = walk_base(bytes_of(host(o, c.path)), bytes_of(host(o, c.path + ".NDX")));
      EXPECT_EQ(messages, w.messages);
      // With no messages both header numbers must be 0, and the conference's first_number does not
      // appear in the header at all.
      if (messages == 0) {
        EXPECT_EQ(0, w.high);
        EXPECT_EQ(0, w.low);
      }
    }
  }
}

TEST_F(SampleBoard, DoorFilesAndDisplayFilesWithTheirGraphicsVariants) {
  BoardOptions o = write(BoardOptions{});
  const std::string door = SAMPLE_DOOR_DIRECTORY;
  for (const char* name : {"QuillWl", "Menu", "DOOR.HLP"}) {
    std::string plain = bytes_of(host(o, door + "\\" + name));
    // The G goes on the end of the whole name, after an extension as well: DOOR.HLP becomes
    // DOOR.HLPG.
    std::string colour = bytes_of(host(o, door + "\\" + name + "G"));
    EXPECT_FALSE(plain.empty()) << name;
    EXPECT_EQ(std::string::npos, plain.find('\x1b')) << name << " is for callers without graphics";
    EXPECT_NE(std::string::npos, colour.find("\x1b[")) << name << "G has ANSI colours";
  }
  for (const char* name : {SAMPLE_CNFN_PATH, "C:\\PCB\\GEN\\CNFNG"})
    EXPECT_NE(std::string::npos, bytes_of(host(o, name)).find("Buy and Sell")) << name;
  // The member list of the private conference 40.
  auto members = crlf_lines(bytes_of(host(o, door + "\\private.40")));
  EXPECT_FALSE(members.empty());
  // Element 40 is conference 40, the one whose number is the extension of private.40; lines for
  // unavailable conferences keep this numbering intact.
  EXPECT_EQ("C:\\PCB\\BETA\\BETA", crlf_lines(bytes_of(host(o, door + "\\conf.qul")))[40]);
}

TEST_F(SampleBoard, NodeFilesAreTheOnesTheSetupWrites) {
  BoardOptions o;
  o.node = 2;
  o.codename = "Quill";
  o.dsz_path = "D:\\DSZ";
  o = write(o);
  const std::string door = SAMPLE_DOOR_DIRECTORY;
  EXPECT_TRUE(std::filesystem::is_directory(host(o, door + "\\work2")));
  // The order of these lines matters. sub2.bat is deleted before the door starts, so the later "if
  // exist" runs only one that appeared during this session; then the batch returns to the board's
  // directory and starts it again.
  EXPECT_EQ((std::vector<std::string>{"if exist sub2.bat del sub2.bat",
                                      "quillrun quill2.cnf C:\\PCB", "if exist sub2.bat sub2",
                                      "cd C:\\PCB", "if exist event.bat event", "board"}),
            crlf_lines(bytes_of(host(o, door + "\\quill2.bat"))));
  auto cnf = crlf_lines(bytes_of(host(o, door + "\\quill2.CNF")));
  // Elements 4 to 13 are the transfer command lines, of which only the first and last are checked
  // here. NodeFilesMatchWhatTheSetupProgramWrites compares the whole file for node 1.
  ASSERT_EQ(16u, cnf.size());
  EXPECT_EQ("HANDSHAKE", cnf[0]);
  // The codename was given as "Quill"; the file holds it in capitals.
  EXPECT_EQ("QUILL", cnf[1]);
  EXPECT_EQ(SAMPLE_CNFN_PATH, cnf[2]);
  EXPECT_EQ("D:\\DSZ", cnf[3]);
  EXPECT_EQ("DSZ port 1 handshake both sx", cnf[4]);
  EXPECT_EQ("DSZ port 1 handshake both rb -g", cnf[13]);
  EXPECT_EQ("QUILL SYSOP", cnf[14]);
  EXPECT_EQ("2000", cnf[15]);
  EXPECT_EQ((std::vector<std::string>{"echo off", "rem get to the QUILLRUN directory",
                                      "cd C:\\PCB\\QUILL", "rem run this nodes door batch file",
                                      "if exist up2 del up2", "if exist down2 del down2", "quill2",
                                      "rem in case that batch file is missing, bring back board",
                                      "cd C:\\PCB", "if exist event.bat event", "board"}),
            crlf_lines(bytes_of(host(o, "C:\\PCB\\quillrun"))));

  // This board needs a directory of its own, because root already holds the node files written
  // above. TearDown removes only root, so the second directory is deleted at the end of the test.
  BoardOptions without;
  without.node_files = false;
  char pattern[] = "/tmp/quill-board-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(pattern));
  without.directory = pattern;
  std::string error;
  ASSERT_TRUE(write_sample_board(without, error)) << error;
  EXPECT_FALSE(std::filesystem::exists(sample_host_path(without, door + "\\quill1.CNF")));
  EXPECT_TRUE(std::filesystem::exists(sample_host_path(without, door + "\\conf.qul")));
  std::filesystem::remove_all(pattern);
}

// A board of several nodes: one set of shared files, a PCB directory per node;
// a node added later gets its own files and leaves the shared ones as they are.
TEST_F(SampleBoard, NodesOfOneBoardShareItsFilesAndHaveTheirOwnPcbDirectory) {
  BoardOptions o;
  o.multi_node = true;
  o = write(o);
  const std::string door = SAMPLE_DOOR_DIRECTORY;
  EXPECT_EQ("C:\\PCB\\NODE1", sample_pcb_directory(o));
  // Checked on both sides: the file is in the node's directory and not also in C:\PCB, where a
  // board without multi_node has it.
  for (const char* own : {"PCBOARD.DAT", "PCBOARD.SYS", "quillrun", "board.bat"}) {
    EXPECT_TRUE(std::filesystem::exists(host(o, std::string("C:\\PCB\\NODE1\\") + own))) << own;
    EXPECT_FALSE(std::filesystem::exists(host(o, std::string("C:\\PCB\\") + own))) << own;
  }
  EXPECT_EQ("quillrun quill1.cnf C:\\PCB\\NODE1",
            crlf_lines(bytes_of(host(o, door + "\\quill1.bat")))[1]);

  // What the callers of node 1 left in the shared files and the node's log.
  const std::string users = host(o, "C:\\PCB\\MAIN\\USERS");
  const std::string log1 = host(o, "C:\\PCB\\MAIN\\CALLER1");
  // This altered byte and the two texts below are markers. A later write that recreated any of
  // these files would wipe its marker out, which the comparisons after the loop would show.
  std::string users_now = bytes_of(users);
  users_now[0] = 'X';
  ASSERT_TRUE(put_file(users, users_now));
  ASSERT_TRUE(put_file(host(o, door + "\\quill.dat"), "the callers' settings"));
  ASSERT_TRUE(put_file(log1, "node 1's calls"));

  // Node 2 is new to the board, while node 1 is added again although it exists. Both must end with
  // caller 3 in their own PCBOARD.SYS, and neither may touch the shared files or node 1's log.
  for (int node : {2, 1}) {
    BoardOptions added;
    added.add_node = added.multi_node = true;
    added.node = node;
    added.caller = 3;
    added.remote = true;
    added = write(added);
    const std::string pcb = "C:\\PCB\\NODE" + std::to_string(node);
    PcboardSys s;
    std::string sys = bytes_of(host(added, pcb + "\\PCBOARD.SYS"));
    ASSERT_EQ(PCBOARD_SYS_SIZE, sys.size());
    decode_record(reinterpret_cast<const uint8_t*>(sys.data()), s);
    EXPECT_EQ(3, s.user_record) << "node " << node << "'s caller now";
    EXPECT_EQ(node, s.node_number);
    // Element 8 of quillrun is the step back to the board's directory, which has to be the node's
    // own and not C:\PCB.
    EXPECT_EQ("cd " + pcb, crlf_lines(bytes_of(host(added, pcb + "\\quillrun")))[8]);
    EXPECT_TRUE(std::filesystem::is_directory(host(added, door + "\\work" + std::to_string(node))));
    EXPECT_EQ(
        "quillrun quill" + std::to_string(node) + ".cnf " + pcb,
        crlf_lines(bytes_of(host(added, door + "\\quill" + std::to_string(node) + ".bat")))[1]);
  }
  EXPECT_EQ(users_now, bytes_of(users)) << "the USERS file stays";
  EXPECT_EQ("the callers' settings", bytes_of(host(o, door + "\\quill.dat")));
  EXPECT_EQ("node 1's calls", bytes_of(log1)) << "a node keeps its caller log";
  EXPECT_FALSE(bytes_of(host(o, "C:\\PCB\\MAIN\\CALLER2")).empty()) << "node 2's new log";

  // A node is added only to a board that is there.
  BoardOptions lone;
  // The directory does not exist. The write must fail with a message naming the node, and must not
  // create the directory on the way to failing.
  lone.add_node = lone.multi_node = true;
  lone.directory = root + "/nothing here";
  std::string error;
  EXPECT_FALSE(write_sample_board(lone, error));
  EXPECT_NE(std::string::npos, error.find("no board to add node 1 to")) << error;
  EXPECT_FALSE(std::filesystem::exists(lone.directory));
}

// The program itself: exit codes and messages of its command line.
struct MakeboardRun {
  int code;
  std::string output;
};

// Runs the built program as a separate process, so the exit code and the text are what a user
// would get. The program path goes first in argv and the given arguments follow in order.
MakeboardRun run_makeboard(const std::vector<std::string>& args) {
  PtySession s;
  PtyOptions o;
  o.argv = {std::string(QUILL_BIN) + "/makeboard"};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  std::string error;
  EXPECT_TRUE(pty_start(s, o, &error)) << error;
  EXPECT_TRUE(pty_wait_exit(s, 20000));
  return {s.exit_code, s.output};
}

TEST_F(SampleBoard, CommandLineRefusesBadOptionsWithExitCode2) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // The message needs to appear only somewhere in the output. "25:00" has an hour out of range,
  // "9:5" lacks the two-digit form, and the last two rows put the directory first, to show an
  // option ending the line without its value and a second directory.
  const Case cases[] = {
      {{}, "no directory given"},
      {{"--frobnicate", root}, "unknown option --frobnicate"},
      {{"--caller", "7", root}, "--caller 7"},
      {{"--caller", "two", root}, "--caller two"},
      {{"--node", "0", root}, "--node 0"},
      {{"--graphics", "maybe", root}, "expected on or off"},
      {{"--messages", "-1", root}, "--messages -1"},
      {{"--logon", "25:00", root}, "expected a time HH:MM"},
      {{"--event", "9:5", root}, "expected a time HH:MM"},
      {{root, "--messages"}, "--messages needs a value"},
      {{root, root + "/other"}, "more than one directory"},
  };
  for (const auto& c : cases) {
    MakeboardRun r = run_makeboard(c.args);
    SCOPED_TRACE(c.message);
    EXPECT_EQ(2, r.code) << r.output;
    EXPECT_NE(std::string::npos, r.output.find(c.message)) << r.output;
  }
  // One check after the loop covers the rows together, since a board written into root by any of
  // them would still be there.
  EXPECT_FALSE(std::filesystem::exists(root + "/PCB")) << "nothing is written after a bad option";
}

TEST_F(SampleBoard, CommandLineWritesTheBoardAndExplainsItself) {
  MakeboardRun help = run_makeboard({"--help"});
  EXPECT_EQ(0, help.code);
  for (const char* option : {"--caller", "--node", "--graphics", "--messages", "DIRECTORY"})
    EXPECT_NE(std::string::npos, help.output.find(option)) << option;

  // The caller is given by name, in mixed case, and must resolve to user record 3.
  MakeboardRun r = run_makeboard({"--caller", "Mary Smith", "--node", "2", "--graphics", "off",
                                  "--messages", "20", "--logon", "10:15", root});
  EXPECT_EQ(0, r.code) << r.output;
  // The host path is spelled out instead of asking sample_host_path: drive C: is the given
  // directory, so C:\PCB\PCBOARD.SYS is PCB/PCBOARD.SYS below it.
  std::string sys = bytes_of(root + "/PCB/PCBOARD.SYS");
  ASSERT_EQ(PCBOARD_SYS_SIZE, sys.size());
  PcboardSys s;
  decode_record(reinterpret_cast<const uint8_t*>(sys.data()), s);
  EXPECT_EQ(3, s.user_record);
  EXPECT_EQ(2, s.node_number);
  EXPECT_EQ('N', s.graphics_mode);
  EXPECT_EQ(10 * 60 + 15, s.logon_minute);
  BaseWalk w = walk_base(bytes_of(root + "/PCB/MAIN/MSGS"), bytes_of(root + "/PCB/MAIN/MSGS.NDX"));
  EXPECT_EQ(20, w.messages);
}

}  // namespace

namespace {

// makeboard writes the node files that QUILLSET writes for the same answers, byte for byte.
TEST_F(SampleBoard, NodeFilesMatchWhatTheSetupProgramWrites) {
  // Node, codename and DSZ path must agree with the answers typed to quillset below; changing one
  // side alone makes the files differ.
  BoardOptions o;
  o.node = 1;
  o.codename = "sample";
  o.dsz_path = "D:\\DSZ";
  o = write(o);

  char pattern[] = "/tmp/quill-setup-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(pattern));
  std::string setup_root = pattern;
  std::filesystem::create_directories(setup_root + "/PCB");
  PtySession s;
  PtyOptions p;
  p.argv = {std::string(QUILL_BIN) + "/quillset"};
  p.cwd = setup_root;
  // Points the program's drive C: at its own directory, so its files and makeboard's lie in
  // separate trees under the same DOS names.
  p.env = {{"QUILL_DRIVE_C", setup_root}, {"TERM", "xterm"}};
  std::string error;
  ASSERT_TRUE(pty_start(s, p, &error)) << error;
  // The answers, in the order QUILLSET asks; the terminal is in line mode. The
  // driver and the conference list are not there: kept anyway (y).
  for (const char* answer :
       {"sample", "1", "D:\\DSZ", "y", SAMPLE_CNFN_PATH, "y", SAMPLE_DOOR_DIRECTORY, "20", "100",
        "Quill Sysop", "2000", "board", "1", SAMPLE_PCB_DIRECTORY}) {
    // Answers are matched to questions by order alone. One too many or too few shifts all that
    // follow, so a new question in quillset needs its answer at the right place in this list.
    pty_send(s, std::string(answer) + "\r");
    pty_pump(s, 20);
  }
  EXPECT_TRUE(pty_wait_exit(s, 20000)) << s.output;
  EXPECT_EQ(0, s.exit_code) << s.output;
  // Serves only to turn DOS names into paths under setup_root; no board is written with these
  // options.
  BoardOptions setup_board;
  setup_board.directory = setup_root;
  const std::string door = SAMPLE_DOOR_DIRECTORY;
  for (const std::string& name :
       {door + "\\quill1.bat", door + "\\quill1.CNF", std::string("C:\\PCB\\quillrun")}) {
    std::string ours = pty_file_text(sample_host_path(o, name));
    std::string setups = pty_file_text(sample_host_path(setup_board, name));
    // Two empty texts would compare equal, so ours has to be shown non-empty before the comparison
    // means anything.
    EXPECT_FALSE(ours.empty()) << name;
    EXPECT_EQ(setups, ours) << name;
  }
  EXPECT_TRUE(std::filesystem::is_directory(sample_host_path(setup_board, door + "\\work1")));
  std::filesystem::remove_all(setup_root);
}

}  // namespace
