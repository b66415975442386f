// The reply upload from end to end, with the real programs: on a makeboard board a
// caller at the local console runs the door through the door file (dosbatch), types
// U and the place of a reply packet packed by the real pkarc; the door copies it and
// ends, the node batch file has the real pkxarc unpack it and starts the door again,
// which posts the replies and carries out the kill requests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/mbf.h"
#include "sampleboard/sample_board.h"
#include "support/board_run.h"
#include "support/pty_session.h"

namespace {

constexpr int WAIT_MS = 15000;
constexpr const char* PROMPT = "Quillpost Door Command -> ";
constexpr const char* CALLER = "JOHN DOE";  // USERS record 2, security 20: may kill own messages

std::string padded(const std::string& s, size_t width) {
  return s + std::string(width - s.size(), ' ');
}

// A reply of the reader's: its text is text_blocks blocks of one letter.
SampleReply reply(int conference, const std::string& from, const std::string& to,
                  const std::string& subject, int text_blocks, char letter) {
  SampleReply r;
  r.conference = conference;
  r.from = from;
  r.to = to;
  r.subject = subject;
  r.text = std::string(size_t(text_blocks) * 128, letter);
  return r;
}

struct Base {
  std::string bytes;
  std::string index;
  double number(size_t offset) const {
    return mbf_to_real(read_mbf_single(reinterpret_cast<const uint8_t*>(bytes.data()) + offset));
  }
  double index_value(size_t record) const {
    return mbf_to_real(
        read_mbf_single(reinterpret_cast<const uint8_t*>(index.data()) + 4 * record));
  }
  std::string block(size_t b) const { return bytes.substr(b * 128, 128); }
};

class UploadChain : public BoardRun {
 public:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(make_root("upload"));
    board.messages = 30;
    board.logon_minute = 10 * 60;
    board.reply_packet = false;  // each test packs its own
    ASSERT_NO_FATAL_FAILURE(make_board());
  }
  Base base(const SampleConference& c) {
    return {pty_file_text(host(c.path)), pty_file_text(host(c.path + ".NDX"))};
  }
};

