// Kill requests: what each security level may kill, the marks a kill leaves, and
// requests that name nothing that can be killed.
#include <string>
#include <vector>

#include "upload/kill_requests.h"
#include "upload/post_replies.h"
#include "upload_fixture.h"

namespace {

// The records are joined with nothing between them, so a test can append a piece of one. The
// length is passed to append because encoded records hold zero bytes.
std::string kill_file(const std::vector<KillRequest>& requests) {
  std::string file;
  for (const KillRequest& r : requests) {
    uint8_t b[KILL_REQUEST_SIZE];
    encode_record(r, b);
    file.append(reinterpret_cast<char*>(b), KILL_REQUEST_SIZE);
  }
  return file;
}

}  // namespace

class Kills : public UploadTest {
 protected:
  // MSGS 1..4 and SALES 20..22; message 2 is to the caller, 3 from the caller.
  void write_bases() {
    // The position in this list is the conference number a request names: 0 is MSGS, 1 is SALES, 2
    // is not offered.
    set_conferences({"MSGS", "SALES", "N/A"});
    write_base(
        "MSGS", 1,
        {{"ALL", "MARY", 1}, {"JOHN DOE", "MARY", 1}, {"MARY", "JOHN DOE", 2}, {"ALL", "MARY", 1}});
    write_base("SALES", 20, {{"ALL", "MARY", 1}, {"ALL", "MARY", 1}, {"JOHN DOE", "MARY", 1}});
  }
  // The index holds one record per message number from the lowest up, and a kill sets it to -1.
  // The number must lie within the index, as nothing here checks it: 21 in SALES is record 21 - 20
  // = 1.
  bool killed(const std::string& base, int32_t number, int32_t low) {
    std::vector<double> index = index_values(base);
    return index[size_t(number - low)] == -1;
  }
};

// The own level must be reached before anything can be killed, and it opens messages to or from
// the caller; the any level adds the rest. With 20/100, level 50 kills 2 and 3. With 50/20, level
// 30 kills nothing although it exceeds the any level.
TEST_F(Kills, TheSecurityLevelDecidesWhatMayBeKilled) {
  struct Case {
    int16_t own, any;
    uint8_t level;
    std::vector<int32_t> killed_in_msgs;
  } cases[] = {
      {20, 100, 10, {}}, {20, 100, 50, {2, 3}},      {20, 100, 100, {1, 2, 3, 4}},
      {50, 20, 30, {}},  {50, 20, 50, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.own << "/" << c.any << " level " << int(c.level));
    // Each case needs fresh bases, or the marks of the case before would still be there.
    write_bases();
    node_config.kill_own_level = c.own;
    node_config.kill_any_level = c.any;
    door_state.users.security = c.level;
    write_file("work1/MYBBS.kil", kill_file({{1, 0}, {2, 0}, {3, 0}, {4, 0}}));
    const std::string index_before = read_file("BASES/MSGS.NDX");
    process_kills();
    std::vector<std::string> expected_log;
    for (int32_t m = 1; m <= 4; ++m) {
      bool want = false;
      for (int32_t k : c.killed_in_msgs) want = want || k == m;
      EXPECT_EQ(want, killed("MSGS", m, 1)) << m;
      // Messages take two blocks each after the base header, but message 3 has a second text
      // block, which moves message 4 on by one: 1 + 6 + 1 = 8.
      const Block h = base_block("MSGS", 1 + 2 * (m - 1) + (m > 3 ? 1 : 0));
      EXPECT_EQ(want ? 226 : 225, h[120]) << m;
      if (want) expected_log.push_back("Message Killed: Main Board # " + std::to_string(m));
    }
    EXPECT_EQ(expected_log, log_lines());
    const Block zero = base_block("MSGS", 0);
    EXPECT_EQ(4, mbf_at(zero, 0));
    EXPECT_EQ(1, mbf_at(zero, 4));
    // The active count stays at 4 even when all four are killed: a kill changes the marks, not the
    // counters.
    EXPECT_EQ(4, mbf_at(zero, 8));
    EXPECT_EQ("      ", get_text(zero, 16, 6));
    unlink(path("CALLER.LOG").c_str());
  }
}

