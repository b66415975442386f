// The door's main line: the reentry decisions by the flag files up<n> and
// down<n>, the work directory, the greetings of a fresh entry and of a restart,
// and the commands ?, X, P, G, Q and the empty line at the main prompt.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "board/run_state.h"
#include "board/user_settings.h"
#include "door/door_core.h"
#include "pc/bios.h"
#include "pc/clock.h"
#include "runtime/door_state.h"
#include "support/door_fixture.h"

namespace {

const char* const PROMPT = "Quillpost Door Command -> ";

std::string node_config_text() {
  return "HANDSHAKE\r\nmybbs\r\nC:"
         "\\PCB\\CNFN\r\nDSZ\r\nx1\r\nx2\r\ny1\r\ny2\r\nz1\r\nz2\r\n10\r\n20\r\ng1\r\ng2\r\n"
         "ALIAS\r\n500\r\n";
}

std::string known_caller(uint16_t transfers, uint8_t expert) {
  UserSettings r;
  r.name.set("JOHN DOE");
  r.transfers = transfers;
  r.expert_mode = expert;
  uint8_t b[USER_SETTINGS_SIZE];
  encode_record(r, b);
  return std::string(reinterpret_cast<char*>(b), USER_SETTINGS_SIZE);
}

}  // namespace

class MainLoop : public DoorDirectory {
 protected:
  void SetUp() override {
    DoorDirectory::SetUp();
    end_call_on_missing_key();
    write_host_file(path("conf.qul"), "N/A\r\n");
    write_host_file(path("quill1.cnf"), node_config_text());
    write_host_file(path("QuillWl"), "WELCOME SCREEN\r\n");
    write_host_file(path("Menu"), "MAIN MENU\r\n");
    write_host_file(path("DOOR.HLP"), "HELP TEXT\r\n");
    mkdir(path("work1").c_str(), 0755);
    mkdir(path("work1/keep").c_str(), 0755);
    write_host_file(path("work1/MYBBS.PKT"), "packet");
    write_host_file(path("work1/other.txt"), "reply");
    door_core.node_number = 1;
    door_core.work_directory = "work1";
  }
  std::string run(const std::string& keys) {
    output();
    bios_push_text(keys);
    main_command_loop();
    return output();
  }
};

TEST_F(MainLoop, AFreshEntryEmptiesTheWorkDirectoryAndGreetsInFull) {
  const std::string shown = run("Q\r");
  EXPECT_TRUE(in_order(shown, {"The Quillpost Door program, version 2.72  \r\n", "WELCOME SCREEN",
                               "There are 0 conferences available.\r\n",
                               "Checking user data...\r\n", "Welcome to the Quillpost Door!\r\n",
                               "The codename for this board is MYBBS.\r\n", "MAIN MENU", PROMPT}))
      << shown;
  EXPECT_FALSE(door_core.reentry);
  EXPECT_FALSE(host_file_exists(path("work1/MYBBS.PKT")));
  EXPECT_FALSE(host_file_exists(path("work1/other.txt")));
  EXPECT_TRUE(host_file_exists(path("work1/keep")));  // only files are deleted
  EXPECT_FALSE(door_state.logged_off);
  EXPECT_FALSE(contains(shown, "Welcome Quillpost SysOp!"));
}

TEST_F(MainLoop, WithGraphicsTheGreetingsCarryTheirColours) {
  door_state.graphics = true;
  door_state.pcboard_sys.user_record = 1;
  const std::string shown = run("Q\r");
  EXPECT_TRUE(
      in_order(shown, {"\x1b[1;32mThe Quillpost Door program, version 2.72  \r\n", "WELCOME SCREEN",
                       "\x1b[0;37;40m\r\n", "\x1b[1;36mThere are 0 conferences available.\r\n",
                       "\r\nWelcome Quillpost SysOp!\r\n\r\nChecking user data...\r\n",
                       // cyan is current already, blue and cyan again follow in order
                       "\r\n\r\nThe codename for this board is \x1b[1;34mMYBBS\x1b[1;36m.\r\n"}))
      << shown;
}

