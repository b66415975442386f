// The reply packet of the sample board: makeboard leaves the caller's packet in
// C:\UP, the real pkxarc unpacks it, and every reply and kill in it is one the door
// would carry out for that caller; the reply-packet builder lays out blocks, headers
// and kill records as the door reads them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "board/packet_header.h"
#include "common/helpers.h"
#include "common/mbf.h"
#include "records/message_base_records.h"
#include "sampleboard/sample_board.h"
#include "support/pty_session.h"

namespace {

std::string padded(const std::string& s, size_t width) {
  return s + std::string(width - s.size(), ' ');
}

const uint8_t* bytes_at(const std::string& s, size_t offset) {
  return reinterpret_cast<const uint8_t*>(s.data()) + offset;
}

// One reply as the door reads it from a reply file.
struct ReadReply {
  PacketHeader header;
  int32_t blocks;
  std::string text;
};

// Walks a reply file from block 1 as the door does; false when a reply's text runs
// past the file's end or the file is not whole blocks.
bool read_replies(const std::string& file, std::vector<ReadReply>& replies) {
  if (file.size() < 128 || file.size() % 128 != 0) return false;
  for (size_t at = 128; at < file.size();) {
    ReadReply r;
    decode_record(bytes_at(file, at), r.header);
    r.blocks = r.header.blocks.value();
    if (r.blocks < 1 || at + size_t(r.blocks) * 128 > file.size()) return false;
    r.text = file.substr(at + 128, size_t(r.blocks - 1) * 128);
    replies.push_back(r);
    at += size_t(r.blocks) * 128;
  }
  return true;
}

class ReplyPacket : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quill-reply-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    root = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(root); }

  // Writes a fresh board and unpacks its reply packet with the real pkxarc into
  // C:\X; gives the member files by name.
  std::map<std::string, std::string> unpack(BoardOptions& o) {
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    o.directory = root;
    std::string error;
    EXPECT_TRUE(write_sample_board(o, error)) << error;
    const std::string packet = sample_reply_packet_path(o);
    EXPECT_TRUE(std::filesystem::is_regular_file(sample_host_path(o, packet))) << packet;
    std::filesystem::create_directories(root + "/X");
    PtySession s;
    PtyOptions p;
    p.argv = {std::string(QUILL_BIN) + "/pkxarc", packet, "C:\\X"};
    p.env = {{"QUILL_DRIVE_C", root}};
    EXPECT_TRUE(pty_start(s, p, &error)) << error;
    EXPECT_TRUE(pty_wait_exit(s, 20000)) << s.output;
    EXPECT_EQ(0, s.exit_code) << s.output;
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(root + "/X"))
      files[e.path().filename().string()] = pty_file_text(e.path().string());
    return files;
  }

  std::string root;
};

// Per caller: which conferences get replies, and whether a kill comes along.
TEST_F(ReplyPacket, MakeboardLeavesThePacketOfTheCallersOwnRepliesAndKill) {
  struct Case {
    int caller;
    const char* codename;
    int messages;
    std::map<int, int> replies;  // conference -> replies
    bool kill;
  };
  const Case cases[] = {
      {2, "SAMPLE", 300, {{0, 2}, {3, 1}}, true},  // JOHN DOE, the demo's caller
      {1, "sample", 40, {{0, 2}, {3, 1}}, true},   // the sysop; the codename in small letters
      {5, "QBOARD", 60, {{0, 2}, {1, 1}}, true},   // ALICE WONG is not in SALES
      {4, "SAMPLE", 60, {{0, 3}}, false},  // FRED JONES: no conference, a level that kills nothing
      {2, "SAMPLE", 0, {{0, 2}, {3, 1}}, false},  // empty bases: nothing of the caller's to kill
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("caller " + std::to_string(c.caller) + ", " + std::to_string(c.messages) +
                 " messages");
    BoardOptions o;
    o.caller = c.caller;
    o.codename = c.codename;
    o.messages = c.messages;
    std::map<std::string, std::string> files = unpack(o);
    const std::string name = sample_users()[size_t(c.caller - 1)].name;
    const SampleUser& user = sample_users()[size_t(c.caller - 1)];

    std::set<std::string> expected_names;
    for (const auto& [conference, count] : c.replies) {
      const std::string file_name = upper_case(c.codename) + "." + std::to_string(conference);
      ASSERT_TRUE(files.count(file_name)) << file_name;
      std::vector<ReadReply> replies;
      ASSERT_TRUE(read_replies(files[file_name], replies)) << file_name;
      ASSERT_EQ(size_t(count), replies.size()) << file_name;
      // The door refuses conferences the caller is not registered in.
      const bool may_enter =
          conference == 0 || std::find(user.conferences.begin(), user.conferences.end(),
                                       conference) != user.conferences.end();
      EXPECT_TRUE(may_enter) << conference;
      EXPECT_NE("N/A", sample_conferences()[size_t(conference)].path);
      for (const ReadReply& r : replies) {
        EXPECT_EQ(padded(name, 25), r.header.from.text());
        EXPECT_EQ(PACKET_ACTIVE, r.header.active);
        EXPECT_EQ(' ', r.header.status);
        EXPECT_GE(r.blocks, 2) << "every reply has text";
        EXPECT_NE(std::string(25, ' '), r.header.subject.text());
        // Text lines end with E3h; the last block is padded with blanks.
        const size_t end = r.text.find_last_not_of(' ');
        ASSERT_NE(std::string::npos, end);
        EXPECT_EQ(SAMPLE_LINE_END, r.text[end]);
        EXPECT_EQ(std::string::npos, r.text.find('\0'));
        // The header posts as a base header of the same blocks, sender and addressee.
        uint8_t block[128];
        encode_record(r.header, block);
        to_base_header(block);
        MessageHeader h;
        decode_record(block, h);
        EXPECT_EQ(r.blocks, h.block_count);
        EXPECT_EQ(padded(name, 25), h.from.text());
        EXPECT_EQ(r.header.to.text(), h.to.text());
      }
      expected_names.insert(file_name);
    }

    const std::string kill_name = upper_case(c.codename) + ".KIL";
    EXPECT_EQ(c.kill, files.count(kill_name) == 1);
    if (files.count(kill_name)) {
      expected_names.insert(kill_name);
      const std::string& kil = files[kill_name];
      ASSERT_EQ(4u, kil.size());
      const int16_t number = int16_t(uint16_t(uint8_t(kil[0]) | uint8_t(kil[1]) << 8));
      EXPECT_EQ(0, uint8_t(kil[2]) | uint8_t(kil[3]) << 8);
      // In the written main board the message is there, active, and the caller's.
      const SampleConference& main_board = sample_conferences()[0];
      const std::string base = pty_file_text(sample_host_path(o, main_board.path));
      const std::string index = pty_file_text(sample_host_path(o, main_board.path + ".NDX"));
      const size_t record = size_t(number - main_board.first_number);
      ASSERT_LT(record * 4 + 4, index.size() + 1);
      const int32_t block = int32_t(mbf_to_real(read_mbf_single(bytes_at(index, record * 4))));
      ASSERT_GE(block, 1);
      ASSERT_LE(size_t(block) * 128, base.size());
      MessageHeader h;
      decode_record(bytes_at(base, size_t(block - 1) * 128), h);
      EXPECT_EQ(number, int32_t(mbf_to_real(h.number)));
      EXPECT_EQ(MESSAGE_ACTIVE, h.active_flag);
      EXPECT_TRUE(h.from.text() == padded(name, 25) || h.to.text() == padded(name, 25))
          << "message " << number << " is not the caller's";
    }
    EXPECT_EQ(expected_names.size(), files.size()) << "no other member in the packet";
  }
}

