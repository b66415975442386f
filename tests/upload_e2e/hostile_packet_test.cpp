// Reply packets an attacker sends, through the real chain (the door file run by
// dosbatch, pkxarc in the node batch file, the restarted door): whatever the
// packet holds, the node stays on the air, the work directory is left empty, the
// base unlocked and whole, and the caller is told what was not posted.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/mbf.h"
#include "sampleboard/sample_board.h"
#include "support/board_run.h"
#include "support/pty_session.h"

namespace {

constexpr int WAIT_MS = 30000;
constexpr const char* PROMPT = "Quillpost Door Command -> ";
constexpr const char* CALLER = "JOHN DOE";

uint16_t arc_crc(const std::string& bytes) {
  uint16_t crc = 0;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = uint16_t((crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1);
  }
  return crc;
}

void put_le(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += char((value >> (8 * i)) & 0xFF);
}

// One member as a hostile packer writes it: any name, any method, the data as
// given, the original size and CRC of what it decodes to.
struct ArcMember {
  std::string name;
  std::string data;
  uint8_t method = 2;    // stored
  std::string original;  // "" : the data itself
};

std::string archive(const std::vector<ArcMember>& members) {
  std::string out;
  for (const ArcMember& m : members) {
    const std::string& original = m.original.empty() ? m.data : m.original;
    out += '\x1a';
    out += char(m.method);
    std::string name = m.name.substr(0, 12);
    name.resize(13, '\0');
    out += name;
    put_le(out, uint32_t(m.data.size()), 4);
    put_le(out, (11 << 9) | (6 << 5) | 14, 2);  // 06-14-91
    put_le(out, 10 << 11, 2);
    put_le(out, arc_crc(original), 2);
    put_le(out, uint32_t(original.size()), 4);
    out += m.data;
  }
  out += "\x1a";
  out += '\0';
  return out;
}

SampleReply reply(const std::string& subject, char letter) {
  SampleReply r;
  r.conference = 0;
  r.from = CALLER;
  r.to = "ALL";
  r.subject = subject;
  r.text = std::string(128, letter);
  return r;
}

class HostilePacket : public BoardRun {
 public:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(make_root("hostile"));
    board.messages = 30;
    board.logon_minute = 10 * 60;
    board.reply_packet = false;
    ASSERT_NO_FATAL_FAILURE(make_board());
    std::filesystem::create_directories(root + "/UP");
  }
  std::string main_base() { return pty_file_text(host(sample_conferences()[0].path)); }
  double high(const std::string& base) {
    return mbf_to_real(read_mbf_single(reinterpret_cast<const uint8_t*>(base.data())));
  }
  // One call: U from C:\UP\, the hand-off and the restart; More prompts are
  // answered non-stop; then Q.
  void upload_call() {
    ASSERT_NO_FATAL_FAILURE(start_door_file());
    ASSERT_TRUE(pty_wait_raw(session, WAIT_MS)) << screen_tail();
    pty_send(session, "U\r\rC:\\UP\\\r");
    ASSERT_TRUE(pty_wait_until(
        session, [&] { return std::filesystem::exists(door("up1")) || session.exited; }, WAIT_MS))
        << screen_tail();
    session.mark = session.output.size();  // what follows is the restarted door's
    // The restart's More prompts are answered until its job is done (up1 gone) and
    // the main prompt shows.
    for (;;) {
      size_t more = std::string::npos;
      bool done = false;
      ASSERT_TRUE(pty_wait_until(
          session,
          [&] {
            more = session.output.find("More:", session.mark);
            done = !std::filesystem::exists(door("up1")) &&
                   session.output.find(PROMPT, session.mark) != std::string::npos;
            return more != std::string::npos || done || session.exited;
          },
          WAIT_MS))
          << screen_tail();
      ASSERT_FALSE(session.exited) << screen_tail();
      if (done) break;
      session.mark = more + 5;
      pty_send(session, "NS\r");
    }
    pty_send(session, "Q\r");
    ASSERT_TRUE(pty_wait_exit(session, WAIT_MS)) << screen_tail();
    EXPECT_EQ(0, session.exit_code) << screen_tail();
  }
};

TEST_F(HostilePacket, NoPacketTakesTheNodeOffTheAir) {
  const std::string valid = reply_packet_files("SAMPLE", {reply("HELLO", 'h')}, {})[0].bytes;
  std::vector<ArcMember> names;
  for (const char* name : {"CON", "NUL", "AUX", "COM1", "PRN", "LPT1", "NUL.0", "CON.TXT", "*.*",
                           "?", ".HIDDEN", "ABCDEFGHIJKL", "SAMPLE.65536"})
    names.push_back({name, "x", 2, ""});
  names.push_back({"SAMPLE.0", valid, 2, ""});
  // Packed runs (c 90h n: c n times): 810 KB that decode to 69 MB of one letter.
  constexpr size_t RUNS = 270000;
  std::string runs;
  for (size_t i = 0; i < RUNS; ++i) runs += "X\x90\xff";
  const ArcMember bomb{"SAMPLE.0", runs, 3, std::string(RUNS * 255, 'X')};
  std::vector<SampleReply> many;
  for (int i = 0; i < 2001; ++i) many.push_back(reply("NUMBER " + std::to_string(i), 'm'));

  struct Case {
    const char* what;
    std::string packet;
    const char* said;  // the line the caller is shown when something was posted
    int posted;
  } cases[] = {
      {"device, wildcard, long and hidden names", archive(names), "", 0},
      {"an expansion bomb", archive({bomb}), "", 0},
      {"no archive at all", "this is no archive, only words", "", 0},
      {"more replies than one conference takes",
       reply_packet_archive(reply_packet_files("SAMPLE", many, {})),
       "Reply limit reached: 2000 posted in Main Board", 2000},
  };
  const std::string unpack_failed = "SAMPLE.REP could not be unpacked: nothing was posted.";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(root + "/UP/SAMPLE.REP", std::ios::binary | std::ios::trunc) << c.packet;
    const double high_before = high(main_base());
    std::filesystem::remove(door("DEBUG1.OUT"));
    ASSERT_NO_FATAL_FAILURE(upload_call());
    const std::string trace = pty_file_text(door("DEBUG1.OUT"));
    const std::string base = main_base();
    const double posted = high(base) - high_before;
    EXPECT_EQ(c.posted, posted);
    const std::string said = c.posted == 0 ? unpack_failed : c.said;
    EXPECT_NE(std::string::npos, trace.find(said)) << said;
    EXPECT_EQ("      ", base.substr(16, 6));
    for (const auto& e : std::filesystem::directory_iterator(door("work1")))
      EXPECT_TRUE(e.is_directory()) << "left in the work directory: " << e.path();

    // The node's next call reaches the main prompt.
    ASSERT_NO_FATAL_FAILURE(start_door_file());
    ASSERT_TRUE(pty_wait_for(session, PROMPT, WAIT_MS)) << screen_tail();
    pty_send(session, "Q\r");
    ASSERT_TRUE(pty_wait_exit(session, WAIT_MS)) << screen_tail();
  }
}

}  // namespace
