// A remote caller's call: the real quillrun runs as a board's door with COM1 on
// the slave of a pseudo-terminal pair, and the test is the caller on the master.
// The door's own console is a second pseudo-terminal (pty_session.h).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "pc/bios.h"
#include "records/settings_records.h"
#include "sampleboard/sample_board.h"
#include "support/process_watch.h"
#include "support/program_run.h"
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
    new_line();
  }
  // A fresh line for the next call (what the last call left on a line stays there).
  void new_line() {
    if (line >= 0) close(line);
    line = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(line, 0);
    ASSERT_EQ(0, grantpt(line));
    ASSERT_EQ(0, unlockpt(line));
    slave = ptsname(line);
    fcntl(line, F_SETFL, fcntl(line, F_GETFL) | O_NONBLOCK);
    received.clear();
    mark = 0;
  }
  void TearDown() override {
    pty_stop(session);
    if (line >= 0) close(line);
    std::filesystem::remove_all(root);
  }

  std::string host(const std::string& dos) { return sample_host_path(board, dos); }
  std::string door(const std::string& name) {
    return host(std::string(SAMPLE_DOOR_DIRECTORY) + "\\" + name);
  }
  std::string file(const std::string& dos) { return pty_file_text(host(dos)); }

  void write_board(char graphics_mode = 'Y') {
    std::string error;
    ASSERT_TRUE(write_sample_board(board, error)) << error;
    if (graphics_mode != 'Y') {
      // PCBOARD.SYS offset 11: the caller's graphics byte ("7": a seven-bit line).
      std::fstream sys(host("C:\\PCB\\PCBOARD.SYS"),
                       std::ios::in | std::ios::out | std::ios::binary);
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
    o.env = {{"QUILL_DRIVE_C", root},
             {"QUILL_CLOCK", "1991-06-14T10:00:00"},
             {"QUILL_COM1", slave},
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
  // Reads the line while the door takes `waits` of its waits (each a poll it
  // sleeps in); true when nothing arrived meanwhile.
  bool line_stays_quiet(long waits) {
    long start = process_sleeps(session.pid);
    int64_t end = now_ms() + WAIT_MS;
    while (process_sleeps(session.pid) - start < waits) {
      if (read_line(5) > 0 || now_ms() >= end) return false;
    }
    return true;
  }
  // Reads the line until nothing has arrived while the door took `waits` of its
  // waits; false when it never went quiet.
  bool line_goes_quiet(long waits) {
    int64_t end = now_ms() + WAIT_MS;
    while (!line_stays_quiet(waits))
      if (now_ms() >= end) return false;
    return true;
  }
  // Leaves the line unread until the door's output fills it: what waits there
  // stays the same while the door takes `waits` of its waits.
  bool line_fills(long waits) {
    int64_t end = now_ms() + WAIT_MS;
    int pending = -1;
    long since = 0;
    for (;;) {
      int now_pending = 0;
      ioctl(line, FIONREAD, &now_pending);
      long sleeps = process_sleeps(session.pid);
      if (now_pending != pending) {
        pending = now_pending;
        since = sleeps;
      } else if (pending > 0 && sleeps - since >= waits) {
        return true;
      }
      if (now_ms() >= end) return false;
      pty_pump(session, 5);
    }
  }
  void caller_types(const std::string& bytes) {
    ssize_t n = write(line, bytes.data(), bytes.size());
    ASSERT_EQ(ssize_t(bytes.size()), n);
  }
  // Keeps the console drained until the door sits in its wait for a key: a poll
  // until the clock's next second, where output waits poll in short slices.
  // False when that did not come (or the kernel does not show it).
  bool door_waits_for_key() {
    int64_t end = now_ms() + WAIT_MS;
    for (;;) {
      int in_key_wait = process_polls_longer_than(session.pid, MULTITASKER_SLICE_MS);
      if (in_key_wait != 0) return in_key_wait == 1;
      if (now_ms() >= end) return false;
      pty_pump(session, 1);
    }
  }
  // Keeps the console drained until a dsz the session started runs (the door has
  // handed it the line); false when none came.
  bool dsz_runs() {
    int64_t end = now_ms() + WAIT_MS;
    while (process_descendant_named(session.pid, "dsz") < 0 &&
           process_descendant_named(session.pid, "DSZ") < 0) {
      if (now_ms() >= end) return false;
      pty_pump(session, 5);
    }
    return true;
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

  // The board's door file run by dosbatch, as PCBoard starts the door; the door's
  // hand-off chain (pkarc, the restarted door, dsz) runs with it.
  void start_door_file() {
    PtyOptions o;
    o.argv = {std::string(QUILL_BIN) + "/dosbatch", "C:\\PCB\\quillrun"};
    o.cwd = host(SAMPLE_PCB_DIRECTORY);
    const char* path = std::getenv("PATH");
    o.env = {{"QUILL_DRIVE_C", root},
             {"QUILL_CLOCK", "1991-06-14T10:00:00"},
             {"QUILL_COM1", slave},
             {"TERM", "xterm"},
             {"PATH", std::string(QUILL_BIN) + ":" + (path ? path : "/usr/bin:/bin")}};
    o.unset_env = {"QUILL_CLOCK_RATE", "QUILL_COM2", "COMSPEC", "LINDEBUG"};
    std::string error;
    ASSERT_TRUE(pty_start(session, o, &error)) << error;
  }

  // The caller's protocol program takes over the line from the first byte of
  // marker on (as a terminal starts its download when the sender announces
  // itself; an empty marker: at once) until it ends; it talks on a socket pair
  // this relays to the line. What the door sends after the transfer may reach
  // the socket before the program has ended: what it left unread there is the
  // terminal's again, as on a real terminal.
  // Returns its exit code, -1 when it had to be stopped (also when meanwhile,
  // asked between the bytes it relays, says the program is to stop there).
  int caller_transfer(const std::vector<std::string>& argv, const std::string& dir,
                      const std::string& marker, const std::function<bool()>& meanwhile = {}) {
    int64_t end = now_ms() + 60000;
    size_t at = received.size();
    while (!marker.empty() && (at = received.find(marker, mark)) == std::string::npos) {
      if (now_ms() >= end) return -2;
      read_line(20);
    }
    std::string to_program = received.substr(at);
    received.resize(at);
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -3;
    ProgramRun caller;
    caller.argv = argv;
    caller.search_path = true;
    caller.cwd = dir;
    caller.stdin_fd = caller.stdout_fd = pair[1];
    caller.stderr_file = dir + "/../caller.err";
    caller.timeout_ms = int(end - now_ms());
    if (!start_program(caller)) return -3;
    // The program's end stays open here (and blocking: the program shares its
    // flags), so that what it did not read can be taken back.
    int program_end = pair[1];
    int program = pair[0];
    fcntl(program, F_SETFL, fcntl(program, F_GETFL) | O_NONBLOCK);
    std::string to_line;
    int code = -1;
    bool program_open = true;
    while (now_ms() < end) {
      // Done once the program has ended and all it said is on the line.
      if (code == -1 && program_ended(caller)) code = caller.exit_code;
      if (code != -1 && program_open) {
        // All it said is in the socket by now.
        char buf[65536];
        ssize_t n;
        while ((n = read(program, buf, sizeof buf)) > 0) to_line.append(buf, size_t(n));
        program_open = false;
      }
      if (code != -1 && !program_open && to_line.empty()) break;
      if (code == -1 && meanwhile && meanwhile()) break;
      pty_pump(session, 0);
      pollfd fds[2] = {{line, POLLIN, 0}, {program, POLLIN, 0}};
      if (!to_line.empty()) fds[0].events |= POLLOUT;
      if (!to_program.empty()) fds[1].events |= POLLOUT;
      poll(fds, 2, 10);
      char buf[65536];
      ssize_t n = read(line, buf, sizeof buf);
      if (n > 0) to_program.append(buf, size_t(n));
      if (program_open) {
        n = read(program, buf, sizeof buf);
        if (n > 0) to_line.append(buf, size_t(n));
      }
      if (!to_program.empty() && program_open) {
        n = send(program, to_program.data(), to_program.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) to_program.erase(0, size_t(n));
      }
      if (!to_line.empty()) {
        n = write(line, to_line.data(), to_line.size());
        if (n > 0) to_line.erase(0, size_t(n));
      }
    }
    if (code == -1) stop_program(caller);
    mark = received.size();
    char buf[65536];
    ssize_t n;
    while ((n = recv(program_end, buf, sizeof buf, MSG_DONTWAIT)) > 0)
      received.append(buf, size_t(n));
    received += to_program;
    close(program_end);
    close(program);
    return code;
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
  // (While the prompt is still being sent, Ctrl-S would pause the output: the key
  // goes once the door is at its wait.)
  ASSERT_TRUE(door_waits_for_key()) << "the door did not get to its key wait";
  caller_types("\x13");
  ASSERT_TRUE(caller_waits_for("\x18\x18\x18\b\b\b   \b\b\b")) << received.substr(mark);
  caller_types("x\r");  // expert mode: the next prompt comes without the menu
  ASSERT_TRUE(caller_waits_for(PROMPT)) << received.substr(mark);
  EXPECT_EQ(std::string::npos,
            received.substr(mark > 200 ? mark - 200 : 0).find("D) Download mail"));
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
  // The door goes on until what it sent fills the line; then nothing comes, while
  // the door takes one output wait after another.
  ASSERT_TRUE(line_goes_quiet(20)) << "output went on after Ctrl-S";
  EXPECT_TRUE(line_stays_quiet(100)) << "output went on after Ctrl-S";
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
  ASSERT_TRUE(line_fills(20)) << "the door's output did not fill the line";
  caller_types("\x0B");
  ASSERT_TRUE(caller_waits_for(PROMPT)) << "the door is back at its prompt";
  EXPECT_EQ(std::string::npos, received.find(help_line(HELP_LINES)))
      << "the rest of the file was not sent";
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
    new_line();
  }
}

// The whole road of a mail download for a remote caller: the door file starts the
// door, the caller picks mail, the hand-off packs it, the restarted door runs dsz,
// and the caller's own lrzsz receives the packet on the line, byte for byte.
TEST_F(RemoteCall, TheMailPacketReachesTheCallersProtocolProgram) {
  struct Case {
    const char* protocol;
    std::vector<std::string> caller;
    const char* marker;  // how the sender announces itself ("": it does not)
  } cases[] = {
      {"Z",
       {"rz", "-q", "-b"},
       "**\x18"
       "B00"},
      {"G", {"rb", "-q", "-b"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.protocol);
    board.caller = 2;
    write_board();
    std::filesystem::create_symlink(std::string(QUILL_BIN) + "/dsz", door("DSZ"));
    const std::string caller_dir = root + "/caller";
    std::filesystem::create_directories(caller_dir);
    start_door_file();
    ASSERT_TRUE(caller_waits_for(PROMPT)) << received;
    caller_types("D\r0 F 8 Y 3 L 30 N N\r");
    // The door ends for the hand-off and the restarted door asks for the protocol.
    ASSERT_TRUE(caller_waits_for("Which Protocol would you like ?")) << received.substr(mark);
    caller_types(std::string(c.protocol) + "\r");
    ASSERT_TRUE(caller_waits_for("Press (enter) to continue or (A)bort -> "))
        << received.substr(mark);
    std::string packet;
    for (const auto& e : std::filesystem::directory_iterator(door("work1")))
      if (e.path().filename().string().size() == 9 && e.path().extension() == ".ml")
        packet = pty_file_text(e.path());
    ASSERT_FALSE(packet.empty()) << "the packed mail is in the work directory";
    caller_types("\r");
    // A sender that waits for the receiver: the caller starts it once the door
    // has handed the line to dsz (until then the door would take its bytes as keys).
    if (*c.marker == 0) {
      ASSERT_TRUE(dsz_runs()) << "the door did not start dsz";
    }
    EXPECT_EQ(0, caller_transfer(c.caller, caller_dir, c.marker))
        << pty_file_text(root + "/caller.err");
    ASSERT_TRUE(caller_waits_for("Updating last read pointers..."))
        << ::testing::PrintToString(new_log_records());
    ASSERT_TRUE(caller_waits_for(PROMPT)) << received.substr(mark);
    caller_types("Q\r");
    EXPECT_EQ(0, finish());
    std::vector<std::string> got;
    for (const auto& e : std::filesystem::directory_iterator(caller_dir))
      got.push_back(pty_file_text(e.path()));
    ASSERT_EQ(1u, got.size());
    EXPECT_TRUE(got[0] == packet) << "received " << got[0].size() << " bytes of " << packet.size();
    std::vector<std::string> records = new_log_records();
    EXPECT_NE(records.end(),
              std::find(records.begin(), records.end(), "      Packet successfully transmitted."))
        << ::testing::PrintToString(records);
    pty_stop(session);
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    new_line();
  }
}

// An upload stopped mid-transfer as a board reports a hang-up (SIGHUP to the
// door's process group) or ends a node (SIGKILL): by the next call nothing of
// the partial packet dsz was receiving is left, while a sysop's folder in the
// work directory stays with its files.
TEST_F(RemoteCall, AnInterruptedUploadLeavesNothingForTheNextCall) {
  struct Case {
    int signal_number;
    bool dsz_cleans_up;  // dsz removes what it received itself (else the next call does)
  } cases[] = {{SIGHUP, true}, {SIGKILL, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(strsignal(c.signal_number));
    write_board();
    std::filesystem::create_symlink(std::string(QUILL_BIN) + "/dsz", door("DSZ"));
    const std::string work = door("work1");
    std::filesystem::create_directories(work + "/SYSOP");
    std::ofstream(work + "/SYSOP/NOTES.TXT") << "the sysop's";
    const std::string caller_dir = root + "/caller";
    std::filesystem::create_directories(caller_dir);
    {
      std::ofstream out(caller_dir + "/MYBBS.REP", std::ios::binary);
      std::mt19937 random(7);
      for (int i = 0; i < 3 << 20; ++i) out.put(char(random()));
    }
    auto receiving = [&] {
      std::vector<std::string> found;
      for (const auto& e : std::filesystem::directory_iterator(work))
        if (e.path().filename().string().rfind(".dsz-", 0) == 0) found.push_back(e.path());
      return found;
    };
    start_door_file();
    ASSERT_TRUE(caller_waits_for(PROMPT)) << received;
    caller_types("U Z\r");
    ASSERT_TRUE(caller_waits_for("Press <ENTER> to continue or A to abort -> "))
        << received.substr(mark);
    caller_types("\r");
    ASSERT_TRUE(dsz_runs()) << "the door did not start dsz";
    pid_t dsz = process_descendant_named(session.pid, "dsz");
    if (dsz < 0) dsz = process_descendant_named(session.pid, "DSZ");
    bool stopped = false;
    caller_transfer({"sz", "-q", "-b", "MYBBS.REP"}, caller_dir, "", [&] {
      // Once a good part of the packet has come, the node is stopped and the
      // line drops.
      for (const std::string& dir : receiving())
        for (const auto& e : std::filesystem::directory_iterator(dir))
          if (e.is_regular_file() && e.file_size() > 200000) stopped = true;
      if (stopped) kill(-session.pid, c.signal_number);
      return stopped;
    });
    ASSERT_TRUE(stopped) << "the upload got under way";
    close(line);
    line = -1;
    finish();
    int64_t end = now_ms() + WAIT_MS;
    while (kill(dsz, 0) == 0 && now_ms() < end) poll(nullptr, 0, 10);
    ASSERT_NE(0, kill(dsz, 0)) << "dsz ended";
    EXPECT_EQ(c.dsz_cleans_up, receiving().empty()) << "what dsz left by itself";

    new_line();
    start_door_file();
    ASSERT_TRUE(caller_waits_for(PROMPT)) << received;
    EXPECT_TRUE(receiving().empty()) << "the next call found nothing of the upload";
    EXPECT_EQ("the sysop's", pty_file_text(work + "/SYSOP/NOTES.TXT"));
    caller_types("Q\r");
    EXPECT_EQ(0, finish());
    pty_stop(session);
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    new_line();
  }
}

// A caller whose packet format is QWK: the door writes the QWK packet and sends
// it in the same run, and the caller's own rz receives it on the line, byte for
// byte, a ZIP archive that Debian's unzip finds whole.
TEST_F(RemoteCall, TheQwkPacketReachesTheCallersProtocolProgramInTheSameRun) {
  board.caller = 2;
  write_board();
  UserSettings known;
  known.name.set("JOHN DOE");
  known.packet_format = PACKET_FORMAT_QWK;
  uint8_t bytes[USER_SETTINGS_SIZE];
  encode_record(known, bytes);
  std::ofstream(door("quill.dat"), std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes), USER_SETTINGS_SIZE);
  std::filesystem::create_symlink(std::string(QUILL_BIN) + "/dsz", door("DSZ"));
  const std::string caller_dir = root + "/caller";
  std::filesystem::create_directories(caller_dir);
  start_door_file();
  ASSERT_TRUE(caller_waits_for(PROMPT)) << received;
  caller_types("D\r0 F 8 Y 3 L 30 N N\r");
  ASSERT_TRUE(caller_waits_for("Which Protocol would you like ?")) << received.substr(mark);
  caller_types("Z\r");
  ASSERT_TRUE(caller_waits_for("Ready to send SAMPLE.QWK.  ")) << received.substr(mark);
  ASSERT_TRUE(caller_waits_for("Press (enter) to continue or (A)bort -> "))
      << received.substr(mark);
  EXPECT_FALSE(std::filesystem::exists(door("down1")));  // no hand-off
  const std::string packet = pty_file_text(door("work1/SAMPLE.QWK"));
  ASSERT_FALSE(packet.empty()) << "the QWK packet is in the work directory";
  caller_types("\r");
  EXPECT_EQ(0, caller_transfer({"rz", "-q", "-b"}, caller_dir,
                               "**\x18"
                               "B00"))
      << pty_file_text(root + "/caller.err");
  ASSERT_TRUE(caller_waits_for("Updating last read pointers...")) << received.substr(mark);
  ASSERT_TRUE(caller_waits_for(PROMPT)) << received.substr(mark);
  caller_types("Q\r");
  EXPECT_EQ(0, finish());
  const std::string got = pty_file_text(caller_dir + "/SAMPLE.QWK");
  EXPECT_TRUE(got == packet) << "received " << got.size() << " bytes of " << packet.size();
  EXPECT_EQ(0, std::system(("unzip -tq '" + caller_dir + "/SAMPLE.QWK' >/dev/null").c_str()));
  std::vector<std::string> records = new_log_records();
  EXPECT_NE(records.end(),
            std::find(records.begin(), records.end(), "      Packet successfully transmitted."))
      << ::testing::PrintToString(records);
}

TEST_F(RemoteCall, AProtocolDriverThatIsNotThereIsNamedToTheSysop) {
  // quillset's own example path, on a board that has no such program.
  board.dsz_path = "C:\\COMM\\DSZ.COM";
  write_board();
  start_door_file();
  ASSERT_TRUE(caller_waits_for(PROMPT)) << received;
  caller_types("U Z\r");
  ASSERT_TRUE(caller_waits_for("Press <ENTER> to continue or A to abort -> "))
      << received.substr(mark);
  caller_types("\r");
  ASSERT_TRUE(caller_waits_for("Transfer unsuccessful!")) << received.substr(mark);
  ASSERT_TRUE(caller_waits_for(PROMPT)) << received.substr(mark);
  // The door's own console shows it.
  EXPECT_TRUE(pty_wait_for(session, "Protocol driver not found: C:\\COMM\\DSZ.COM", WAIT_MS))
      << session.output;
  EXPECT_EQ(std::string::npos, received.find("Protocol driver"));  // the sysop's business
  caller_types("Q\r");
  EXPECT_EQ(0, finish());
  std::vector<std::string> records = new_log_records();
  EXPECT_NE(records.end(), std::find(records.begin(), records.end(),
                                     "      Protocol driver not found: C:\\COMM\\DSZ.COM"))
      << ::testing::PrintToString(records);
}

}  // namespace
