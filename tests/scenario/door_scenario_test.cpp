// The door as callers meet it: the real quillrun on a pseudo-terminal over a board
// written by makeboard. Each test checks what the caller was sent (the LINDEBUG
// trace), PCBoard's caller log, quill.dat and the PCBOARD.SYS and USERS bytes the
// door writes back.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/mbf.h"
#include "runtime/pcboard_records.h"
#include "sampleboard/sample_board.h"
#include "support/board_run.h"
#include "support/pty_session.h"

namespace {

constexpr const char* PROMPT = "Quillpost Door Command -> ";
constexpr const char* VERSION_LINE = "The Quillpost Door program, version 2.72  ";
constexpr size_t SETTINGS_RECORD = 1243;
constexpr int WAIT_MS = 15000;

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The texts of caller-log records from byte offset `from` on.
std::vector<std::string> log_records(const std::string& log, size_t from) {
  std::vector<std::string> records;
  for (size_t at = from; at + CALLER_LOG_RECORD_SIZE <= log.size(); at += CALLER_LOG_RECORD_SIZE) {
    EXPECT_EQ("\r\n", log.substr(at + 62, 2)) << "record at " << at;
    records.push_back(trimmed(log.substr(at, 62)));
  }
  return records;
}

class DoorScenario : public BoardRun {
 public:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(make_root("scenario"));
    board.messages = 30;
    board.logon_minute = 10 * 60;
    board.time_allowed = 60;
  }

  void write_board() {
    ASSERT_NO_FATAL_FAILURE(make_board());
    sys_before = file("C:\\PCB\\PCBOARD.SYS");
    users_before = file("C:\\PCB\\MAIN\\USERS");
    log_before = file(log_name());
  }

  std::string file(const std::string& dos) { return pty_file_text(host(dos)); }
  std::string log_name() { return "C:\\PCB\\MAIN\\CALLER" + std::to_string(board.node); }
  std::string trace() { return pty_file_text(door("DEBUG" + std::to_string(board.node) + ".OUT")); }
  std::vector<std::string> new_log_records() {
    // The door writes its first record over the Ctrl-Z that ended the sample log.
    return log_records(file(log_name()), log_before.size() - 1);
  }

  // Starts quillrun in the door's directory: quillrun quill<n>.cnf C:\PCB [extra...].
  void start(const std::string& clock, std::vector<std::string> extra = {},
             std::vector<std::pair<std::string, std::string>> env = {}) {
    PtyOptions o = door_options(clock);
    o.argv = {std::string(QUILL_BIN) + "/quillrun", "quill" + std::to_string(board.node) + ".cnf",
              SAMPLE_PCB_DIRECTORY};
    o.argv.insert(o.argv.end(), extra.begin(), extra.end());
    o.cwd = door("");
    o.env.insert(o.env.end(), env.begin(), env.end());
    std::string error;
    ASSERT_TRUE(pty_start(session, o, &error)) << error;
  }
  // Types keys once the door has the terminal. The door takes keys typed ahead in
  // order, answering its prompts as they come; the trace (flushed when the door ends)
  // then shows each prompt followed by what its answer brought.
  void type(const std::string& keys) {
    ASSERT_TRUE(pty_wait_raw(session, WAIT_MS)) << session.output;
    pty_send(session, keys);
  }
  // The trace from the n-th prompt (1-based) on, the prompt left out.
  std::string after_prompt(size_t n) {
    std::string t = trace();
    size_t at = std::string::npos;
    for (size_t i = 0, from = 0; i < n; ++i, from = at + 1) {
      at = t.find(PROMPT, from);
      if (at == std::string::npos) return "";
    }
    return t.substr(at + std::strlen(PROMPT));
  }
  int finish() {
    EXPECT_TRUE(pty_wait_exit(session, 2 * WAIT_MS)) << "quillrun did not end; trace:\n" << trace();
    return session.exit_code;
  }
  std::string sys_before, users_before, log_before;
};

// Asserts that the texts appear in the trace in this order.
void expect_in_order(const std::string& text, const std::vector<std::string>& parts) {
  size_t at = 0;
  for (const auto& p : parts) {
    size_t found = text.find(p, at);
    EXPECT_NE(std::string::npos, found) << "missing (or out of order): \"" << p << "\"\nin:\n"
                                        << text;
    if (found == std::string::npos) return;
    at = found + p.size();
  }
}

struct SettingsRecord {
  std::string name;
  uint16_t transfers;
  std::vector<uint32_t> last_read;
  bool choices_empty;
  uint8_t expert_mode;
};

