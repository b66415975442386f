// Sending the packet on the restart: the time estimate against the minutes left,
// the protocol question, the protocol driver's exit code, the copy for a caller at
// the local console, and what a good, a failed and an aborted transfer leave.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "board/transfer_protocol.h"
#include "common/run_error.h"
#include "download/packet_builder.h"
#include "packet_fixture.h"
#include "runtime/pcboard_records.h"

namespace {

// Drives the packet sending directly, with typed keys pushed in beforehand and the caller's
// output, the log, the files and the read pointers compared afterwards. The time arithmetic and
// the protocol question are checked on their own, as is the byte copy. Around them a fixture lays
// out the files a restart finds, runs the sending once and gives two opposite verdicts, a good
// transfer or nothing moved. Sending uses up those files, so a test that loops lays them out anew
// before each run.
TEST(TransferTime, EstimateAndFit) {
  struct Case {
    uint32_t size;
    const char* speed;
    int32_t minutes;
  } cases[] = {
      {60000, "2400 ", 4},  // 240 characters a second, 250 seconds
      {96000, "2400", 7},   // 400 seconds: 6.67 minutes
      {21600, "2400", 2},   // 90 seconds: a half minute rounds up
      {120, "2400", 0},     // half a second is one second
      {115200, "1920", 2},  // 1920 is taken as 9600
      {115200, "19200", 1}, {115200, "9600", 2}, {2400, "2,400", 0},  // digits only
      {1000, "Local", -1},  // no characters a second: no estimate
      {1000, "9", -1},      {1000, "", -1},
  };
  // The speed is bits a second and a tenth of it characters a second, so 60000 bytes at 2400 take
  // 60000 / 240 = 250 seconds, which is 4.17 and rounds to 4 minutes. "9" gives zero characters a
  // second, and -1 stands for no estimate instead of a division by zero.
  for (const Case& c : cases)
    EXPECT_EQ(c.minutes, transfer_minutes(c.size, c.speed)) << c.size << " " << c.speed;
  // The rows agree with a need of 1.2 times the estimate plus 3 minutes, where an exact match
  // still fits: 5 minutes need 9 and pass with 9, 7 need 11.4 and fail with 11, and an empty
  // estimate still needs 3.
  struct Fit {
    int32_t minutes, left;
    bool fits;
  } fits[] = {{4, 7, false}, {4, 8, true}, {7, 11, false}, {7, 12, true},
              {5, 9, true},  {0, 3, true}, {0, 2, false}};
  for (const Fit& f : fits)
    EXPECT_EQ(f.fits, transfer_fits(f.minutes, f.left)) << f.minutes << " " << f.left;
}

// Holds one caller's restart. The board starts with a local caller, so a test that wants the
// protocol driver must call remote_caller first; without it the packet is copied to a directory.
class SendPacket : public PacketBoard {
 protected:
  void SetUp() override {
    PacketBoard::SetUp();
    mkdir(path("MAIL").c_str(), 0755);
    node_config.dsz_path = std::string(QUILL_BIN) + "/fakedsz";
    node_config.protocol_commands[PROTOCOL_X].send_command = "port 1 sx";
    node_config.protocol_commands[PROTOCOL_Y].send_command = "port 1 sb";
    node_config.protocol_commands[PROTOCOL_Z].send_command = "port 1 sz";
    node_config.protocol_commands[PROTOCOL_G].send_command = "port 1 sb -g";
    prepare();
  }
  // The restart's files: the packet, down1, the queue (conference 1 to be moved,
  // 3 not), the caller's record without transfers, the pointers of the run.
  void prepare() {
    UserSettings fresh;
    fresh.name.set("JOHN DOE");
    write_host_file(path("quill.dat"), settings_bytes(fresh));
    // Old traces must go: the tests take the mere presence of dsz.args as proof that the driver
    // ran, and search the whole log for a message, so a leftover from the row before would pass
    // for this one.
    unlink(path("dsz.args").c_str());
    unlink(path("CALLER.LOG").c_str());
    door_state.users.last_read_messages[1] = real_to_mbf(0);
    // At 2400 these 3000 bytes take 12.5 seconds, which is why the estimate shown in the protocol
    // test is 0 minutes.
    packet = std::string(3000, 'p');
    write_host_file(path("work1/TEST.ml"), packet);
    write_host_file(path("down1"), "delete me!\r\n");
    std::string queue;
    // The two entries differ in their update letter only, so one run shows both that Y moves a
    // pointer and that N leaves it.
    for (const auto& [update, conference] : {std::pair{'Y', 1}, std::pair{'N', 3}}) {
      SelectionEntry e;
      e.update = update;
      e.method_letter = 'F';
      e.conference = uint16_t(conference);
      e.count = 5;
      uint8_t bytes[SELECTION_ENTRY_SIZE];
      encode_record(e, bytes);
      queue.append(reinterpret_cast<char*>(bytes), sizeof bytes);
    }
    write_host_file(path("queue.1"), queue);
    write_host_file(path("queuehi.1"), "");  // a queue of an older door has none
    // The run's pointers, 12 and 13, differ from the zeros in the stored record and from the
    // base's high number 20. Each value found later therefore tells where it came from.
    set_pointer_value(last_read_table[1], 12);
    set_pointer_value(last_read_table[3], 13);
  }
  void remote_caller(const char* speed) {
    door_state.local_login = false;
    door_state.carrier_watch = CARRIER_DONE;  // no line in these tests: carrier is not watched
    // These minutes are cleared so that they cannot shift the time left; the time test then steers
    // it with time_allowed alone.
    door_state.pcboard_sys.minutes_added = 0;
    door_state.pcboard_sys.minutes_granted = 0;
    door_state.pcboard_sys.minutes_credit = 0;
    // Exactly five characters are copied, with no length check, so the speed passed in must have
    // five readable bytes; "2400 " is padded with a blank for that.
    std::memcpy(door_state.pcboard_sys.connect_speed.chars, speed, 5);
  }
  std::string run(const std::string& keys) {
    // The first call empties what was shown earlier, so the text returned belongs to this run
    // alone. The keys go in before the sending starts, because it reads them as it asks and nobody
    // types meanwhile.
    output();
    bios_push_text(keys);
    send_packet();
    return output();
  }
  std::string log() { return read_host_file(path("CALLER.LOG")); }
  // The pointers moved for conference 1 only (its base's high number is 20).
  void expect_good_transfer(const std::string& shown) {
    EXPECT_FALSE(host_file_exists(path("work1/TEST.ml")));
    EXPECT_TRUE(contains(shown, "\r\nUpdating last read pointers...\r\n\r\n")) << shown;
    EXPECT_TRUE(contains(log(), "Packet successfully transmitted."));
    // A good transfer has to show in three places: the transfer count, the pointers in the
    // caller's record, and the board's own user record, whose pointer is kept as a Microsoft
    // binary real and is converted before comparing.
    const UserSettings stored = stored_settings();
    EXPECT_EQ(1, stored.transfers);
    EXPECT_EQ(20u, pointer_value(stored.last_read[1]));
    // 13 is the run's pointer, saved as it was: the N entry does not carry conference 3 to the end
    // of its base, yet its value does replace the stored zero.
    EXPECT_EQ(13u, pointer_value(stored.last_read[3]));
    EXPECT_EQ(20.0, mbf_to_real(door_state.users.last_read_messages[1]));
  }
  // Looks at both the stored record, which must keep its zeros, and the table in memory, which
  // must still hold 12. A pointer moved in memory could otherwise be saved later, after a transfer
  // that failed.
  void expect_nothing_moved() {
    const UserSettings stored = stored_settings();
    EXPECT_EQ(0, stored.transfers);
    EXPECT_EQ(0u, pointer_value(stored.last_read[1]));
    EXPECT_EQ(12u, pointer_value(last_read_table[1]));
  }
  std::string packet;
};

TEST_F(SendPacket, AtTheLocalConsoleThePacketIsCopiedWhereTheCallerSays) {
  struct Case {
    const char* destination;
    const char* copy;
  } cases[] = {
      {"MAIL\\", "MAIL/TEST.ml"},
      {"mail", "MAIL/TEST.ml"},
      {"MAIL\\TEST.ML", "MAIL/TEST.ML"},
  };
  // The leading Enter answers the Ready question and the rest answers the destination. A bare
  // directory keeps the packet's own name, TEST.ml, and is found in whatever case it is typed; a
  // full name is used as typed, giving TEST.ML.
  for (const Case& c : cases) {
    prepare();
    // Both spellings are removed, since the host tells them apart and a copy from an earlier row
    // would satisfy the check.
    unlink(path("MAIL/TEST.ml").c_str());
    unlink(path("MAIL/TEST.ML").c_str());
    const std::string shown = run(std::string("\r") + c.destination + "\r");
    EXPECT_TRUE(contains(shown, "Ready to send TEST.ML.  Press (enter) to continue or (A)bort -> "))
        << shown;
    EXPECT_TRUE(contains(shown, "where do you want your mail packet -> ")) << shown;
    EXPECT_FALSE(contains(shown, "Approximate time"));
    EXPECT_FALSE(contains(shown, "Protocols available"));
    EXPECT_EQ(packet, read_host_file(path(c.copy))) << c.destination;
    expect_good_transfer(shown);
    EXPECT_TRUE(contains(log(), "Packet prepared (3000 bytes) : TEST.ML"));
  }
}

TEST_F(SendPacket, AbortingKeepsTheQueueAndMovesNothing) {
  // Declining at the Ready question differs from a failed transfer: the packet is deleted but both
  // queue files stay, and the log has a line of its own for it.
  const std::string shown = run("ABORT\r");
  EXPECT_FALSE(host_file_exists(path("work1/TEST.ml")));
  EXPECT_TRUE(host_file_exists(path("queue.1")));
  EXPECT_TRUE(host_file_exists(path("queuehi.1")));
  EXPECT_TRUE(contains(log(), "User aborted transfer!"));
  EXPECT_FALSE(contains(shown, "where do you want"));
  expect_nothing_moved();
}

TEST_F(SendPacket, AMistypedDestinationIsSaidAndAskedAgain) {
  // A directory that is not there, the packet's name in one that is not there;
  // then a good one, and the line that says where the packet went.
  const std::string shown = run("\rNOSUCH\\\rMAIL\\NOPE\\TEST.ML\rMAIL\\\r");
  // One prompt for each of the two bad answers and one for the good one. In the second bad answer
  // the complaint names only the part up to the last backslash, not the packet name after it.
  EXPECT_EQ(3u, count_of(shown, "where do you want your mail packet -> ")) << shown;
  EXPECT_TRUE(contains(shown, "Directory not found: NOSUCH\\\r\n")) << shown;
  EXPECT_TRUE(contains(shown, "Directory not found: MAIL\\NOPE\\\r\n")) << shown;
  EXPECT_TRUE(contains(shown, "Mail packet copied to MAIL\\TEST.ml\r\n\r\n")) << shown;
  EXPECT_EQ(packet, read_host_file(path("MAIL/TEST.ml")));
  expect_good_transfer(shown);
}

TEST_F(SendPacket, TheCallEndingAtTheDestinationQuestionSendsNothing) {
  // The Enter accepts the Ready question, so the transfer counts as begun. Losing the call after
  // that is logged as an aborted transfer and removes the queue, where a typed abort keeps it.
  const std::string shown = run("\r");  // then no more keys: the keyboard limit ends the call
  EXPECT_TRUE(door_state.logged_off);
  EXPECT_TRUE(contains(log(), "Transfer aborted!"));
  EXPECT_FALSE(host_file_exists(path("work1/TEST.ml")));
  EXPECT_FALSE(host_file_exists(path("queue.1")));
  EXPECT_FALSE(host_file_exists(path("queuehi.1")));
  expect_nothing_moved();
}

TEST_F(SendPacket, TheProtocolDriverSendsThePacketAndItsExitCodeDecides) {
  struct Case {
    const char* keys;
    int exit_code;
    const char* command_line;
  } cases[] = {
      {"z\r", 0, "port 1 sz work1\\TEST.ML"},
      {"QX\r", 0, "port 1 sx work1\\TEST.ML"},  // Q is no protocol: asked again
      {"G\r", 3, "port 1 sb -g work1\\TEST.ML"},
  };
  for (const Case& c : cases) {
    prepare();
    remote_caller("2400 ");
    write_host_file(path("dsz.exit"), std::to_string(c.exit_code));
    const std::string shown = run(c.keys);
    // The driver is given the configured send command followed by the packet's path in DOS form.
    // The lower-case z of the first row must still find the command for Z.
    EXPECT_EQ(std::string(c.command_line) + "\n", read_host_file(path("dsz.args"))) << c.keys;
    EXPECT_TRUE(contains(shown, "Approximate time for download : 0 minutes.")) << shown;
    EXPECT_TRUE(contains(
        shown,
        "Protocols available :\r\n\r\n     (X)modem\r\n     (Y)modem\r\n     (G)-Ymodem\r\n"
        "     (Z)modem\r\n\r\n"))
        << shown;
    // The protocol question takes single keys and the final Enter belongs to the Ready question,
    // so every key but the last is one asking: "QX\r" has three characters and makes two prompts.
    EXPECT_EQ(std::string(c.keys).size() - 1,
              count_of(shown, "Which Protocol would you like ? (X, Y, G, or Z) -> "));
    if (c.exit_code == 0) {
      expect_good_transfer(shown);
    } else {
      EXPECT_TRUE(contains(shown, "Transfer aborted!")) << shown;
      EXPECT_TRUE(contains(log(), "Transfer aborted!"));
      EXPECT_FALSE(host_file_exists(path("work1/TEST.ml")));
      EXPECT_FALSE(host_file_exists(path("queue.1")));
      EXPECT_FALSE(host_file_exists(path("queuehi.1")));
      expect_nothing_moved();
    }
  }
}

TEST_F(SendPacket, AProtocolDriverThatIsNotThereIsNamed) {
  remote_caller("2400 ");
  node_config.dsz_path = "C:\\COMM\\DSZ.COM";
  const std::string shown = run("Z\r");
  EXPECT_TRUE(contains(log(), "Protocol driver not found: C:\\COMM\\DSZ.COM")) << log();
  EXPECT_TRUE(contains(log(), "Transfer aborted!"));
  // The caller is remote here, so the missing driver must also be named on the local screen; its
  // 25 rows are joined to be searched as one text.
  std::string screen;
  for (int row = 0; row < 25; ++row) screen += bios_screen_row(row) + "\n";
  EXPECT_TRUE(contains(screen, "Protocol driver not found: C:\\COMM\\DSZ.COM")) << screen;
  EXPECT_FALSE(host_file_exists(path("work1/TEST.ml")));
  expect_nothing_moved();
}

TEST_F(SendPacket, NotEnoughTimeLeftSendsNothing) {
  // 60000 bytes at 2400: 4 minutes, for which 7.8 minutes are needed.
  for (int16_t allowed : {7, 8}) {
    prepare();
    remote_caller("2400 ");
    packet = std::string(60000, 'p');
    write_host_file(path("work1/TEST.ml"), packet);
    // Set after remote_caller and with the larger packet already in place, since the sending works
    // out both the estimate and the minutes left from these.
    door_state.pcboard_sys.time_allowed = allowed;
    const std::string shown = run("Z\r");
    const bool refused = allowed == 7;
    EXPECT_EQ(refused, contains(shown, "Sorry, not enough time left for download of mail!"))
        << shown;
    EXPECT_EQ(refused, contains(log(), "User does not have enough time to download packet!"));
    EXPECT_EQ(!refused, contains(shown, "Approximate time for download : 4 minutes."));
    EXPECT_EQ(!refused, host_file_exists(path("dsz.args")));
    EXPECT_FALSE(host_file_exists(path("work1/TEST.ml")));
    if (refused) {
      EXPECT_FALSE(contains(shown, "Ready to send"));
      EXPECT_FALSE(host_file_exists(path("queue.1")));
      EXPECT_FALSE(host_file_exists(path("queuehi.1")));
      expect_nothing_moved();
    } else {
      expect_good_transfer(shown);
    }
  }
}

TEST_F(SendPacket, ProtocolLettersTypedAheadAnswerTheQuestion) {
  struct Case {
    const char* waiting;
    bool expert;
    const char* keys;
    char letter;
    bool listed;
    size_t asked;
  } cases[] = {
      {"X Q Z", false, "", 'Z', false, 0},  // the last letter among the words wins
      {"", false, "qy", 'y', true, 2},
      {"", true, "G", 'G', false, 1},
      {"NONE", false, "x", 'x', true, 1},
  };
  for (const Case& c : cases) {
    door_core.expert_mode = c.expert;
    door_state.input_buffer = c.waiting;
    output();
    bios_push_text(c.keys);
    // The letter comes back in the case it was typed, so the callers of choose_protocol must
    // accept both. Words waiting without a protocol letter, such as NONE, lead to the question,
    // and the waiting text is used up in every row.
    EXPECT_EQ(c.letter, choose_protocol()) << c.waiting << c.keys;
    const std::string shown = output();
    EXPECT_TRUE(door_state.input_buffer.empty());
    EXPECT_EQ(c.listed, contains(shown, "Protocols available :")) << shown;
    EXPECT_EQ(c.asked, count_of(shown, "Which Protocol would you like ? (X, Y, G, or Z) -> "))
        << shown;
  }
}

// For the fatal ends below: what the local screen shows, then the run-time error.
void screen_to_standard_error(uint16_t code, uint32_t) {
  for (int row = 0; row < 25; ++row) std::fprintf(stderr, "%s\n", bios_screen_row(row).c_str());
  std::fprintf(stderr, "Runtime error %u\n", unsigned(code));
  // Leaves at once, so that control does not return to the sending after the error. The number 99
  // is what the parent test looks for to know that this handler, and not some other end, was
  // reached.
  std::_Exit(99);
}

TEST_F(SendPacket, AFileThatCannotBeOpenedOrCreatedIsNamedOnTheLocalScreen) {
  struct Case {
    const char* keys;
    bool packet_missing;
    const char* shown;
  } cases[] = {
      // The destination's name is taken by a directory.
      {"\rMAIL\\TEST.ML\r", false, "on MAIL\\\\TEST\\.ML.*Runtime error 5"},
      // No packet: the archiver made none.
      {"", true, "DOS error \\[file not found\\] on work1\\\\TEST\\.ml.*Runtime error 2"},
  };
  for (const Case& c : cases) {
    prepare();
    if (c.packet_missing) unlink(path("work1/TEST.ml").c_str());
    if (!c.packet_missing) mkdir(path("MAIL/TEST.ML").c_str(), 0755);
    // The sending runs in a child process. Its output to standard error is matched against the
    // pattern, and what it did to the files can be checked here afterwards, while its changes in
    // memory stay behind with the child.
    EXPECT_EXIT(
        {
          set_run_error_handler(screen_to_standard_error);
          bios_push_text(c.keys);
          send_packet();
        },
        ::testing::ExitedWithCode(99), c.shown)
        << c.keys;
    // Nothing is lost: the packet stays for another try, no pointer moved.
    EXPECT_EQ(!c.packet_missing, host_file_exists(path("work1/TEST.ml")));
    EXPECT_TRUE(host_file_exists(path("queue.1")));
    expect_nothing_moved();
  }
}

TEST_F(SendPacket, CopyFileCopiesEveryByte) {
  for (size_t size : {size_t(0), size_t(1), size_t(1024), size_t(2500)}) {
    std::string bytes;
    // The values run 7, 38, 69 and so on, modulo 256, and pass through all 256 byte values before
    // repeating. A copy that treated line ends, zeros or Ctrl-Z specially would therefore show, as
    // would a lost tail at 2500 bytes.
    for (size_t i = 0; i < size; ++i) bytes += char(i * 31 + 7);
    write_host_file(path("SOURCE"), bytes);
    copy_file("SOURCE", "MAIL\\COPY");
    EXPECT_EQ(bytes, read_host_file(path("MAIL/COPY"))) << size;
  }
}

}  // namespace
