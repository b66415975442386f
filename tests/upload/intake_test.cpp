// The upload command: the prompt, the time test, the local console's copy and the
// protocol driver, and the hand-off files sub<n>.bat and up<n>.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <string>

#include "board/run_state.h"
#include "pc/bios.h"
#include "upload/reply_intake.h"
#include "upload_fixture.h"

namespace {

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::string local_screen() {
  std::string rows;
  for (int row = 0; row < 25; ++row) rows += bios_screen_row(row) + "\n";
  return rows;
}

}  // namespace

class Intake : public UploadTest {
 protected:
  void SetUp() override {
    UploadTest::SetUp();
    door_state.pcboard_sys.logon_minute = 10 * 60 + 30;
    door_state.pcboard_sys.time_allowed = 60;
    door_state.pcboard_sys.minutes_granted = 0;
    door_state.pcboard_sys.minutes_credit = 0;
    door_state.pcboard_sys.minutes_added = 0;
    door_state.last_accounting = (10 * 60 + 30) * 60;
    door_state.pcboard_dat.keyboard_limit = 1;
    mkdir(path("UP").c_str(), 0755);
    write_file("UP/MYBBS.REP", "the reply archive");
  }
  // A protocol driver stand-in: records its arguments, writes the file named last
  // (a DOS name relative to the door's directory) when told to, and ends with the given code.
  void write_driver(bool writes_file, int exit_code) {
    write_file(
        "DSZ",
        std::string("#!/bin/sh\necho \"$@\" > ") + path("dsz.args") + "\n" +
            (writes_file
                 ? "for last; do :; done; echo received > \"$(echo \"$last\" | tr '\\\\' /)\"\n"
                 : "") +
            "exit " + std::to_string(exit_code) + "\n");
    chmod(path("DSZ").c_str(), 0755);
    node_config.dsz_path = path("DSZ");
    node_config.protocol_commands[PROTOCOL_Z].receive_command = "port 1 rz";
    node_config.protocol_commands[PROTOCOL_G].receive_command = "port 1 rb -g";
  }
  // A death test's child took the keys; the parent still holds its copy of them.
  static void drop_keys() {
    uint16_t key = 0;
    while (bios_key_ready(key)) bios_read_key();
  }
  void expect_handoff() {
    drop_keys();
    EXPECT_EQ("pkxarc work1\\MYBBS.rep work1\r\nquill1\r\n", read_file("sub1.bat"));
    EXPECT_EQ("delete me!\r\n", read_file("up1"));
  }
};

