// Packet building: the conference files, the list file, the queue file and the
// highs read beside it, the message limit tested after each conference, and the
// hand-off files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>

#include "download/packet_builder.h"
#include "packet_fixture.h"

namespace {

SelectionEntry first_messages(uint16_t conference, uint32_t count, char update = 'Y') {
  SelectionEntry e;
  e.update = update;
  e.method_letter = 'F';
  e.conference = conference;
  e.count = count;
  e.base_name = "BASE" + std::to_string(conference);
  return e;
}

using BuildPacket = PacketBoard;

TEST_F(BuildPacket, TheLimitIsTestedAfterEachConference) {
  struct Case {
    uint16_t max_messages;
    std::vector<uint32_t> counts;  // F counts for conferences 1, 3, 5
    std::vector<uint16_t> packed;  // conference files and list records
    std::vector<uint16_t> queued;  // queue records
    bool cancelled;                // the limit line shown
  } cases[] = {
      {10, {6, 7, 4}, {1, 3}, {1, 3}, true},       // 13 messages, more than the limit
      {0, {6, 7, 4}, {1}, {1}, true},              // only the first conference
      {10, {6, 4, 3}, {1, 3}, {1, 3}, true},       // exactly the limit
      {10, {6, 4}, {1, 3}, {1, 3}, false},         // the limit reached with the last one
      {500, {6, 0, 4}, {1, 5}, {1, 3, 5}, false},  // no message: queued, not packed
  };
  const uint16_t conferences[] = {1, 3, 5};
  for (const Case& c : cases) {
    for (const char* stale : {"work1/TEST.1", "work1/TEST.3", "work1/TEST.5", "sub1.bat", "down1"})
      unlink(path(stale).c_str());
    node_config.max_messages = c.max_messages;
    SelectionList list;
    for (size_t i = 0; i < c.counts.size(); ++i)
      selection_append(list, first_messages(conferences[i], c.counts[i]));
    output();
    EXPECT_EXIT(build_packet(list), ::testing::ExitedWithCode(0), "") << c.max_messages;
    const std::string shown = read_host_file(path("trace.out"));
    EXPECT_EQ(c.cancelled,
              contains(shown, "\r\nMessage Limit reached - Remaining Conferences Cancelled.\r\n"))
        << shown;

    const std::vector<SelectionEntry> listed = read_entries(read_host_file(path("work1/TEST.LST")));
    ASSERT_EQ(c.packed.size(), listed.size()) << c.max_messages;
    for (size_t i = 0; i < listed.size(); ++i) {
      EXPECT_EQ(c.packed[i], listed[i].conference);
      EXPECT_EQ(1u, listed[i].count);  // whatever was asked for
      EXPECT_EQ('F', listed[i].method_letter);
      EXPECT_EQ('Y', listed[i].update);
      EXPECT_EQ("BASE" + std::to_string(c.packed[i]), listed[i].base_name);
    }
    const std::vector<SelectionEntry> queued = read_entries(read_host_file(path("queue.1")));
    ASSERT_EQ(c.queued.size(), queued.size()) << c.max_messages;
    for (size_t i = 0; i < queued.size(); ++i) {
      EXPECT_EQ(c.queued[i], queued[i].conference);
      EXPECT_EQ(c.counts[i], queued[i].count);  // as selected
    }
    // Beside the queue, the high number each extraction read from its base.
    const std::string highs = read_host_file(path("queuehi.1"));
    ASSERT_EQ(c.queued.size() * EXTRACTED_HIGH_SIZE, highs.size());
    for (size_t i = 0; i < c.queued.size(); ++i) {
      uint8_t record[EXTRACTED_HIGH_SIZE];
      std::memcpy(record, highs.data() + i * EXTRACTED_HIGH_SIZE, sizeof record);
      const ExtractedHigh high = decode_record<ExtractedHigh>(record);
      EXPECT_EQ(c.queued[i], high.conference);
      EXPECT_EQ(c.queued[i] == 5 ? 30 : 20, high.high_number);
    }
    for (size_t i = 0; i < c.counts.size(); ++i) {
      const uint16_t conference = conferences[i];
      const bool packed = std::find(c.packed.begin(), c.packed.end(), conference) != c.packed.end();
      const std::string file = path("work1/TEST." + std::to_string(conference));
      ASSERT_EQ(packed, host_file_exists(file)) << conference;
      // A filler block, then each message: its header and one text block.
      if (packed) {
        EXPECT_EQ((1 + 2 * c.counts[i]) * MESSAGE_BLOCK_SIZE, read_host_file(file).size());
      }
    }
    EXPECT_EQ("pkarc m work1\\TEST.ml work1\\TEST.*\r\nquill1\r\n",
              read_host_file(path("sub1.bat")));
    EXPECT_EQ("delete me!\r\n", read_host_file(path("down1")));
  }
}

TEST_F(BuildPacket, EachConferenceShowsItsNameAndCount) {
  SelectionList list;
  selection_append(list, first_messages(1, 3));
  conference_table.entries[1].path = "MSGS";
  write_base("MSGS", 11, 20);
  output();
  EXPECT_EXIT(build_packet(list), ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(
      contains(read_host_file(path("trace.out")), "MAIN : .\b \b.\b \b 3 messages extracted.\r\n"))
      << read_host_file(path("trace.out"));
}

TEST_F(BuildPacket, NothingExtractedMeansNoPacketAndNoHandOff) {
  write_host_file(path("work1/LEFTOVER"), "x");
  SelectionList list;
  selection_append(list, first_messages(1, 0));
  SelectionEntry other = first_messages(3, 0, 'N');
  other.method_letter = 'Q';  // no such method: nothing is extracted
  selection_append(list, other);
  build_packet(list);  // returns
  EXPECT_TRUE(selection_empty(list));
  EXPECT_FALSE(host_file_exists(path("work1/LEFTOVER")));
  EXPECT_FALSE(host_file_exists(path("work1/TEST.LST")));
  EXPECT_FALSE(host_file_exists(path("work1/TEST.1")));
  EXPECT_FALSE(host_file_exists(path("sub1.bat")));
  EXPECT_FALSE(host_file_exists(path("down1")));
  EXPECT_EQ(2u, read_entries(read_host_file(path("queue.1"))).size());
}

TEST_F(BuildPacket, TheEndOfTheCallStopsBeforeTheNextConference) {
  SelectionList list;
  selection_append(list, first_messages(1, 2));
  door_state.logged_off = true;
  build_packet(list);
  EXPECT_FALSE(host_file_exists(path("work1/TEST.1")));
  EXPECT_FALSE(host_file_exists(path("down1")));
  EXPECT_EQ(0u, read_host_file(path("queue.1")).size());
}

}  // namespace

// A build the disk refuses (here the file-size limit, as a full disk) ends the
// door, but the work directory is emptied first and the log says what was full.
TEST_F(BuildPacket, ABuildOnAFullDiskLeavesNothingInTheWorkDirectory) {
  SelectionList list;
  selection_append(list, first_messages(1, 40));
  output();
  const auto build_on_a_small_disk = [&] {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = 2000;
    setrlimit(RLIMIT_FSIZE, &limit);
    build_packet(list);
  };
  EXPECT_EXIT(build_on_a_small_disk(), ::testing::ExitedWithCode(99), "");
  EXPECT_TRUE(std::filesystem::is_empty(path("work1")));
  EXPECT_FALSE(host_file_exists(path("down1")));
  const std::string log = read_host_file(path("CALLER.LOG"));
  EXPECT_NE(std::string::npos, log.find("Disk full on C:\\")) << log;
  EXPECT_NE(std::string::npos, log.find("\\WORK1")) << log;
}
