// A remote caller's call: the real quillrun runs as a board's door with COM1 on
// the slave of a pseudo-terminal pair, and the test is the caller on the master.
// The door's own console is a second pseudo-terminal (pty_session.h).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "sampleboard/sample_board.h"
#include "support/pty_session.h"

namespace {

constexpr const char* PROMPT = "Quillpost Door Command -> ";
constexpr int WAIT_MS = 15000;
constexpr int HELP_LINES = 3000;

int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string help_line(int n) {
  char text[80];
  std::snprintf(text, sizeof text, "Help line %04d of the long help file for remote callers.", n);
  return text;
}

class RemoteCall : public ::testing::Test {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/quill-remote-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    root = pattern;
    board.directory = root;
    board.remote = true;
    board.messages = 20;
    board.logon_minute = 10 * 60;
    board.keyboard_limit = 0;
    line = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(line, 0);
    ASSERT_EQ(0, grantpt(line));
    ASSERT_EQ(0, unlockpt(line));
    slave = ptsname(line);
    fcntl(line, F_SETFL, fcntl(line, F_GETFL) | O_NONBLOCK);
  }
  void TearDown() override {
    pty_stop(session);
    if (line >= 0) close(line);
    std::filesystem::remove_all(root);
  }

  std::string host(const std::string& dos) { return sample_host_path(board, dos); }
  std::string door(const std::string& name) { return host(std::string(SAMPLE_DOOR_DIRECTORY) + "\\" + name); }
  std::string file(const std::string& dos) { return pty_file_text(host(dos)); }

  void write_board(char graphics_mode = 'Y') {
    std::string error;
    ASSERT_TRUE(write_sample_board(board, error)) << error;
    if (graphics_mode != 'Y') {
      // PCBOARD.SYS offset 11: the caller's graphics byte ("7": a seven-bit line).
      std::fstream sys(host("C:\\PCB\\PCBOARD.SYS"), std::ios::in | std::ios::out | std::ios::binary);
      sys.seekp(11);
      sys.put(graphics_mode);
    }
    log_before = file("C:\\PCB\\MAIN\\CALLER1");
  }
  // A help file long enough to keep the line busy for a while.
  void write_long_help() {
    for (const char* name : {"DOOR.HLP", "DOOR.HLPG"}) {
      std::ofstream out(door(name), std::ios::binary);
      for (int i = 1; i <= HELP_LINES; ++i) out << help_line(i) << "\r\n";
    }
  }
  void start() {
    PtyOptions o;
    o.argv = {std::string(QUILL_BIN) + "/quillrun", "quill1.cnf", SAMPLE_PCB_DIRECTORY};
    o.cwd = door("");
    o.env = {{"QUILL_DRIVE_C", root}, {"QUILL_CLOCK", "1991-06-14T10:00:00"}, {"QUILL_COM1", slave},
             {"TERM", "xterm"}};
    o.unset_env = {"QUILL_CLOCK_RATE", "QUILL_COM2", "COMSPEC", "LINDEBUG"};
    std::string error;
    ASSERT_TRUE(pty_start(session, o, &error)) << error;
  }

  // The caller's side of the line.
  size_t read_line(int wait_ms) {
    pty_pump(session, 0);
    pollfd p{line, POLLIN, 0};
    poll(&p, 1, wait_ms);
    char buf[65536];
    ssize_t n = read(line, buf, sizeof buf);
    if (n <= 0) return 0;
    received.append(buf, size_t(n));
    return size_t(n);
  }
  // Reads until the text arrives after mark; mark then moves past it.
  bool caller_waits_for(const std::string& text, int timeout_ms = WAIT_MS) {
    int64_t end = now_ms() + timeout_ms;
    for (;;) {
      size_t at = received.find(text, mark);
      if (at != std::string::npos) {
        mark = at + text.size();
        return true;
      }
      if (now_ms() >= end) return false;
      read_line(20);
    }
  }
  // Reads for a while; true when nothing arrived during quiet_ms.
  bool line_stays_quiet(int quiet_ms) {
    int64_t end = now_ms() + quiet_ms;
    while (now_ms() < end)
      if (read_line(10) > 0) return false;
    return true;
  }
  void caller_types(const std::string& bytes) {
    ssize_t n = write(line, bytes.data(), bytes.size());
    ASSERT_EQ(ssize_t(bytes.size()), n);
  }
  // Keeps the door's console drained without reading the caller's line.
  void console_only(int ms) {
    int64_t end = now_ms() + ms;
    while (now_ms() < end) pty_pump(session, 10);
  }
  std::vector<std::string> new_log_records() {
    std::string log = file("C:\\PCB\\MAIN\\CALLER1");
    std::vector<std::string> records;
    // The door writes its first record over the Ctrl-Z that ended the sample log.
    for (size_t at = log_before.size() - 1; at + 64 <= log.size(); at += 64) {
      std::string text = log.substr(at, 62);
      while (!text.empty() && text.back() == ' ') text.pop_back();
      records.push_back(text);
    }
    return records;
  }
  int finish() {
    EXPECT_TRUE(pty_wait_exit(session, 2 * WAIT_MS)) << "quillrun did not end";
    return session.exit_code;
  }

