// The mail download from end to end, with the real programs: on a makeboard board a
// caller at the local console runs the door through the door file (dosbatch), picks
// conferences and methods, the door builds the packet and ends, the node batch file
// has the real pkarc pack it and starts the door again, which copies the packet to
// the destination typed and moves the pointers. The packet is then opened with
// nomarch and compared with the message bases as they were before the call. A
// caller whose packet format is QWK takes the same mail as a QWK packet, read
// back with unzip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "board/user_settings.h"
#include "common/mbf.h"
#include "records/message_base_records.h"
#include "runtime/pcboard_records.h"
#include "sampleboard/sample_board.h"
#include "support/board_run.h"
#include "support/pty_session.h"

namespace {

constexpr int WAIT_MS = 15000;
constexpr const char* PROMPT = "Quillpost Door Command -> ";
constexpr const char* CALLER = "JOHN DOE";  // USERS record 2, security 20
constexpr int CALLER_RECORD = 2;

// One message of a base as it stood before the call.
struct BaseMessage {
  MessageHeader header;
  std::string text;  // the text blocks, as stored
};

std::vector<BaseMessage> read_base(const std::string& bytes) {
  std::vector<BaseMessage> messages;
  const size_t blocks = bytes.size() / MESSAGE_BLOCK_SIZE;
  for (size_t b = 1; b < blocks;) {
    BaseMessage m;
    decode_record(reinterpret_cast<const uint8_t*>(bytes.data()) + b * MESSAGE_BLOCK_SIZE,
                  m.header);
    const size_t count = m.header.block_count == 0 ? 1 : m.header.block_count;
    m.text = bytes.substr((b + 1) * MESSAGE_BLOCK_SIZE, (count - 1) * MESSAGE_BLOCK_SIZE);
    messages.push_back(m);
    b += count;
  }
  return messages;
}

std::string pad(const std::string& s) { return s + std::string(25 - s.size(), ' '); }
bool to_caller(const MessageHeader& h) { return h.to.text() == pad(CALLER); }

// What a caller of security 20 may receive: public messages and those to the caller.
bool receivable(const MessageHeader& h) {
  return h.active_flag == MESSAGE_ACTIVE && (h.status == ' ' || h.status == '-' || to_caller(h));
}

int32_t number_of(const MessageHeader& h) { return int32_t(mbf_to_real(h.number)); }

std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Another node's post into a base while the door runs: the message numbered one
// past the base's high number, a copy of its last message with a new subject, then
// its index record, then the base's numbers, the order a writer of ours keeps.
int32_t post_another_message(const std::string& base_path, const std::string& index_path) {
  std::string base = pty_file_text(base_path);
  BaseHeader numbers;
  decode_record(reinterpret_cast<const uint8_t*>(base.data()), numbers);
  const int32_t high = int32_t(mbf_to_real(numbers.high_number));
  const int32_t low = int32_t(mbf_to_real(numbers.low_number));
  const std::vector<BaseMessage> messages = read_base(base);
  MessageHeader h = messages.back().header;
  h.number = real_to_mbf(high + 1);
  h.status = ' ';
  h.to.set("ALL");
  h.subject.set("POSTED MEANWHILE");
  h.block_count = 2;
  h.active_flag = MESSAGE_ACTIVE;
  const size_t header_block = base.size() / MESSAGE_BLOCK_SIZE;
  std::string message(2 * MESSAGE_BLOCK_SIZE, ' ');
  encode_record(h, reinterpret_cast<uint8_t*>(message.data()));
  const std::string text = "Posted on node 2.\xE3";
  message.replace(MESSAGE_BLOCK_SIZE, text.size(), text);
  std::ofstream(base_path, std::ios::binary | std::ios::app) << message;
  std::string index = pty_file_text(index_path);
  uint8_t missing[MESSAGE_INDEX_RECORD_SIZE];
  encode_record(missing_message_index(), missing);
  while (index.size() < size_t(high + 1 - low) * MESSAGE_INDEX_RECORD_SIZE)
    index.append(reinterpret_cast<const char*>(missing), sizeof missing);
  uint8_t record[MESSAGE_INDEX_RECORD_SIZE];
  encode_record(make_message_index(int32_t(header_block)), record);
  index.append(reinterpret_cast<const char*>(record), sizeof record);
  std::ofstream(index_path, std::ios::binary) << index;
  numbers.high_number = real_to_mbf(high + 1);
  numbers.active_count = real_to_mbf(mbf_to_real(numbers.active_count) + 1);
  std::fstream file(base_path, std::ios::binary | std::ios::in | std::ios::out);
  uint8_t block[MESSAGE_BLOCK_SIZE];
  encode_record(numbers, block);
  file.write(reinterpret_cast<const char*>(block), sizeof block);
  return high + 1;
}

UserSettings caller_settings(const std::string& file) {
  const std::string settings = pty_file_text(file);
  uint8_t bytes[USER_SETTINGS_SIZE] = {};
  if (settings.size() >= USER_SETTINGS_SIZE) std::memcpy(bytes, settings.data(), sizeof bytes);
  return decode_record<UserSettings>(bytes);
}

class DownloadChain : public BoardRun {
 public:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(make_root("download"));
    board.caller = CALLER_RECORD;
    board.messages = 40;
    board.logon_minute = 10 * 60;
    ASSERT_NO_FATAL_FAILURE(make_board());
    std::filesystem::create_directories(root + "/MAIL");
  }
};