TEST_F(Kills, RequestsForNothingKillableArePassedOverSilently) {
  write_bases();
  door_state.users.security = 100;
  // This replaces the MSGS base just written: three messages now, the second killed beforehand.
  write_base("MSGS", 1, {{"ALL", "MARY", 1}, {"ALL", "MARY", 1, true}, {"ALL", "MARY", 1}});
  const std::string msgs_before = read_file("BASES/MSGS");
  const std::string msgs_index_before = read_file("BASES/MSGS.NDX");
  // Damaged index records: one pointing at the base header, one at a text block,
  // one far beyond the base's end.
  std::string sales_index = read_file("BASES/SALES.NDX");
  // Index records are four bytes, so offsets 0, 4 and 8 belong to messages 20, 21 and 22.
  uint8_t rec[4];
  encode_record(make_message_index(0), rec);
  sales_index.replace(0, 4, reinterpret_cast<char*>(rec), 4);
  encode_record(make_message_index(2), rec);  // block 2: the text of message 20
  sales_index.replace(4, 4, reinterpret_cast<char*>(rec), 4);
  encode_record(make_message_index(100000), rec);
  sales_index.replace(8, 4, reinterpret_cast<char*>(rec), 4);
  write_file("BASES/SALES.NDX", sales_index);
  const std::string sales_before = read_file("BASES/SALES");
  write_file("work1/MYBBS.kil", kill_file({{2, 0},   // already killed
                                           {0, 0},   // below the lowest number
                                           {-5, 0},  // negative
                                           {9, 0},   // beyond the index
                                           {20, 1},  // index says block 0
                                           {21, 1},  // index says a text block
                                           {22, 1},  // index beyond the base
                                           {1, 2},   // conference not offered
                                           {1, 3},   // beyond the table
                                           {1, 65535}}) +
                                    std::string(3, '\x01'));  // a piece of a record
  process_kills();
  EXPECT_EQ(msgs_before, read_file("BASES/MSGS"));
  EXPECT_EQ(msgs_index_before, read_file("BASES/MSGS.NDX"));
  EXPECT_EQ(sales_before, read_file("BASES/SALES"));
  EXPECT_EQ(sales_index, read_file("BASES/SALES.NDX"));
  EXPECT_TRUE(log_lines().empty());
  EXPECT_EQ("", output());
}

TEST_F(Kills, AKillInAnotherBaseIsLoggedWithItsNameAndLeavesTheMessageInPlace) {
  write_bases();
  door_state.users.security = 100;
  // The same request twice: the second finds the message already killed and adds no log line.
  write_file("work1/MYBBS.kil", kill_file({{21, 1}, {21, 1}}));
  process_kills();
  EXPECT_TRUE(killed("SALES", 21, 20));
  EXPECT_EQ(std::vector<std::string>{"Message Killed: SALES Conference # 21"}, log_lines());
  // One base header and three messages of two blocks make 7, so the killed message keeps its
  // blocks, and its header is still block 3.
  EXPECT_EQ(7, base_blocks("SALES"));
  EXPECT_EQ(21, mbf_at(base_block("SALES", 3), 1));
  EXPECT_EQ(226, base_block("SALES", 3)[120]);
  EXPECT_EQ(3, mbf_at(base_block("SALES", 0), 8));
}

TEST_F(Kills, KillRecordsAreLittleEndianWithASignedNumber) {
  // Low byte first: FE FF is 0xFFFE, which is -2 as a signed number, and 0C 01 is 0x010C, or 268.
  const uint8_t bytes[4] = {0xFE, 0xFF, 0x0C, 0x01};
  const KillRequest r = decode_record<KillRequest>(bytes);
  EXPECT_EQ(-2, r.message_number);
  EXPECT_EQ(268, r.conference);
  uint8_t back[4];
  encode_record(r, back);
  EXPECT_EQ(0, std::memcmp(bytes, back, 4));
}