  BoardOptions board;
  std::string root;
  int line = -1;
  std::string slave;
  std::string received;
  size_t mark = 0;
  std::string log_before;
  PtySession session;
};

TEST_F(RemoteCall, TheCallersTypingReachesThePromptsAndHangingUpEndsTheCall) {
  write_board();
  start();
  ASSERT_TRUE(caller_waits_for("Welcome to the Quillpost Door!")) << received;
  ASSERT_TRUE(caller_waits_for(PROMPT)) << received;
  // Ctrl-S while the door waits for input is an ordinary key: one it refuses.
  // (While the prompt is still being sent, Ctrl-S would pause the output: give the
  // door time to get to its wait.)
  console_only(300);
  caller_types("\x13");
  ASSERT_TRUE(caller_waits_for("\x18\x18\x18\b\b\b   \b\b\b")) << received.substr(mark);
  caller_types("x\r");  // expert mode: the next prompt comes without the menu
  ASSERT_TRUE(caller_waits_for(PROMPT)) << received.substr(mark);
  EXPECT_EQ(std::string::npos, received.substr(mark > 200 ? mark - 200 : 0).find("D) Download mail"));
  caller_types("?\r");  // help, which turns the menu on again for this run
  ASSERT_TRUE(caller_waits_for("D) Download mail")) << received.substr(mark);
  ASSERT_TRUE(caller_waits_for(PROMPT)) << received.substr(mark);

  // The caller hangs up.
  close(line);
  line = -1;
  EXPECT_EQ(0, finish());
  std::vector<std::string> records = new_log_records();
  ASSERT_EQ(4u, records.size()) << ::testing::PrintToString(records);
  EXPECT_EQ("      Carrier Lost ...", records[0]);
  EXPECT_EQ("      Minutes Used: 0", records[1]);
  EXPECT_EQ("06-14-91 (10:00) (1) JOHN DOE Off Abnormally", records[2]);
  EXPECT_EQ(std::string(62, '*'), records[3]);
  // PCBOARD.SYS is released: everything from offset 9 on is blank.
  std::string sys = file("C:\\PCB\\PCBOARD.SYS");
  ASSERT_EQ(128u, sys.size());
  EXPECT_EQ(std::string(119, ' '), sys.substr(9));
}

TEST_F(RemoteCall, CtrlSPausesALongDisplayAndTheNextKeyResumesIt) {
  write_board();
  write_long_help();
  start();
  ASSERT_TRUE(caller_waits_for(PROMPT)) << received;
  caller_types("H NS\r");
  ASSERT_TRUE(caller_waits_for(help_line(1)));
  caller_types("\x13");
  // The door goes on until what it sent fills the line; then nothing comes.
  console_only(300);
  while (read_line(100) > 0) {
  }
  EXPECT_TRUE(line_stays_quiet(700)) << "output went on after Ctrl-S";
  EXPECT_EQ(std::string::npos, received.find(help_line(HELP_LINES))) << "paused before the end";
  // G would end the call if the door took it as a key: the resuming byte is not stored.
  caller_types("G");
  ASSERT_TRUE(caller_waits_for(help_line(HELP_LINES))) << "resumed to the end";
  ASSERT_TRUE(caller_waits_for(PROMPT));
  caller_types("Q\r");
  EXPECT_EQ(0, finish());
  EXPECT_TRUE(new_log_records().empty()) << "the caller quit to the board, not logged off";
  for (int i = 1; i <= HELP_LINES; ++i)
    ASSERT_NE(std::string::npos, received.find(help_line(i))) << "line " << i << " lost";
}

TEST_F(RemoteCall, CtrlKAbortsALongDisplay) {
  write_board();
  write_long_help();
  start();
  ASSERT_TRUE(caller_waits_for(PROMPT)) << received;
  caller_types("H NS\r");
  ASSERT_TRUE(caller_waits_for(help_line(1)));
  console_only(200);  // the line fills up meanwhile
  caller_types("\x0B");
  ASSERT_TRUE(caller_waits_for(PROMPT)) << "the door is back at its prompt";
  EXPECT_EQ(std::string::npos, received.find(help_line(HELP_LINES))) << "the rest of the file was not sent";
  caller_types("Q\r");
  EXPECT_EQ(0, finish());
}

TEST_F(RemoteCall, SevenBitLineStripsBit7AndByte227NeverArrives) {
  struct Case {
    char graphics_mode;
    std::string echoed;
  } cases[] = {{'7', "A"}, {'Y', "\xC1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.graphics_mode);
    write_board(c.graphics_mode);
    start();
    ASSERT_TRUE(caller_waits_for(PROMPT)) << received;
    caller_types("\xE3\xC1");  // 227 would read as the end of the call if it arrived
    ASSERT_TRUE(caller_waits_for(c.echoed)) << received.substr(mark);
    caller_types("\b\bQ\r");
    EXPECT_EQ(0, finish());
    EXPECT_EQ(std::string::npos, received.find('\xE3'));
    EXPECT_TRUE(new_log_records().empty()) << "the call went on to the quit";
    pty_stop(session);
    received.clear();
    mark = 0;
  }
}

}  // namespace