TEST_F(DownloadChain, PacksTheChosenMailCopiesThePacketAndMovesThePointers) {
  const SampleConference& main_board = sample_conferences()[0];
  const SampleConference& sales = sample_conferences()[3];
  const std::vector<BaseMessage> main_before = read_base(pty_file_text(host(main_board.path)));
  const std::vector<BaseMessage> sales_before = read_base(pty_file_text(host(sales.path)));
  const std::string users_before = pty_file_text(host("C:\\PCB\\MAIN\\USERS"));

  start_door_file();
  // Main board: the first 8 messages, pointer moved; sales: the last 30, pointer kept.
  ASSERT_TRUE(pty_wait_raw(session, WAIT_MS)) << screen_tail();
  pty_send(session, "D\r0 F 8 Y 3 L 30 N N\r");
  // The door ends for the hand-off; the archiver's packet means the restarted door
  // is on its way, and its terminal set-up shows it is ready for keys.
  ASSERT_TRUE(pty_wait_until(
      session, [&] { return std::filesystem::exists(door("work1/SAMPLE.ml")); }, WAIT_MS))
      << screen_tail();
  ASSERT_TRUE(pty_wait_until(
      session, [&] { return !std::filesystem::exists(door("sub1.bat")) || session.exited; },
      WAIT_MS));
  ASSERT_TRUE(pty_wait_raw(session, WAIT_MS)) << screen_tail();
  // A typo at the destination first: it is said, and asked again.
  pty_send(session, "\rC:\\NOPE\\\rC:\\MAIL\\\rQ\r");
  ASSERT_TRUE(pty_wait_exit(session, 2 * WAIT_MS)) << screen_tail();
  EXPECT_EQ(0, session.exit_code) << screen_tail();

  const std::string trace = pty_file_text(door("DEBUG1.OUT"));
  for (const char* shown :
       {"Ready to send SAMPLE.ML.", "where do you want your mail packet -> ",
        "Directory not found: C:\\NOPE\\\r\n", "Mail packet copied to C:\\MAIL\\SAMPLE.ml\r\n",
        "Updating last read pointers...", PROMPT})
    EXPECT_NE(std::string::npos, trace.find(shown)) << shown << "\n" << trace;
  EXPECT_FALSE(std::filesystem::exists(door("down1")));
  EXPECT_FALSE(std::filesystem::exists(door("sub1.bat")));
  EXPECT_FALSE(std::filesystem::exists(door("work1/SAMPLE.ml")));  // sent: deleted

  // The packet, unpacked by another ARC reader.
  const std::string unpacked = root + "/unpacked";
  std::filesystem::create_directories(unpacked);
  ASSERT_TRUE(std::filesystem::exists(root + "/MAIL/SAMPLE.ml"));
  ASSERT_EQ(0, std::system(
                   ("cd '" + unpacked + "' && nomarch -U '" + root + "/MAIL/SAMPLE.ml' >/dev/null")
                       .c_str()));
  std::vector<std::string> members;
  for (const auto& e : std::filesystem::directory_iterator(unpacked))
    members.push_back(e.path().filename());
  std::sort(members.begin(), members.end());
  EXPECT_EQ((std::vector<std::string>{"SAMPLE.0", "SAMPLE.3", "SAMPLE.LST"}), members);

  // The list file: the two conferences in order, count 1 each.
  const std::string list = pty_file_text(unpacked + "/SAMPLE.LST");
  ASSERT_EQ(2 * SELECTION_ENTRY_SIZE, list.size());
  struct Listed {
    char update, method;
    uint16_t conference;
    const char* base_name;
  } listed[] = {{'Y', 'F', 0, "MAIN    "}, {'N', 'L', 3, "SALES   "}};
  for (size_t i = 0; i < 2; ++i) {
    uint8_t bytes[SELECTION_ENTRY_SIZE];
    std::memcpy(bytes, list.data() + i * SELECTION_ENTRY_SIZE, SELECTION_ENTRY_SIZE);
    const SelectionEntry e = decode_record<SelectionEntry>(bytes);
    EXPECT_EQ(listed[i].update, e.update);
    EXPECT_EQ(listed[i].method, e.method_letter);
    EXPECT_EQ(listed[i].conference, e.conference);
    EXPECT_EQ(1u, e.count);
    EXPECT_EQ(listed[i].base_name, e.base_name);
  }

  // Each conference file: a filler block, then the messages the caller may receive,
  // each a packet header and the text blocks as stored.
  struct Expected {
    const char* member;
    std::vector<BaseMessage> messages;
  };
  std::vector<BaseMessage> first_eight, last_thirty;
  for (const BaseMessage& m : main_before)
    if (receivable(m.header) && first_eight.size() < 8) first_eight.push_back(m);
  const int32_t high = number_of(sales_before.back().header);
  for (const BaseMessage& m : sales_before)
    if (receivable(m.header) && number_of(m.header) > high - 30) last_thirty.push_back(m);
  ASSERT_EQ(8u, first_eight.size());
  ASSERT_FALSE(last_thirty.empty());
  bool some_marked_read = false;
  for (const Expected& x : {Expected{"SAMPLE.0", first_eight}, Expected{"SAMPLE.3", last_thirty}}) {
    const std::string data = pty_file_text(unpacked + "/" + x.member);
    size_t at = MESSAGE_BLOCK_SIZE;
    ASSERT_GE(data.size(), at) << x.member;
    EXPECT_EQ(std::string(MESSAGE_BLOCK_SIZE, '\0'), data.substr(0, MESSAGE_BLOCK_SIZE));
    for (const BaseMessage& m : x.messages) {
      ASSERT_LE(at + MESSAGE_BLOCK_SIZE, data.size()) << x.member;
      const std::string h = data.substr(at, MESSAGE_BLOCK_SIZE);
      const MessageHeader& b = m.header;
      char status = b.status;
      if (to_caller(b) && (status == ' ' || status == '*' || status == '~')) {
        status = status == ' ' ? '-' : status == '*' ? '+' : '`';
        some_marked_read = true;
      }
      const int32_t number = number_of(b);
      EXPECT_EQ(status, h[0]) << x.member << " message " << number;
      EXPECT_EQ(std::to_string(number), trimmed(h.substr(1, 7)));
      EXPECT_EQ(b.date.text(), h.substr(8, 8));
      EXPECT_EQ(b.time.text(), h.substr(16, 5));
      const std::string to = b.to.text() == pad("SYSOP") ? pad(board.sysop_alias) : b.to.text();
      EXPECT_EQ(to, h.substr(21, 25)) << x.member << " message " << number;
      const std::string from =
          b.from.text() == pad("SYSOP") ? pad(board.sysop_alias) : b.from.text();
      EXPECT_EQ(from, h.substr(46, 25)) << x.member << " message " << number;
      EXPECT_EQ(b.subject.text(), h.substr(71, 25));
      EXPECT_EQ(std::to_string(b.block_count), trimmed(h.substr(116, 6)));
      EXPECT_EQ(char(MESSAGE_ACTIVE), h[122]);
      at += MESSAGE_BLOCK_SIZE;
      EXPECT_EQ(m.text, data.substr(at, m.text.size())) << x.member << " message " << number;
      at += m.text.size();
    }
    EXPECT_EQ(data.size(), at) << x.member << ": more messages than expected";
  }
  // Messages to the caller went out marked read, and are read in the base now;
  // nothing else in the bases changed.
  EXPECT_TRUE(some_marked_read);
  struct Base {
    const SampleConference& conference;
    const std::vector<BaseMessage>& before;
    const std::vector<BaseMessage>& copied;
  };
  for (const Base& base :
       {Base{main_board, main_before, first_eight}, Base{sales, sales_before, last_thirty}}) {
    const std::vector<BaseMessage> after = read_base(pty_file_text(host(base.conference.path)));
    ASSERT_EQ(base.before.size(), after.size());
    for (size_t i = 0; i < after.size(); ++i) {
      const MessageHeader& b = base.before[i].header;
      bool copied = false;
      for (const BaseMessage& m : base.copied)
        copied = copied || number_of(m.header) == number_of(b);
      char expected = b.status;
      if (copied && to_caller(b))
        expected = b.status == ' ' ? '-' : b.status == '*' ? '+' : b.status == '~' ? '`' : b.status;
      EXPECT_EQ(expected, after[i].header.status)
          << base.conference.path << " message " << number_of(b);
      EXPECT_EQ(base.before[i].text, after[i].text);
    }
  }

  // Pointers: the main board's moved to its high number, in quill.dat and in the
  // caller's USERS record; the sales conference's stayed.
  const int32_t main_high = number_of(main_before.back().header);
  const std::string settings = pty_file_text(door("quill.dat"));
  ASSERT_EQ(USER_SETTINGS_SIZE, settings.size());
  uint8_t record_bytes[USER_SETTINGS_SIZE];
  std::memcpy(record_bytes, settings.data(), USER_SETTINGS_SIZE);
  const UserSettings record = decode_record<UserSettings>(record_bytes);
  EXPECT_EQ(1, record.transfers);
  EXPECT_EQ(uint32_t(main_high), pointer_value(record.last_read[0]));
  EXPECT_EQ(uint32_t(sample_last_read(CALLER_RECORD, 3, board.messages)),
            pointer_value(record.last_read[3]));
  const std::string users = pty_file_text(host("C:\\PCB\\MAIN\\USERS"));
  UsersRecord after{}, before{};
  decode_record(
      reinterpret_cast<const uint8_t*>(users.data()) + (CALLER_RECORD - 1) * USERS_RECORD_SIZE,
      after);
  decode_record(reinterpret_cast<const uint8_t*>(users_before.data()) +
                    (CALLER_RECORD - 1) * USERS_RECORD_SIZE,
                before);
  EXPECT_EQ(double(main_high), mbf_to_real(after.last_read_messages[0]));
  EXPECT_EQ(mbf_to_real(before.last_read_messages[3]), mbf_to_real(after.last_read_messages[3]));
}