TEST_F(UploadChain, PostsTheRepliesAndKillsThroughTheRealChain) {
  const SampleConference& main_board = sample_conferences()[0];
  const SampleConference& sales = sample_conferences()[3];
  // Kill requests: a main-board message to or from the caller, and one of someone
  // else's, which a caller of level 20 may not kill.
  int own = -1, other = -1;
  for (int k = 0; k < board.messages; ++k) {
    const SampleMessage m = sample_message(main_board, k);
    if (m.killed) continue;
    const bool mine = m.to == CALLER || m.from == CALLER;
    if (mine && own < 0) own = k;
    if (!mine && m.status == ' ' && other < 0) other = k;
  }
  ASSERT_GE(own, 0);
  ASSERT_GE(other, 0);
  const SampleMessage own_message = sample_message(main_board, own);
  const SampleMessage other_message = sample_message(main_board, other);
  const Base main_before = base(main_board);
  const Base sales_before = base(sales);
  const double main_high = main_before.number(0), sales_high = sales_before.number(0);

  // The reply packet, packed by the real pkarc into C:\UP\SAMPLE.REP.
  const std::string staging = root + "/STAGE";
  std::filesystem::create_directories(staging);
  std::filesystem::create_directories(root + "/UP");
  for (const ReplyPacketFile& f :
       reply_packet_files("SAMPLE",
                          {reply(0, CALLER, "MARY SMITH", "FIRST REPLY", 2, 'a'),
                           reply(0, "FRED JONES", "ALL", "NOT MINE", 1, 'b'),
                           reply(0, CALLER, "QUILL SYSOP", "TO THE SYSOP", 1, 'c'),
                           reply(3, CALLER, "ALL", "SALES REPLY", 3, 'd')},
                          {{own_message.number, 0}, {other_message.number, 0}}))
    std::ofstream(staging + "/" + f.name, std::ios::binary) << f.bytes;
  const std::string pack =
      "cd '" + staging + "' && '" + QUILL_BIN + "/pkarc' m ../UP/SAMPLE.REP 'SAMPLE.*' >/dev/null";
  ASSERT_EQ(0, std::system(pack.c_str()));
  ASSERT_TRUE(std::filesystem::exists(root + "/UP/SAMPLE.REP"));

  ASSERT_NO_FATAL_FAILURE(start_door_file());
  ASSERT_TRUE(pty_wait_raw(session, WAIT_MS)) << screen_tail();
  // Two typos at the packet's place first: each is said, and asked again.
  pty_send(session, "U\r\rC:\\NOPE\\\rC:\\MAIL\\\rC:\\UP\\\r");
  // The door ends for the hand-off; the restarted door deletes sub1.bat, posts, and
  // waits at its prompt.
  ASSERT_TRUE(pty_wait_until(
      session, [&] { return std::filesystem::exists(door("up1")); }, WAIT_MS))
      << screen_tail();
  ASSERT_TRUE(pty_wait_until(
      session, [&] { return !std::filesystem::exists(door("up1")) || session.exited; }, WAIT_MS))
      << screen_tail();
  ASSERT_TRUE(pty_wait_raw(session, WAIT_MS)) << screen_tail();
  pty_send(session, "Q\r");
  ASSERT_TRUE(pty_wait_exit(session, 2 * WAIT_MS)) << screen_tail();
  EXPECT_EQ(0, session.exit_code) << screen_tail();

  const std::string trace = pty_file_text(door("DEBUG1.OUT"));
  const auto main_number = [&](int i) { return std::to_string(int(main_high) + i); };
  size_t at = 0;
  for (const std::string& shown :
       {std::string("Ready to receive SAMPLE.REP.  "), std::string("Where is the mail packet? "),
        std::string("Directory not found: C:\\NOPE\\\r\n"),
        std::string("No SAMPLE.REP in C:\\MAIL\\\r\n"),
        "Message Left: Main Board # " + main_number(1),
        "Message Left: Main Board # " + main_number(2),
        std::string("1 replies not from JOHN DOE were not posted: Main Board\r\n"),
        "Message Left: SALES Conference # " + std::to_string(int(sales_high) + 1),
        "Message Killed: Main Board # " + std::to_string(own_message.number),
        std::string(PROMPT)}) {
    const size_t found = trace.find(shown, at);
    ASSERT_NE(std::string::npos, found) << shown << "\n" << trace;
    at = found;
  }
  EXPECT_EQ(std::string::npos,
            trace.find("Message Killed: Main Board # " + std::to_string(other_message.number)));
  EXPECT_FALSE(std::filesystem::exists(door("sub1.bat")));
  EXPECT_TRUE(std::filesystem::is_empty(door("work1")));

  // The main board: two new messages at its end, indexed, counted; the kill marked.
  const Base main_after = base(main_board);
  EXPECT_EQ(main_high + 2, main_after.number(0));
  EXPECT_EQ(main_before.number(4), main_after.number(4));
  EXPECT_EQ(main_before.number(8) + 2, main_after.number(8));
  EXPECT_EQ("      ", main_after.bytes.substr(16, 6));
  const size_t low = size_t(main_before.number(4));
  const size_t first_new = main_before.bytes.size() / 128;
  struct Posted {
    size_t block;
    const char* to;
    const char* subject;
    int blocks;
  } posted[] = {{first_new, "MARY SMITH", "FIRST REPLY", 3},
                {first_new + 3, "SYSOP", "TO THE SYSOP", 2}};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const std::string h = main_after.block(posted[i].block);
    EXPECT_EQ(main_high + 1 + i,
              mbf_to_real(read_mbf_single(reinterpret_cast<const uint8_t*>(h.data()) + 1)));
    EXPECT_EQ(posted[i].blocks, uint8_t(h[9]));
    EXPECT_EQ("06-14-91", h.substr(10, 8));
    EXPECT_EQ(padded(posted[i].to, 25), h.substr(23, 25));
    EXPECT_EQ(padded(CALLER, 25), h.substr(58, 25));
    EXPECT_EQ(padded(posted[i].subject, 25), h.substr(83, 25));
    EXPECT_EQ(225, uint8_t(h[120]));
    EXPECT_EQ('E', h[121]);
    EXPECT_EQ(double(posted[i].block + 1),
              main_after.index_value(size_t(main_high) + 1 + size_t(i) - low));
  }
  EXPECT_EQ(first_new + 5, main_after.bytes.size() / 128);
  const double own_value = main_before.index_value(size_t(own_message.number) - low);
  EXPECT_EQ(-1, main_after.index_value(size_t(own_message.number) - low));
  EXPECT_EQ(226, uint8_t(main_after.block(size_t(own_value) - 1)[120]));
  EXPECT_EQ(main_before.index_value(size_t(other_message.number) - low),
            main_after.index_value(size_t(other_message.number) - low));
  const double other_value = main_before.index_value(size_t(other_message.number) - low);
  EXPECT_EQ(225, uint8_t(main_after.block(size_t(other_value) - 1)[120]));

  // The sales conference: one message of four blocks.
  const Base sales_after = base(sales);
  EXPECT_EQ(sales_high + 1, sales_after.number(0));
  EXPECT_EQ(sales_before.bytes.size() + 4 * 128, sales_after.bytes.size());
  EXPECT_EQ(padded("SALES REPLY", 25),
            sales_after.block(sales_before.bytes.size() / 128).substr(83, 25));
}