TEST_F(MainLoop, ARestartKeepsTheWorkAndRunsTheFlaggedJobsUploadFirst) {
  struct Case {
    bool up;
    bool down;
  } cases[] = {{false, true}, {true, false}};
  // The upload job finds a reply for conference 0, which conf.qul does not offer:
  // its refusal shows that the job ran. It empties the work directory afterwards.
  const char* const upload_ran = "Sorry, conference #0 is not available through Quillpost.";
  for (const Case& c : cases) {
    write_host_file(path("quill.dat"), known_caller(2, 0));
    write_host_file(path("sub1.bat"), "pkarc m MYBBS.ML work1\\*.*\r\nquill1\r\n");
    write_host_file(path("work1/MYBBS.PKT"), "packet");
    if (c.up) write_host_file(path("UP1"), "delete me!\r\n");
    if (c.up) write_host_file(path("work1/MYBBS.0"), std::string(128, '\0'));
    if (c.down) write_host_file(path("down1"), "delete me!\r\n");
    // The download job offers the packet the archiver left; A aborts the sending.
    if (c.down) write_host_file(path("work1/MYBBS.ml"), "archive");
    const std::string shown = run(c.down ? "A\rQ\r" : "Q\r");
    EXPECT_TRUE(door_core.reentry);
    EXPECT_FALSE(host_file_exists(path("sub1.bat")));
    EXPECT_FALSE(host_file_exists(path("UP1")));
    EXPECT_FALSE(host_file_exists(path("down1")));
    EXPECT_EQ(host_file_exists(path("work1/MYBBS.PKT")), !c.up);
    EXPECT_FALSE(contains(shown, "version 2.72"));
    EXPECT_FALSE(contains(shown, "WELCOME SCREEN"));
    EXPECT_FALSE(contains(shown, "Welcome Back"));
    EXPECT_FALSE(contains(shown, "codename"));
    EXPECT_TRUE(in_order(shown, {"There are 0 conferences available.", "Checking user data...",
                                 "You have made 2 transfers to or from this board."}));
    EXPECT_EQ(contains(shown, upload_ran), c.up);
    EXPECT_EQ(contains(shown, "Ready to send MYBBS.ML."), c.down);
  }
}

// With both flags the upload job runs first: it empties the work directory, so the
// download job after it no longer finds its packet, which is fatal.
TEST_F(MainLoop, WithBothFlagsTheUploadJobRunsBeforeTheDownloadJob) {
  write_host_file(path("quill.dat"), known_caller(2, 0));
  write_host_file(path("UP1"), "delete me!\r\n");
  write_host_file(path("down1"), "delete me!\r\n");
  write_host_file(path("work1/MYBBS.ml"), "archive");
  EXPECT_EXIT(
      {
        run("A\rQ\r");
        std::exit(0);
      },
      ::testing::ExitedWithCode(99), "");
  EXPECT_FALSE(host_file_exists(path("UP1")));   // the upload job ended and its flag went
  EXPECT_TRUE(host_file_exists(path("down1")));  // the download job failed on the packet
  EXPECT_FALSE(host_file_exists(path("work1/MYBBS.ml")));
}

TEST_F(MainLoop, TheSysopIsGreetedOnAFreshEntryOnly) {
  door_state.pcboard_sys.user_record = 1;
  EXPECT_TRUE(contains(run("Q\r"), "\r\nWelcome Quillpost SysOp!\r\n\r\n"));
  EXPECT_TRUE(door_core.is_sysop);
  write_host_file(path("down1"), "delete me!\r\n");
  write_host_file(path("work1/MYBBS.ml"), "archive");
  EXPECT_FALSE(contains(run("A\rQ\r"), "SysOp"));
}

TEST_F(MainLoop, GoodbyeEndsTheCallWithTheGoodbyeCode) {
  run("GOODBYE\r");
  EXPECT_TRUE(door_state.logged_off);
  EXPECT_EQ(door_state.start_code, 'g');
}

TEST_F(MainLoop, QuitLeavesTheCallGoingAndOtherWordsDoNothing) {
  const std::string shown = run("7\r,\rZEBRA\rQUIT\r");
  EXPECT_FALSE(door_state.logged_off);
  EXPECT_EQ(door_state.start_code, 'K');
  // Four prompts: three answers that do nothing, then QUIT.
  size_t prompts = 0;
  for (size_t at = shown.find(PROMPT); at != std::string::npos; at = shown.find(PROMPT, at + 1))
    ++prompts;
  EXPECT_EQ(prompts, 4u);
}

TEST_F(MainLoop, HelpClearsExpertModeForTheRunAndXStoresTheSetting) {
  write_host_file(path("quill.dat"), known_caller(0, 1));  // an expert: no menu
  const std::string shown = run("\r?\rZ\rX\rQ\r");
  // The text before each prompt shows whether the menu came with it.
  std::vector<std::string> before;
  size_t from = 0;
  for (size_t at = shown.find(PROMPT); at != std::string::npos; at = shown.find(PROMPT, from)) {
    before.push_back(shown.substr(from, at - from));
    from = at + std::strlen(PROMPT);
  }
  ASSERT_EQ(before.size(), 5u) << shown;
  EXPECT_FALSE(contains(before[0], "MAIN MENU"));
  EXPECT_FALSE(contains(before[1], "MAIN MENU"));  // an empty line: the prompt again
  EXPECT_TRUE(in_order(before[2], {"HELP TEXT", "MAIN MENU"}));
  EXPECT_TRUE(contains(before[3], "MAIN MENU"));
  EXPECT_FALSE(contains(before[4], "MAIN MENU"));  // X made an expert again
  EXPECT_TRUE(door_core.expert_mode);
  UserSettings stored = read_settings_record(0);
  EXPECT_EQ(stored.expert_mode, 1);
}