// At the destination question an empty answer, or A, gives the transfer up: nothing
// is copied, "Transfer aborted!" is shown and logged, the packet and the queue file
// are deleted, no pointer moves, and the main prompt comes back.
TEST_F(DownloadChain, AnEmptyAnswerOrAAtTheDestinationAbortsTheTransfer) {
  const std::string log = host("C:\\PCB\\MAIN\\CALLER" + std::to_string(board.node));
  for (const char* answer : {"", "A"}) {
    SCOPED_TRACE(std::string("answer \"") + answer + "\"");
    std::filesystem::remove(door("DEBUG1.OUT"));
    const size_t log_before = pty_file_text(log).size();
    const std::string users_before = pty_file_text(host("C:\\PCB\\MAIN\\USERS"));

    ASSERT_NO_FATAL_FAILURE(start_door_file());
    ASSERT_TRUE(pty_wait_raw(session, WAIT_MS)) << screen_tail();
    pty_send(session, "D\r0 F 8 Y 3 L 30 N N\r");
    ASSERT_TRUE(pty_wait_until(
        session, [&] { return std::filesystem::exists(door("work1/SAMPLE.ml")); }, WAIT_MS))
        << screen_tail();
    ASSERT_TRUE(pty_wait_until(
        session, [&] { return !std::filesystem::exists(door("sub1.bat")) || session.exited; },
        WAIT_MS));
    ASSERT_TRUE(pty_wait_raw(session, WAIT_MS)) << screen_tail();
    // Enter at "Ready to send", the answer at the destination, then Q at the prompt
    // that comes back (were the question asked again, Q would answer it instead).
    std::string keys = "\r";
    keys += answer;
    pty_send(session, keys + "\rQ\r");
    ASSERT_TRUE(pty_wait_exit(session, 2 * WAIT_MS)) << screen_tail();
    EXPECT_EQ(0, session.exit_code) << screen_tail();

    const std::string trace = pty_file_text(door("DEBUG1.OUT"));
    const std::string question = "where do you want your mail packet -> ";
    const size_t asked = trace.find(question);
    ASSERT_NE(std::string::npos, asked) << trace;
    EXPECT_EQ(std::string::npos, trace.find(question, asked + 1)) << "asked again\n" << trace;
    const size_t aborted = trace.find("Transfer aborted!\r\n", asked);
    EXPECT_NE(std::string::npos, aborted) << trace;
    EXPECT_NE(std::string::npos, trace.find(PROMPT, aborted)) << trace;
    EXPECT_EQ(std::string::npos, trace.find("Updating last read pointers...")) << trace;
    EXPECT_NE(std::string::npos, pty_file_text(log).find("Transfer aborted!", log_before));

    EXPECT_TRUE(std::filesystem::is_empty(root + "/MAIL"));
    EXPECT_FALSE(std::filesystem::exists(door("work1/SAMPLE.ml")));
    EXPECT_FALSE(std::filesystem::exists(door("queue.1")));
    EXPECT_FALSE(std::filesystem::exists(door("down1")));
    EXPECT_FALSE(std::filesystem::exists(door("sub1.bat")));

    // No transfer recorded and no pointer moved, in quill.dat or in USERS.
    const std::string settings = pty_file_text(door("quill.dat"));
    ASSERT_EQ(USER_SETTINGS_SIZE, settings.size());
    uint8_t record_bytes[USER_SETTINGS_SIZE];
    std::memcpy(record_bytes, settings.data(), USER_SETTINGS_SIZE);
    const UserSettings record = decode_record<UserSettings>(record_bytes);
    EXPECT_EQ(0, record.transfers);
    for (int c : {0, 3})
      EXPECT_EQ(uint32_t(sample_last_read(CALLER_RECORD, c, board.messages)),
                pointer_value(record.last_read[size_t(c)]))
          << "conference " << c;
    const std::string users = pty_file_text(host("C:\\PCB\\MAIN\\USERS"));
    UsersRecord after{}, before{};
    const size_t at = (CALLER_RECORD - 1) * USERS_RECORD_SIZE;
    decode_record(reinterpret_cast<const uint8_t*>(users.data()) + at, after);
    decode_record(reinterpret_cast<const uint8_t*>(users_before.data()) + at, before);
    for (int c : {0, 3})
      EXPECT_EQ(mbf_to_real(before.last_read_messages[size_t(c)]),
                mbf_to_real(after.last_read_messages[size_t(c)]))
          << "conference " << c;
  }
}