SettingsRecord settings_record(const std::string& data, size_t index) {
  SettingsRecord r{};
  const uint8_t* b = reinterpret_cast<const uint8_t*>(data.data()) + index * SETTINGS_RECORD;
  EXPECT_EQ(25, b[0]);
  r.name = std::string(reinterpret_cast<const char*>(b + 1), 25);
  r.transfers = uint16_t(b[26] | (b[27] << 8));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(0, b[28 + i]) << "reserved byte " << i;
  for (int c = 0; c < 201; ++c) {
    const uint8_t* p = b + 36 + 3 * c;
    r.last_read.push_back(uint32_t(p[0] | (p[1] << 8) | (p[2] << 16)));
  }
  r.choices_empty = true;
  for (int i = 0; i < 603; ++i) r.choices_empty = r.choices_empty && b[639 + i] == 0;
  r.expert_mode = b[1242];
  return r;
}

void expect_pointers_from_users(const SettingsRecord& r, int record, int messages) {
  for (int c = 0; c < 201; ++c) {
    uint32_t expected = c < 10 ? uint32_t(sample_last_read(record, c, messages)) : 0;
    EXPECT_EQ(expected, r.last_read[size_t(c)]) << "conference " << c;
  }
}

// The sysop's local test: greeting, help, expert mode, and a second run that finds
// the caller again.
TEST_F(DoorScenario, LocalTestGreetsAnswersTheCommandsAndFindsTheCallerAgain) {
  write_board();
  start("1991-06-14T10:00:00", {"LOCAL"});
  type("?\rx\rQ\r");  // help; expert mode (typed in small letters: input is upper-cased); quit
  EXPECT_EQ(0, finish()) << screen_tail();
  std::string t = trace();
  expect_in_order(t,
                  {VERSION_LINE, "Welcome to the offline mail door, ", "SYSOP",
                   "There are 40 conferences available.", "Welcome Quillpost SysOp!",
                   "Checking user data...", "Welcome to the Quillpost Door!",
                   "The codename for this board is ", "SAMPLE", ".", "D) Download mail", PROMPT});
  EXPECT_EQ(std::string::npos, t.find("Welcome Back"));
  EXPECT_EQ(3u, count_of(t, PROMPT)) << t;
  // ? shows the help file (its graphics variant) and the menu again.
  std::string after_help = after_prompt(1);
  expect_in_order(after_help, {"Expert mode: the menu is not shown", "D) Download mail", PROMPT});
  // X shows nothing, and the next prompt comes without the menu.
  std::string after_x = after_prompt(2);
  EXPECT_EQ(std::string::npos, after_x.find("D) Download mail")) << after_x;
  EXPECT_EQ(std::string::npos, after_x.find("Expert")) << after_x;

  std::string settings = pty_file_text(door("quill.dat"));
  ASSERT_EQ(SETTINGS_RECORD, settings.size());
  SettingsRecord r = settings_record(settings, 0);
  EXPECT_EQ("SYSOP                    ", r.name);
  EXPECT_EQ(0, r.transfers);
  EXPECT_TRUE(r.choices_empty);
  EXPECT_EQ(1, r.expert_mode) << "X is stored in the caller's record";
  expect_pointers_from_users(r, 1, board.messages);

  // A local test writes no PCBOARD.SYS, and the USERS record goes back as it was.
  EXPECT_EQ(sys_before, file("C:\\PCB\\PCBOARD.SYS"));
  EXPECT_EQ(users_before, file("C:\\PCB\\MAIN\\USERS"));
  // The local test runs as node 32 (the blank node byte): its work directory is new.
  EXPECT_TRUE(std::filesystem::is_directory(door("work32")));
  EXPECT_EQ(std::vector<std::string>{"      work32 directory created!"}, new_log_records());
  EXPECT_FALSE(std::filesystem::exists(door("lock.qul")));

  // The second run finds the caller again and keeps expert mode.
  std::filesystem::remove(door("DEBUG1.OUT"));
  start("1991-06-14T10:05:00", {"LOCAL"});
  type("G\r");
  EXPECT_EQ(0, finish()) << screen_tail();
  t = trace();
  expect_in_order(t, {VERSION_LINE, "Checking user data...", "Welcome Back to the Quillpost Door!",
                      "The codename for this board is ", PROMPT});
  EXPECT_EQ(std::string::npos, t.find("Welcome to the Quillpost Door!"));
  EXPECT_EQ(std::string::npos, t.find("D) Download mail"))
      << "the stored expert mode hides the menu";
  EXPECT_EQ(SETTINGS_RECORD, pty_file_text(door("quill.dat")).size()) << "no second record";
  // In a local test the goodbye writes no end-of-call lines.
  EXPECT_EQ(std::vector<std::string>{"      work32 directory created!"}, new_log_records());
}