// At "Where is the mail packet?" an empty answer, or A, gives the transfer up:
// nothing is copied, "Transfer unsuccessful!" is shown and logged, there is no
// hand-off, and the main prompt comes back.
TEST_F(UploadChain, AnEmptyAnswerOrAAtThePacketsPlaceEndsTheTransfer) {
  const SampleConference& main_board = sample_conferences()[0];
  const Base main_before = base(main_board);
  const std::string log = host("C:\\PCB\\MAIN\\CALLER" + std::to_string(board.node));
  for (const char* answer : {"", "A"}) {
    SCOPED_TRACE(std::string("answer \"") + answer + "\"");
    std::filesystem::remove(door("DEBUG1.OUT"));
    const size_t log_before = pty_file_text(log).size();
    ASSERT_NO_FATAL_FAILURE(start_door_file());
    ASSERT_TRUE(pty_wait_raw(session, WAIT_MS)) << screen_tail();
    // U, Enter at "Ready to receive", the answer, then Q at the prompt that comes
    // back (were the question asked again, Q would answer it instead).
    std::string keys = "U\r\r";
    keys += answer;
    pty_send(session, keys + "\rQ\r");
    ASSERT_TRUE(pty_wait_exit(session, 2 * WAIT_MS)) << screen_tail();
    EXPECT_EQ(0, session.exit_code) << screen_tail();

    const std::string trace = pty_file_text(door("DEBUG1.OUT"));
    const std::string question = "Where is the mail packet? ";
    const size_t asked = trace.find(question);
    ASSERT_NE(std::string::npos, asked) << trace;
    EXPECT_EQ(std::string::npos, trace.find(question, asked + 1)) << "asked again\n" << trace;
    const size_t failed = trace.find("Transfer unsuccessful!\r\n", asked);
    EXPECT_NE(std::string::npos, failed) << trace;
    EXPECT_NE(std::string::npos, trace.find(PROMPT, failed)) << trace;
    EXPECT_NE(std::string::npos, pty_file_text(log).find("Transfer unsuccessful!", log_before));

    EXPECT_TRUE(std::filesystem::is_empty(door("work1")));
    EXPECT_FALSE(std::filesystem::exists(door("up1")));
    EXPECT_FALSE(std::filesystem::exists(door("sub1.bat")));
    EXPECT_EQ(main_before.bytes, base(main_board).bytes);
  }
}

}  // namespace