// A caller whose packet format is QWK takes the same selection as a QWK packet:
// written by the door in the same run (no hand-off, no archiver), copied to the
// destination typed, and what it holds read back with Debian's unzip: the
// messages of the bases in QWK headers, the indexes pointing at them, the
// conferences the caller may read with their names from PCBoard's list.
TEST_F(DownloadChain, AQwkCallerTakesTheSameMailAsAQwkPacketInTheSameRun) {
  const SampleConference& main_board = sample_conferences()[0];
  const SampleConference& sales = sample_conferences()[3];
  const std::vector<BaseMessage> main_before = read_base(pty_file_text(host(main_board.path)));
  const std::vector<BaseMessage> sales_before = read_base(pty_file_text(host(sales.path)));
  // The caller's record, known to the door, with QWK as the packet format.
  UserSettings known;
  known.name.set(CALLER);
  known.packet_format = PACKET_FORMAT_QWK;
  for (int c = 0; c < 10; ++c)
    set_pointer_value(known.last_read[c], sample_last_read(CALLER_RECORD, c, board.messages));
  uint8_t known_bytes[USER_SETTINGS_SIZE];
  encode_record(known, known_bytes);
  std::ofstream(door("quill.dat"), std::ios::binary)
      .write(reinterpret_cast<const char*>(known_bytes), USER_SETTINGS_SIZE);

  start_door_file();
  ASSERT_TRUE(pty_wait_raw(session, WAIT_MS)) << screen_tail();
  pty_send(session, "D\r0 F 8 Y 3 L 30 N N\r");
  // The Ready prompt follows the extraction in the same run: no hand-off.
  ASSERT_TRUE(pty_wait_for(session, "Press (enter) to continue or (A)bort -> ", WAIT_MS))
      << screen_tail();
  EXPECT_FALSE(std::filesystem::exists(door("sub1.bat")));
  EXPECT_FALSE(std::filesystem::exists(door("down1")));
  pty_send(session, "\r");
  ASSERT_TRUE(pty_wait_for(session, "where do you want your mail packet -> ", WAIT_MS))
      << screen_tail();
  pty_send(session, "C:\\MAIL\\\rQ\r");
  ASSERT_TRUE(pty_wait_exit(session, 2 * WAIT_MS)) << screen_tail();
  EXPECT_EQ(0, session.exit_code) << screen_tail();
  const std::string trace = pty_file_text(door("DEBUG1.OUT"));
  for (const char* shown :
       {"Ready to send SAMPLE.QWK.", "Mail packet copied to C:\\MAIL\\SAMPLE.QWK\r\n",
        "Updating last read pointers...", PROMPT})
    EXPECT_NE(std::string::npos, trace.find(shown)) << shown << "\n" << trace;
  EXPECT_EQ(std::string::npos, trace.find("SAMPLE.ML"));
  EXPECT_FALSE(std::filesystem::exists(door("work1/SAMPLE.QWK")));  // sent: deleted

  const std::string packet = root + "/MAIL/SAMPLE.QWK";
  ASSERT_TRUE(std::filesystem::exists(packet));
  ASSERT_EQ(0, std::system(("unzip -tq '" + packet + "' >/dev/null").c_str()));
  const std::string unpacked = root + "/unpacked";
  std::filesystem::create_directories(unpacked);
  ASSERT_EQ(0, std::system(("cd '" + unpacked + "' && unzip -q '" + packet + "'").c_str()));
  std::vector<std::string> members;
  for (const auto& e : std::filesystem::directory_iterator(unpacked))
    members.push_back(e.path().filename());
  std::sort(members.begin(), members.end());
  EXPECT_EQ((std::vector<std::string>{"000.NDX", "003.NDX", "CONTROL.DAT", "DOOR.ID",
                                      "MESSAGES.DAT", "PERSONAL.NDX", "TOREADER.EXT"}),
            members);

  // MESSAGES.DAT: block 0, then the same messages as the door's packet would hold,
  // each a QWK header and its text blocks as stored.
  std::vector<BaseMessage> first_eight, last_thirty;
  for (const BaseMessage& m : main_before)
    if (receivable(m.header) && first_eight.size() < 8) first_eight.push_back(m);
  const int32_t high = number_of(sales_before.back().header);
  for (const BaseMessage& m : sales_before)
    if (receivable(m.header) && number_of(m.header) > high - 30) last_thirty.push_back(m);
  const std::string data = pty_file_text(unpacked + "/MESSAGES.DAT");
  // The 1-based header block and conference low byte of each message, by
  // conference, and of those to the caller.
  using Indexed = std::vector<std::pair<uint32_t, uint8_t>>;
  std::map<uint16_t, Indexed> headers;
  Indexed personal;
  size_t at = MESSAGE_BLOCK_SIZE;
  uint16_t logical = 0;
  for (const auto& [conference, messages] :
       {std::pair<uint16_t, const std::vector<BaseMessage>&>{0, first_eight},
        std::pair<uint16_t, const std::vector<BaseMessage>&>{3, last_thirty}}) {
    for (const BaseMessage& m : messages) {
      ASSERT_LE(at + MESSAGE_BLOCK_SIZE, data.size());
      const std::string h = data.substr(at, MESSAGE_BLOCK_SIZE);
      const MessageHeader& b = m.header;
      const int32_t number = number_of(b);
      char status = b.status;
      if (to_caller(b) && (status == ' ' || status == '*' || status == '~')) {
        status = status == ' ' ? '-' : status == '*' ? '+' : '`';
      }
      EXPECT_EQ(status, h[0]) << conference << " message " << number;
      EXPECT_EQ(std::to_string(number), trimmed(h.substr(1, 7)));
      EXPECT_EQ(b.date.text(), h.substr(8, 8));
      EXPECT_EQ(b.time.text(), h.substr(16, 5));
      const std::string to = b.to.text() == pad("SYSOP") ? pad(board.sysop_alias) : b.to.text();
      EXPECT_EQ(to, h.substr(21, 25));
      EXPECT_EQ(b.subject.text(), h.substr(71, 25));
      EXPECT_EQ(std::to_string(1 + m.text.size() / MESSAGE_BLOCK_SIZE), trimmed(h.substr(116, 6)));
      EXPECT_EQ(char(MESSAGE_ACTIVE), h[122]);
      EXPECT_EQ(conference, uint8_t(h[123]) | uint8_t(h[124]) << 8);
      EXPECT_EQ(++logical, uint8_t(h[125]) | uint8_t(h[126]) << 8);
      EXPECT_EQ(' ', h[127]);
      const std::pair<uint32_t, uint8_t> indexed{uint32_t(at / MESSAGE_BLOCK_SIZE + 1),
                                                 uint8_t(conference)};
      headers[conference].push_back(indexed);
      if (to_caller(b)) personal.push_back(indexed);
      at += MESSAGE_BLOCK_SIZE;
      EXPECT_EQ(m.text, data.substr(at, m.text.size())) << conference << " message " << number;
      at += m.text.size();
    }
  }
  EXPECT_EQ(data.size(), at) << "more messages than expected";
  ASSERT_FALSE(personal.empty());
  // The indexes: the header block of each message, and the conference's low byte.
  auto index_of = [](const std::string& ndx) {
    Indexed records;
    for (size_t i = 0; i + 5 <= ndx.size(); i += 5) {
      MbfSingle v;
      std::memcpy(&v, ndx.data() + i, 4);
      records.push_back({uint32_t(mbf_to_real(v)), uint8_t(ndx[i + 4])});
    }
    return records;
  };
  EXPECT_EQ(headers[0], index_of(pty_file_text(unpacked + "/000.NDX")));
  EXPECT_EQ(headers[3], index_of(pty_file_text(unpacked + "/003.NDX")));
  EXPECT_EQ(personal, index_of(pty_file_text(unpacked + "/PERSONAL.NDX")));

  // CONTROL.DAT: the board, the caller, the count, the conferences JOHN DOE may
  // read (not 2, not offered; not 4, not registered; not 40, members only).
  const std::vector<std::string> control = {"SAMPLE",
                                            "",
                                            "",
                                            board.sysop_alias + ",Sysop",
                                            "0,SAMPLE",
                                            "06-14-1991,10:00:00",
                                            CALLER,
                                            "",
                                            "0",
                                            std::to_string(logical),
                                            "2",
                                            "0",
                                            "Main Board",
                                            "1",
                                            "Modem and Software Support",
                                            "3",
                                            "Buy and Sell",
                                            "HELLO",
                                            "NEWS",
                                            "GOODBYE"};
  std::vector<std::string> got_control;
  const std::string control_text = pty_file_text(unpacked + "/CONTROL.DAT");
  for (size_t from = 0, end; (end = control_text.find("\r\n", from)) != std::string::npos;
       from = end + 2)
    got_control.push_back(control_text.substr(from, end - from));
  ASSERT_EQ(control.size(), got_control.size()) << control_text;
  for (size_t i = 0; i < control.size(); ++i) {
    // The packet's time is the door's clock when it was made: some seconds on.
    if (i == 5) {
      EXPECT_EQ(control[i].substr(0, 14), got_control[i].substr(0, 14));
    } else {
      EXPECT_EQ(control[i], got_control[i]) << "CONTROL.DAT line " << i + 1;
    }
  }
  EXPECT_EQ(
      "DOOR = Quillpost\r\nVERSION = 2.72\r\nSYSTEM = PCBoard 14\r\n"
      "CONTROLNAME = QUILLPOST\r\nCONTROLTYPE = ADD\r\nCONTROLTYPE = DROP\r\n",
      pty_file_text(unpacked + "/DOOR.ID"));
  EXPECT_EQ("AREA 0 a\r\nAREA 1\r\nAREA 3 a\r\n", pty_file_text(unpacked + "/TOREADER.EXT"));

  // The pointers moved as for the door's own packet, and the transfer is counted
  // and logged.
  const std::string settings = pty_file_text(door("quill.dat"));
  ASSERT_EQ(USER_SETTINGS_SIZE, settings.size());
  std::memcpy(known_bytes, settings.data(), USER_SETTINGS_SIZE);
  const UserSettings record = decode_record<UserSettings>(known_bytes);
  EXPECT_EQ(1, record.transfers);
  EXPECT_EQ(PACKET_FORMAT_QWK, record.packet_format);
  EXPECT_EQ(uint32_t(number_of(main_before.back().header)), pointer_value(record.last_read[0]));
  EXPECT_EQ(uint32_t(sample_last_read(CALLER_RECORD, 3, board.messages)),
            pointer_value(record.last_read[3]));
  const std::string log = pty_file_text(host("C:\\PCB\\MAIN\\CALLER1"));
  EXPECT_NE(std::string::npos, log.find("Packet successfully transmitted.")) << log;
  EXPECT_NE(std::string::npos, log.find(" bytes) : SAMPLE.QWK")) << log;
}