TEST_F(Intake, AtTheLocalConsoleThePacketIsCopiedFromThePlaceNamed) {
  // The last keys: words typed after the answer to the first prompt never answer
  // the question for the packet's place, which is always asked.
  for (const char* keys : {"\rUP\\\r", "\rup\r", "\rUP\\MYBBS.REP\r", "GO NOWHERE\rUP\\\r"}) {
    SCOPED_TRACE(keys);
    unlink(path("work1/MYBBS.REP").c_str());
    unlink(path("up1").c_str());  // else the command would post instead
    bios_push_text(keys);
    EXPECT_EXIT(upload_command(), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ("the reply archive", read_file("work1/MYBBS.REP"));
    expect_handoff();
  }
}

TEST_F(Intake, APlaceWithoutThePacketIsSaidAndAskedAgain) {
  mkdir(path("EMPTY").c_str(), 0755);
  // A directory that is not there, one without the packet, the packet named in a
  // missing directory; then the right place.
  bios_push_text("\rNOPE\\\rEMPTY\rNOPE\\MYBBS.REP\rUP\\\r");
  EXPECT_EXIT(upload_command(), ::testing::ExitedWithCode(0), "");
  expect_handoff();
  EXPECT_EQ("the reply archive", read_file("work1/MYBBS.REP"));
  const std::string shown = output();
  EXPECT_EQ(4u, count_of(shown, "Where is the mail packet? ")) << shown;
  EXPECT_EQ(2u, count_of(shown, "Directory not found: NOPE\\\r\n")) << shown;
  EXPECT_TRUE(contains(shown, "No MYBBS.REP in EMPTY\\\r\n")) << shown;
}

TEST_F(Intake, AnEmptyAnswerOrAAtThePacketsPlaceGivesTheTransferUp) {
  for (const char* keys : {"\r\r", "\r   \r", "\rA\r", "\r a \r"}) {
    SCOPED_TRACE(keys);
    const size_t log_before = log_lines().size();
    bios_push_text(keys);
    upload_command();
    EXPECT_FALSE(door_state.logged_off);
    EXPECT_FALSE(exists("up1"));
    EXPECT_FALSE(exists("work1/MYBBS.REP"));
    const std::string shown = output();
    EXPECT_EQ(1u, count_of(shown, "Where is the mail packet? ")) << shown;
    EXPECT_TRUE(contains(shown, "Transfer unsuccessful!\r\n")) << shown;
    const std::vector<std::string> lines = log_lines();
    ASSERT_EQ(log_before + 1, lines.size());
    EXPECT_EQ("Transfer unsuccessful!", lines.back());
  }
}

TEST_F(Intake, TheCallEndingAtThePacketsPlaceReceivesNothing) {
  bios_push_text("\rNOPE\r");  // then no more keys: the keyboard limit ends the call
  upload_command();
  EXPECT_TRUE(door_state.logged_off);
  EXPECT_FALSE(exists("up1"));
  EXPECT_EQ((std::vector<std::string>{"Keyboard Time Expired!", "Transfer unsuccessful!"}),
            log_lines());
}

TEST_F(Intake, AbortAndTooLittleTimeReceiveNothing) {
  bios_push_text("A\r");
  upload_command();
  std::string shown = output();
  EXPECT_TRUE(
      contains(shown, "Ready to receive MYBBS.REP.  Press <ENTER> to continue or A to abort -> "))
      << shown;
  EXPECT_FALSE(contains(shown, "Where is the mail packet?"));
  EXPECT_TRUE(log_lines().empty());

  door_state.pcboard_sys.time_allowed = 9;
  bios_push_text("\r");
  upload_command();
  shown = output();
  EXPECT_TRUE(contains(shown, "Sorry, not enough time for complete upload!")) << shown;
  EXPECT_FALSE(contains(shown, "Where is the mail packet?"));
  EXPECT_EQ(std::vector<std::string>{"Sorry, not enough time for complete upload!"}, log_lines());
  EXPECT_FALSE(exists("up1"));

  door_state.pcboard_sys.time_allowed = 10;  // exactly 10 minutes: the upload goes ahead
  bios_push_text("\rUP\\\r");
  EXPECT_EXIT(upload_command(), ::testing::ExitedWithCode(0), "");
  expect_handoff();
}

TEST_F(Intake, TheProtocolDriverReceivesThePacketAndOnlyAGoodTransferIsUnpacked) {
  door_state.local_login = false;
  struct Case {
    const char* keys;
    bool writes_file;
    int exit_code;
    const char* args;  // "" : the driver is not run
    bool good;
  } cases[] = {
      {"Z\r", true, 0, "port 1 rz work1\\MYBBS.REP", true},
      {"G\r", true, 0, "port 1 rb -g work1\\MYBBS.REP", true},
      {"Z\r", true, 1, "port 1 rz work1\\MYBBS.REP", false},   // partial file left
      {"Z\r", false, 0, "port 1 rz work1\\MYBBS.REP", false},  // no file at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    write_driver(c.writes_file, c.exit_code);
    unlink(path("up1").c_str());
    unlink(path("dsz.args").c_str());
    unlink(path("CALLER.LOG").c_str());
    door_state.input_buffer = c.keys;  // typed ahead at the main prompt: U Z
    door_state.input_buffer.pop_back();
    bios_push_text("\r");
    if (c.good) {
      EXPECT_EXIT(upload_command(), ::testing::ExitedWithCode(0), "");
      expect_handoff();
    } else {
      upload_command();
      EXPECT_FALSE(exists("up1"));
      EXPECT_FALSE(exists("work1/MYBBS.REP"));
      EXPECT_EQ(std::vector<std::string>{"Transfer unsuccessful!"}, log_lines());
      const std::string shown = output();
      EXPECT_FALSE(contains(shown, "Which Protocol")) << shown;
      EXPECT_TRUE(contains(shown, "Transfer unsuccessful!")) << shown;
    }
    EXPECT_EQ(std::string(c.args) + "\n", read_file("dsz.args"));
  }
}

TEST_F(Intake, AProtocolDriverThatIsNotThereIsNamed) {
  door_state.local_login = false;
  write_driver(true, 0);
  node_config.dsz_path = "C:\\COMM\\DSZ.COM";
  door_state.input_buffer = "Z";
  bios_push_text("\r");
  upload_command();
  EXPECT_FALSE(exists("up1"));
  EXPECT_EQ((std::vector<std::string>{"Protocol driver not found: C:\\COMM\\DSZ.COM",
                                      "Transfer unsuccessful!"}),
            log_lines());
  EXPECT_TRUE(contains(local_screen(), "Protocol driver not found: C:\\COMM\\DSZ.COM"))
      << local_screen();
}

// The restart finds the packet but nothing the archiver unpacked from it: the
// caller is told, nothing is posted or counted, the work directory is emptied.
TEST_F(Intake, APacketThatDidNotUnpackIsSaidAndNothingIsPosted) {
  set_conferences({"MSGS"});
  write_base("MSGS", 1, {{"ALL", "MARY", 1}});
  const std::string base = read_file("BASES/MSGS");
  const std::string settings = read_file("quill.dat");
  write_file("up1", "delete me!\r\n");
  write_file("work1/MYBBS.REP", "not an archive");
  upload_command();
  EXPECT_TRUE(contains(output(), "MYBBS.REP could not be unpacked: nothing was posted.\r\n"));
  EXPECT_EQ((std::vector<std::string>{"MYBBS.REP could not be unpacked: nothing was posted."}),
            log_lines());
  EXPECT_EQ(base, read_file("BASES/MSGS"));
  EXPECT_EQ(settings, read_file("quill.dat"));
  EXPECT_FALSE(exists("work1/MYBBS.REP"));

  // Unpacked: the replies are posted as ever.
  write_file("work1/MYBBS.REP", "the archive");
  write_file("work1/MYBBS.0", reply_file({{"JOHN DOE"}}));
  upload_command();
  EXPECT_EQ(2, mbf_at(base_block("MSGS", 0), 0));
}

// The local copy on a disk that takes no more (the file-size limit stands in for
// a full disk): the door ends as before, but no piece of the packet stays and the
// log names the full directory.
TEST_F(Intake, ACopyOnAFullDiskLeavesNoPieceOfThePacket) {
  write_file("UP/MYBBS.REP", std::string(5000, 'r'));
  bios_push_text("\rUP\\\r");
  const auto copy_on_a_small_disk = [] {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = 3000;
    setrlimit(RLIMIT_FSIZE, &limit);
    upload_command();
  };
  EXPECT_EXIT(copy_on_a_small_disk(), ::testing::ExitedWithCode(99), "");
  drop_keys();
  EXPECT_FALSE(exists("work1/MYBBS.REP"));
  EXPECT_FALSE(exists("up1"));
  const std::string log = read_file("CALLER.LOG");
  EXPECT_NE(std::string::npos, log.find("Disk full on C:\\")) << log;
}