// A caller at the local console goes back to the board with Q.
TEST_F(DoorScenario, QuitReturnsTheCallerToTheBoardWithTheTimeKept) {
  board.logon_minute = 9 * 60 + 50;
  write_board();
  // A file left in the work directory by an earlier call goes on a fresh entry.
  { std::ofstream(door("work1/OLD.PKT")) << "left over"; }
  start("1991-06-14T10:00:00");
  type("q\r");
  EXPECT_EQ(0, finish()) << screen_tail();
  std::string t = trace();
  EXPECT_EQ(0u, t.find("06-14-91 10:00 (Local) JOHN DOE")) << t;
  expect_in_order(t, {VERSION_LINE, "Welcome to the offline mail door, ", "JOHN",
                      "There are 40 conferences available.", "Checking user data...",
                      "Welcome to the Quillpost Door!", "The codename for this board is ",
                      "D) Download mail", "(", "10 used, ", "50 left", ") ", PROMPT});
  EXPECT_EQ(std::string::npos, t.find("SysOp")) << "JOHN DOE is no sysop";
  EXPECT_FALSE(std::filesystem::exists(door("work1/OLD.PKT")));
  expect_in_order(t, {PROMPT, "Returning to system.  Please wait..."});

  // PCBOARD.SYS goes back with the caller still on and the minutes left written in.
  std::string sys = file("C:\\PCB\\PCBOARD.SYS");
  ASSERT_EQ(PCBOARD_SYS_SIZE, sys.size());
  std::string expected = sys_before;
  expected[109] = 50;
  expected[110] = 0;
  EXPECT_EQ(expected, sys);
  EXPECT_EQ(users_before, file("C:\\PCB\\MAIN\\USERS"));
  EXPECT_TRUE(new_log_records().empty()) << "returning to the board logs nothing";

  std::string settings = pty_file_text(door("quill.dat"));
  ASSERT_EQ(SETTINGS_RECORD, settings.size());
  SettingsRecord r = settings_record(settings, 0);
  EXPECT_EQ("JOHN DOE                 ", r.name);
  EXPECT_EQ(0, r.expert_mode);
  expect_pointers_from_users(r, 2, board.messages);
}

// G says goodbye: the call ends "Off Automatically", PCBoard finds no caller, and the
// USERS record gets the day's minutes.
TEST_F(DoorScenario, GoodbyeLogsTheCallerOffAutomatically) {
  board.logon_minute = 9 * 60 + 45;
  write_board();
  // The clock runs ten times real speed, so the pause at the end of the call is short.
  start("1991-06-14T10:00:00", {}, {{"QUILL_CLOCK_RATE", "10"}});
  type("G\r");
  EXPECT_EQ(0, finish()) << screen_tail();

  // The board's end-of-call file is shown whole (its ";" becomes a blank) before
  // the minutes line.
  expect_in_order(trace(),
                  {PROMPT, "G", "   Thank you for visiting the sample board.", "Call again soon!",
                   "Minutes Used: 15", "Thanks for calling, JOHN", "!"});
  EXPECT_EQ((std::vector<std::string>{"      Minutes Used: 15",
                                      "06-14-91 (10:00) (1) JOHN DOE Off Automatically",
                                      std::string(62, '*')}),
            new_log_records());

  std::string sys = file("C:\\PCB\\PCBOARD.SYS");
  ASSERT_EQ(PCBOARD_SYS_SIZE, sys.size());
  EXPECT_EQ(sys_before.substr(0, 9), sys.substr(0, 9));
  EXPECT_EQ(std::string(PCBOARD_SYS_SIZE - 9, ' '), sys.substr(9))
      << "no caller is left on the node";

  // USERS: a new day: the date, the day's minutes and bytes start again; the logon
  // time is kept; every other byte as it was.
  std::string users = file("C:\\PCB\\MAIN\\USERS");
  ASSERT_EQ(users_before.size(), users.size());
  std::string expected = users_before;
  size_t r = USERS_RECORD_SIZE;  // record 2
  expected.replace(r + 87, 6, "910614");
  expected.replace(r + 93, 5, "09:45");
  expected.replace(r + 115, 8, std::string(8, '\0'));
  expected[r + 183] = 15;
  expected[r + 184] = 0;
  EXPECT_EQ(expected.substr(r, USERS_RECORD_SIZE), users.substr(r, USERS_RECORD_SIZE));
  EXPECT_EQ(expected, users) << "other callers' records are untouched";
}