// Messages posted on another node after the packet was built, while it waits to
// be sent: the pointer moves to what the packet holds, not past the new messages,
// and the caller's next packet brings them (all mail from the message at the
// pointer on).
TEST_F(DownloadChain, AMessagePostedDuringTheTransferComesWithTheNextPacket) {
  const SampleConference& main_board = sample_conferences()[0];
  const std::string base_path = host(main_board.path);
  const std::string index_path = host(message_index_file_name(main_board.path));
  const std::vector<BaseMessage> before = read_base(pty_file_text(base_path));
  const int32_t built_high = number_of(before.back().header);
  std::filesystem::create_directories(root + "/MAIL2");

  ASSERT_NO_FATAL_FAILURE(start_door_file());
  ASSERT_TRUE(pty_wait_raw(session, WAIT_MS)) << screen_tail();
  // The last 5 messages of the main board, pointer moved.
  pty_send(session, "D\r0 L 5 Y N\r");
  ASSERT_TRUE(pty_wait_until(
      session, [&] { return std::filesystem::exists(door("work1/SAMPLE.ml")); }, WAIT_MS))
      << screen_tail();
  ASSERT_TRUE(pty_wait_until(
      session, [&] { return !std::filesystem::exists(door("sub1.bat")) || session.exited; },
      WAIT_MS));
  ASSERT_TRUE(pty_wait_raw(session, WAIT_MS)) << screen_tail();
  pty_send(session, "\r");
  ASSERT_TRUE(pty_wait_for(session, "where do you want your mail packet -> ", WAIT_MS))
      << screen_tail();
  const int32_t first_posted = post_another_message(base_path, index_path);
  const int32_t posted = post_another_message(base_path, index_path);
  pty_send(session, "C:\\MAIL\\\r");
  // The transfer is recorded, then the pointer moved, and the node lock let go.
  const uint32_t pointer_before = uint32_t(sample_last_read(CALLER_RECORD, 0, board.messages));
  ASSERT_TRUE(pty_wait_until(
      session,
      [&] {
        const UserSettings r = caller_settings(door("quill.dat"));
        return r.transfers == 1 && pointer_value(r.last_read[0]) != pointer_before &&
               !std::filesystem::exists(door("lock.qul"));
      },
      WAIT_MS))
      << screen_tail();
  EXPECT_EQ(uint32_t(built_high), pointer_value(caller_settings(door("quill.dat")).last_read[0]));

  // All mail since last time: the new message alone.
  pty_send(session, "D\r0 A Y N\r");
  ASSERT_TRUE(pty_wait_until(
      session, [&] { return std::filesystem::exists(door("work1/SAMPLE.ml")); }, WAIT_MS))
      << screen_tail();
  ASSERT_TRUE(pty_wait_until(
      session, [&] { return !std::filesystem::exists(door("sub1.bat")) || session.exited; },
      WAIT_MS));
  ASSERT_TRUE(pty_wait_raw(session, WAIT_MS)) << screen_tail();
  pty_send(session, "\rC:\\MAIL2\\\rQ\r");
  ASSERT_TRUE(pty_wait_exit(session, 2 * WAIT_MS)) << screen_tail();
  EXPECT_EQ(0, session.exit_code) << screen_tail();

  const std::string unpacked = root + "/unpacked";
  std::filesystem::create_directories(unpacked);
  ASSERT_TRUE(std::filesystem::exists(root + "/MAIL2/SAMPLE.ml")) << screen_tail();
  ASSERT_EQ(0, std::system(
                   ("cd '" + unpacked + "' && nomarch -U '" + root + "/MAIL2/SAMPLE.ml' >/dev/null")
                       .c_str()));
  // The packet's messages (from the message at the pointer on) hold both posted
  // ones, each a header and its one text block.
  const std::string data = pty_file_text(unpacked + "/SAMPLE.0");
  std::vector<int32_t> numbers;
  for (size_t at = MESSAGE_BLOCK_SIZE; at + MESSAGE_BLOCK_SIZE <= data.size();) {
    numbers.push_back(std::stoi(data.substr(at + 1, 7)));
    at += MESSAGE_BLOCK_SIZE * size_t(std::stoi(data.substr(at + 116, 6)));
  }
  EXPECT_EQ((std::vector<int32_t>{built_high, first_posted, posted}), numbers);
  EXPECT_EQ(uint32_t(posted), pointer_value(caller_settings(door("quill.dat")).last_read[0]));
}

}  // namespace