TEST_F(ReplyPacket, NoReplyLeavesThePacketOut) {
  BoardOptions o;
  std::string error;
  std::vector<std::string> args = {"makeboard", "--no-reply", root};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  ASSERT_EQ(BoardCommand::write, parse_board_options(int(argv.size()), argv.data(), o, error))
      << error;
  EXPECT_FALSE(o.reply_packet);
  ASSERT_TRUE(write_sample_board(o, error)) << error;
  EXPECT_TRUE(std::filesystem::is_directory(sample_host_path(o, SAMPLE_UPLOAD_DIRECTORY)));
  EXPECT_TRUE(std::filesystem::is_empty(sample_host_path(o, SAMPLE_UPLOAD_DIRECTORY)));
  EXPECT_NE(std::string::npos, board_usage().find("--no-reply"));
}

// The builder: whole blocks with the header's count, replies grouped by conference
// in conference order, kill records little-endian.
TEST(ReplyPacketBuilder, BlocksFilesAndKillRecords) {
  struct Case {
    size_t text_size;
    int blocks;
  };
  for (const Case& c : {Case{0, 1}, Case{1, 2}, Case{128, 2}, Case{129, 3}, Case{3 * 128, 4}}) {
    SCOPED_TRACE(c.text_size);
    SampleReply r;
    r.from = "JOHN DOE";
    r.to = "MARY SMITH";
    r.subject = "A subject that is longer than the field";
    r.text = std::string(c.text_size, 'x');
    r.reference = 1234567;
    const std::string bytes = reply_message_bytes(r);
    ASSERT_EQ(size_t(c.blocks) * 128, bytes.size());
    PacketHeader h;
    decode_record(bytes_at(bytes, 0), h);
    EXPECT_EQ(padded(std::to_string(c.blocks), 6), h.blocks.text());
    EXPECT_EQ("1234567 ", h.reference.text());
    EXPECT_EQ("A subject that is longer ", h.subject.text());
    EXPECT_EQ(padded("MARY SMITH", 25), h.to.text());
    EXPECT_EQ(PACKET_ACTIVE, h.active);
    EXPECT_EQ(std::string(c.text_size, 'x') + std::string(bytes.size() - 128 - c.text_size, ' '),
              bytes.substr(128));
  }
  SampleReply passed_over;
  passed_over.active = false;
  EXPECT_NE(PACKET_ACTIVE, uint8_t(reply_message_bytes(passed_over)[122]));

  SampleReply a, b, c;
  a.conference = 7;
  a.subject = "first in 7";
  b.conference = 0;
  b.subject = "only in 0";
  c.conference = 7;
  c.subject = "second in 7";
  auto files = reply_packet_files("qb", {a, b, c}, {{300, 3}, {-2, 0}});
  ASSERT_EQ(3u, files.size());
  EXPECT_EQ("QB.0", files[0].name);
  EXPECT_EQ(std::string(128, ' ') + reply_message_bytes(b), files[0].bytes);
  EXPECT_EQ("QB.7", files[1].name);
  EXPECT_EQ(std::string(128, ' ') + reply_message_bytes(a) + reply_message_bytes(c),
            files[1].bytes);
  EXPECT_EQ("QB.KIL", files[2].name);
  EXPECT_EQ(std::string("\x2C\x01\x03\x00\xFE\xFF\x00\x00", 8), files[2].bytes);
  EXPECT_EQ(1u, reply_packet_files("qb", {b}, {}).size()) << "no kill file without kills";
}

}  // namespace