// The limits that end a call while the door waits for a key.
TEST_F(DoorScenario, KeyboardTimeOutAndTimeLimitEndTheCall) {
  struct Case {
    const char* name;
    int keyboard_limit, logon, allowed;
    const char* clock;
    const char* rate;
    const char* logged;
  };
  const Case cases[] = {
      // One minute without a key; the clock runs 60 times real speed.
      {"keyboard", 1, 10 * 60, 60, "1991-06-14T10:00:00", "60", "      Keyboard Time Expired!"},
      // One minute left at the start, used up three (clock) seconds later, well after
      // the door has reached its prompt.
      {"time limit", 0, 9 * 60, 61, "1991-06-14T10:00:57", "2", "      Time Limit Exceeded!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    board.keyboard_limit = c.keyboard_limit;
    board.logon_minute = c.logon;
    board.time_allowed = c.allowed;
    write_board();
    start(c.clock, {}, {{"QUILL_CLOCK_RATE", c.rate}});
    EXPECT_EQ(0, finish()) << screen_tail();
    std::vector<std::string> log = new_log_records();
    ASSERT_EQ(4u, log.size()) << trace();
    EXPECT_EQ(c.logged, log[0]);
    EXPECT_EQ(0u, log[1].find("      Minutes Used: ")) << log[1];
    EXPECT_EQ(0u, log[2].find("06-14-91 (")) << log[2];
    EXPECT_NE(std::string::npos, log[2].find(") (1) JOHN DOE Off Abnormally")) << log[2];
    EXPECT_EQ(std::string(62, '*'), log[3]);
    expect_in_order(trace(), {PROMPT, std::string(c.logged).substr(6), "Thanks for calling, JOHN"});
    std::string sys = file("C:\\PCB\\PCBOARD.SYS");
    EXPECT_EQ(std::string(PCBOARD_SYS_SIZE - 9, ' '), sys.substr(9));
  }
}

// The scheduled event is near: start-up cuts the time to the event.
TEST_F(DoorScenario, EventCutsTheTimeAtStartUp) {
  board.logon_minute = 23 * 60 + 50;
  board.time_allowed = 120;
  board.event_minute = 60;  // 01:00, after midnight
  board.event_buffer = 5;
  write_board();
  start("1991-06-14T23:50:00");
  type("Q\r");
  EXPECT_EQ(0, finish()) << screen_tail();
  expect_in_order(trace(), {"Time limit reduced because an event is scheduled in 65 minutes.",
                            VERSION_LINE, "0 used, ", "65 left", PROMPT});
  std::string sys = file("C:\\PCB\\PCBOARD.SYS");
  ASSERT_EQ(PCBOARD_SYS_SIZE, sys.size());
  EXPECT_EQ(65, uint8_t(sys[61]) | (uint8_t(sys[62]) << 8)) << "time_allowed is cut";
  EXPECT_EQ(65, uint8_t(sys[109]) | (uint8_t(sys[110]) << 8)) << "minutes_remaining";
}

// A fatal error: two lines in "$door.err", the text in the caller log (once PCBOARD.DAT
// has named it), a $DOOR.BAT that takes the node back to PCBoard, exit code 99, and
// quill.dat untouched.
TEST_F(DoorScenario, FatalErrorsWriteTheErrorLogAndEndWith99) {
  struct Case {
    const char* name;
    void (*damage)(DoorScenario&);
    const char* error;
    const char* program;
    bool logged;
  };
  const Case cases[] = {
      {"a USERS record past the end of the file",
       [](DoorScenario& t) {
         std::string sys = t.file("C:\\PCB\\PCBOARD.SYS");
         sys[23] = 9;  // USERS holds six callers
         sys[24] = 0;
         std::ofstream(t.host("C:\\PCB\\PCBOARD.SYS"), std::ios::binary) << sys;
       },
       "Error: Error reading USER record", "Lintel", true},
      {"no PCBOARD.DAT",
       [](DoorScenario& t) { std::filesystem::remove(t.host("C:\\PCB\\PCBOARD.DAT")); },
       "Error: Can't open: C:\\PCB\\PCBOARD.DAT", "Lintel", false},
      {"no USERS file",
       [](DoorScenario& t) { std::filesystem::remove(t.host("C:\\PCB\\MAIN\\USERS")); },
       "Error: Can't open: C:\\PCB\\MAIN\\USERS", "Lintel", true},
      {"no node configuration file",
       [](DoorScenario& t) { std::filesystem::remove(t.door("quill1.CNF")); },
       "Error: Can't open: quill1.cnf", "Lintel", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    write_board();
    c.damage(*this);
    std::string settings_before = pty_file_text(door("quill.dat"));
    start("1991-06-14T10:00:00");
    ASSERT_TRUE(pty_wait_until(
        session,
        [&] { return pty_file_text(door("$door.err")).find("\r\n", 1) != std::string::npos; },
        WAIT_MS));
    // The door waits for the sysop's key (at most 15 seconds) before it ends.
    pty_wait_for(session, "(Enter)", WAIT_MS);
    pty_send(session, "\r");
    EXPECT_EQ(99, finish()) << screen_tail();

    std::string err = pty_file_text(door("$door.err"));
    size_t first_end = err.find("\r\n");
    ASSERT_NE(std::string::npos, first_end) << err;
    std::string line1 = err.substr(0, first_end);
    std::string line2 = err.substr(first_end + 2, err.find("\r\n", first_end + 2) - first_end - 2);
    EXPECT_EQ(0u, line1.find(std::string("06-14-91 10:00 ") + c.program + " ")) << line1;
    EXPECT_NE(std::string::npos, line1.find("14.0"))
        << "the version text names the PCBoard version";
    EXPECT_EQ(' ', line2[0]) << line2;
    EXPECT_NE(std::string::npos, line2.find(c.error)) << line2;
    EXPECT_EQ(err.size(), first_end + 2 + line2.size() + 2) << "exactly two lines";

    std::vector<std::string> log = new_log_records();
    if (c.logged) {
      ASSERT_FALSE(log.empty());
      EXPECT_NE(std::string::npos, log.back().find(c.error)) << log.back();
      EXPECT_EQ(0u, log.back().find("      ")) << "an indented caller-log line";
    } else {
      EXPECT_TRUE(log.empty()) << "no caller log is known yet";
    }
    EXPECT_EQ("C:\r\ncd \\PCB\r\n%1\r\n", file("C:\\PCB\\$DOOR.BAT"));
    EXPECT_EQ(settings_before, pty_file_text(door("quill.dat"))) << "no record is lost or shifted";
  }
}

// A quill.dat that a crash left with a torn record at its end: the door cuts the
// piece off, says so in the caller log and goes on; the whole records stay.
TEST_F(DoorScenario, ATornQuillDatIsCutBackAndTheDoorGoesOn) {
  write_board();
  std::string whole(SETTINGS_RECORD, '\0');
  whole[0] = 25;
  std::memcpy(&whole[1], "MARY SMITH               ", 25);
  std::ofstream(door("quill.dat"), std::ios::binary) << whole + std::string(367, 'x');
  start("1991-06-14T10:00:00");
  type("Q\r");
  EXPECT_EQ(0, finish()) << screen_tail();
  const std::string settings = pty_file_text(door("quill.dat"));
  ASSERT_EQ(2 * SETTINGS_RECORD, settings.size());
  EXPECT_EQ(whole, settings.substr(0, SETTINGS_RECORD));
  EXPECT_EQ("JOHN DOE                 ", settings_record(settings, 1).name);
  bool said = false;
  for (const std::string& line : new_log_records())
    said = said ||
           line.find("QUILL.DAT ended in a torn record: 367 bytes cut off") != std::string::npos;
  EXPECT_TRUE(said);
  EXPECT_FALSE(std::filesystem::exists(door("lock.qul")));
}

// Board files the door can work around, or that end the run without an error.
TEST_F(DoorScenario, BadBoardFilesGetTheirOwnAnswers) {
  // PCBOARD.SYS without a caller: a local message, $DOOR.BAT deleted, exit code 0,
  // and nothing sent to a caller.
  write_board();
  {
    std::string sys = sys_before;
    sys[23] = ' ';
    sys[24] = ' ';
    std::ofstream(host("C:\\PCB\\PCBOARD.SYS"), std::ios::binary) << sys;
    std::ofstream(host("C:\\PCB\\$DOOR.BAT"), std::ios::binary) << "old\r\n";
  }
  start("1991-06-14T10:00:00", {}, {{"QUILL_CLOCK_RATE", "10"}});  // its 2-second pause
  EXPECT_EQ(0, finish()) << screen_tail();
  EXPECT_FALSE(std::filesystem::exists(host("C:\\PCB\\$DOOR.BAT")));
  EXPECT_EQ(std::string::npos, trace().find(VERSION_LINE));
  EXPECT_FALSE(std::filesystem::exists(door("quill.dat")));
  EXPECT_TRUE(new_log_records().empty());

  // No conf.qul: the screen is cleared, the message shown, and the caller goes back
  // to PCBoard; no work directory and no caller record are made.
  TearDown();
  SetUp();
  write_board();
  std::filesystem::remove(door("conf.qul"));
  std::filesystem::remove(door("work1"));
  start("1991-06-14T10:00:00");
  EXPECT_EQ(0, finish()) << screen_tail();
  expect_in_order(trace(), {"\x1b[2J", "CANNOT LOCATE CONF.QUL!", "Returning to system."});
  EXPECT_FALSE(std::filesystem::exists(door("work1")));
  EXPECT_FALSE(std::filesystem::exists(door("quill.dat")));

  // A conf.qul line whose base cannot be opened is reported and the door goes on;
  // its number still counts.
  TearDown();
  SetUp();
  write_board();
  {
    std::ofstream conf(door("conf.qul"), std::ios::binary);
    conf << "C:\\PCB\\MAIN\\MSGS\r\nC:\\PCB\\NOWHERE\\GONE\r\nn/a\r\nN/A\r\n";
  }
  start("1991-06-14T10:00:00");
  type("Q\r");
  EXPECT_EQ(0, finish()) << screen_tail();
  EXPECT_EQ((std::vector<std::string>{"      INVALID PATH IN CONF.QUL -> C:\\PCB\\NOWHERE\\GONE",
                                      "      INVALID PATH IN CONF.QUL -> n/a"}),
            new_log_records());
  expect_in_order(trace(), {"INVALID PATH IN CONF.QUL -> C:\\PCB\\NOWHERE\\GONE",
                            "There are 3 conferences available.", PROMPT});
}

// A restart after the packing hand-off: the flag file makes the door leave out its
// greetings, and both hand-off files are gone afterwards.
TEST_F(DoorScenario, RestartWithTheDownloadFlagLeavesOutTheGreetings) {
  write_board();
  start("1991-06-14T10:00:00");
  type("Q\r");
  ASSERT_EQ(0, finish()) << screen_tail();
  std::filesystem::remove(door("DEBUG1.OUT"));

  { std::ofstream(door("down1"), std::ios::binary) << "delete me!\r\n"; }
  { std::ofstream(door("sub1.bat"), std::ios::binary) << "pkarc m SAMPLE.ml *.*\r\nquill1\r\n"; }
  // The download job offers the packet the archiver left; A aborts the sending.
  { std::ofstream(door("work1/SAMPLE.ml"), std::ios::binary) << "archive"; }
  start("1991-06-14T10:10:00");
  type("A\rQ\r");
  EXPECT_EQ(0, finish()) << screen_tail();
  std::string t = trace();
  expect_in_order(t, {"There are 40 conferences available.", "Checking user data...", PROMPT});
  for (const char* left_out : {VERSION_LINE, "Welcome to the offline mail door", "Welcome Back",
                               "Welcome to the Quillpost Door!", "The codename for this board is "})
    EXPECT_EQ(std::string::npos, t.find(left_out)) << left_out;
  EXPECT_FALSE(std::filesystem::exists(door("down1")));
  EXPECT_FALSE(std::filesystem::exists(door("sub1.bat")));
  EXPECT_EQ(SETTINGS_RECORD, pty_file_text(door("quill.dat")).size());
}

// The whole chain the demo runs: dosbatch on the door file, the node batch file,
// quillrun, and back to the board.
TEST_F(DoorScenario, DoorFileRunsTheDoorAndBringsBackTheBoard) {
  write_board();
  { std::ofstream(door("up1")) << "delete me!\r\n"; }  // stale, from an earlier call
  ASSERT_NO_FATAL_FAILURE(start_door_file());
  type("Q\r");
  EXPECT_EQ(0, finish()) << screen_tail();
  expect_in_order(trace(), {VERSION_LINE, PROMPT});  // a fresh entry: the stale flag went
  EXPECT_FALSE(std::filesystem::exists(door("up1")));
  EXPECT_NE(std::string::npos,
            session.output.find("The sample board takes the caller back to its main prompt."))
      << session.output;
}

}  // namespace