// P: the packet format in one line and a yes/no question. Y stores the other
// format at once, byte 28 alone; N, or a caller who never types P, leaves every
// byte of the record as it was.
TEST_F(MainLoop, PShowsThePacketFormatAndYStoresTheOther) {
  const std::string door_line = "Your mail packets are Quillpost packets (MYBBS.ML).\r\n";
  const std::string qwk_line = "Your mail packets are QWK packets (MYBBS.QWK).\r\n";
  struct Case {
    uint8_t stored;
    const char* keys;
    uint8_t after;
    std::vector<std::string> shown;
  } cases[] = {
      {PACKET_FORMAT_DOOR,
       "P\rYQ\r",
       PACKET_FORMAT_QWK,
       {door_line, "Do you want QWK packets (MYBBS.QWK) instead -> Yes\r\n", qwk_line, PROMPT}},
      {PACKET_FORMAT_QWK,
       "P\rYQ\r",
       PACKET_FORMAT_DOOR,
       {qwk_line, "Do you want Quillpost packets (MYBBS.ML) instead -> Yes\r\n", door_line,
        PROMPT}},
      {PACKET_FORMAT_DOOR,
       "P\rZNQ\r",
       PACKET_FORMAT_DOOR,
       {door_line, "instead -> Z\r\n", "instead -> No\r\n", PROMPT}},
      {PACKET_FORMAT_QWK, "p\rnQ\r", PACKET_FORMAT_QWK, {qwk_line, "instead -> No\r\n", PROMPT}},
      {PACKET_FORMAT_DOOR, "X\rX\r?\rQ\r", PACKET_FORMAT_DOOR, {"HELP TEXT", PROMPT}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    UserSettings r;
    r.name.set("JOHN DOE");
    r.transfers = 4;
    r.packet_format = c.stored;
    r.reserved[2] = 0x5A;
    r.last_read[3].low = 77;
    r.choices[3] = {UPDATE_POINTER + METHOD_ALL_MAIL, 9};
    uint8_t bytes[USER_SETTINGS_SIZE];
    encode_record(r, bytes);
    const std::string other(USER_SETTINGS_SIZE, 'o');
    const std::string before = other + std::string(reinterpret_cast<char*>(bytes), sizeof bytes);
    write_host_file(path("quill.dat"), before);
    const std::string shown = run(c.keys);
    size_t at = 0;
    for (const std::string& part : c.shown) {
      at = shown.find(part, at);
      ASSERT_NE(at, std::string::npos) << part << "\n" << shown;
    }
    std::string expected = before;
    expected[USER_SETTINGS_SIZE + offsetof(UserSettings, packet_format)] = char(c.after);
    EXPECT_EQ(read_host_file(path("quill.dat")), expected);
    EXPECT_EQ(caller_packet_format(), c.after);
    EXPECT_FALSE(host_file_exists(path("lock.qul")));
  }
}

TEST_F(MainLoop, WordsTypedAheadAnswerTheNextPrompts) {
  const std::string shown = run("X X Q\r");
  size_t prompts = 0;
  for (size_t at = shown.find(PROMPT); at != std::string::npos; at = shown.find(PROMPT, at + 1))
    ++prompts;
  EXPECT_EQ(prompts, 1u);
  EXPECT_FALSE(read_settings_record(0).expert_mode);  // flipped twice
}

TEST_F(MainLoop, AnUnansweredPromptEndsWithTheKeyboardLimit) {
  run("");
  EXPECT_TRUE(door_state.logged_off);
}

using DoorMainDeathTest = MainLoop;

TEST_F(DoorMainDeathTest, WithoutConfQulTheDoorEndsOnAClearedScreen) {
  unlink(path("conf.qul").c_str());
  rmdir(path("work1/keep").c_str());
  unlink(path("work1/MYBBS.PKT").c_str());
  unlink(path("work1/other.txt").c_str());
  rmdir(path("work1").c_str());
  output();
  EXPECT_EXIT(door_main(), ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(
      in_order(read_host_file(path("trace.out")), {"\x1b[2J\r\nCANNOT LOCATE CONF.QUL!\r\n\r\n"}));
  EXPECT_FALSE(host_file_exists(path("work1")));
  EXPECT_FALSE(host_file_exists(path("quill.dat")));
}

TEST_F(DoorMainDeathTest, NodeZeroWorksAsNodeOneAndMakesItsWorkDirectory) {
  struct Case {
    uint8_t node;
    const char* directory;
  } cases[] = {{0, "work1"}, {32, "work32"}, {7, "work7"}};
  for (const Case& c : cases) {
    door_state.pcboard_sys.node_number = c.node;
    bios_push_text("Q\r");
    EXPECT_EXIT(door_main(), ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(host_file_exists(path(c.directory))) << c.directory;
  }
  const std::string log = read_host_file(path("CALLER.LOG"));
  EXPECT_TRUE(contains(log, "      work32 directory created!"));
  EXPECT_TRUE(contains(log, "      work7 directory created!"));
  EXPECT_FALSE(contains(log, "work1 directory created!"));  // it was there already
}
