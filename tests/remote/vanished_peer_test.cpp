// A caller whose TCP connection vanishes without closing it: the real quillrun
// on a socket line (fd:N and telnet:fd:N) handed over by the board's listener,
// the caller in a network namespace of its own joined to the board's by a veth
// pair. Taking the caller's end of the pair down makes every packet vanish (no
// FIN, no RST), as a dropped mobile or NAT connection does; the door must take
// that as a hang-up and end. Needs the right to make network namespaces and
// the ip program: without them the test is skipped.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "sampleboard/sample_board.h"
#include "support/board_run.h"
#include "support/process_watch.h"
#include "support/program_run.h"
#include "support/pty_session.h"

namespace {

constexpr const char* PROMPT = "Quillpost Door Command -> ";
constexpr int WAIT_MS = 20000;
// How long the door may take to notice the vanished caller and end: with one
// second of silence allowed, it knows within a few seconds.
constexpr int END_MS = 60000;
constexpr int HELP_LINES = 3000;
constexpr const char* BOARD_ADDRESS = "10.77.0.1";
constexpr const char* CALLER_ADDRESS = "10.77.0.2";

std::string help_line(int n) {
  char text[80];
  std::snprintf(text, sizeof text, "Help line %04d of the long help file for remote callers.", n);
  return text;
}

int open_namespace() { return open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC); }

// How the caller's line looks when the connection goes.
struct Case {
  const char* name;
  bool telnet;  // telnet:fd:N, else fd:N
  bool paused;  // Ctrl-S in the middle of a long display, else at the prompt
};
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class VanishedPeer : public BoardRun, public ::testing::WithParamInterface<Case> {
 public:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(make_root("vanished"));
    board.remote = true;
    board.messages = 20;
    board.logon_minute = 10 * 60;
    board.keyboard_limit = 0;  // no keyboard time-out: only the line can end the wait
    ASSERT_NO_FATAL_FAILURE(make_board());
  }
  void TearDown() override {
    if (home >= 0) setns(home, CLONE_NEWNET);
    for (int fd : {caller, door_socket, caller_ns, board_ns, home})
      if (fd >= 0) close(fd);
    BoardRun::TearDown();
  }

  // Runs ip with the arguments in the namespace the test is in; false when it failed.
  bool ip(const std::vector<std::string>& args) {
    ProgramRun run;
    run.argv = {"ip"};
    run.argv.insert(run.argv.end(), args.begin(), args.end());
    run.search_path = true;
    if (run_program(run) && run.exit_code == 0) return true;
    why = "ip";
    for (const std::string& a : args) why += " " + a;
    why += ": " + run.err;
    return false;
  }
  bool enter(int ns) {
    if (setns(ns, CLONE_NEWNET) == 0) return true;
    why = std::string("setns: ") + std::strerror(errno);
    return false;
  }

  // Two namespaces joined by v0 (the board's, BOARD_ADDRESS) and v1 (the
  // caller's, CALLER_ADDRESS), and a connection between them: door_socket the
  // board's listener accepted, caller the caller's end. False with why set when
  // namespaces cannot be made here.
  bool connect_over_veth() {
    home = open_namespace();
    if (home < 0 || unshare(CLONE_NEWNET) != 0) {
      why = std::string("cannot make a network namespace: ") + std::strerror(errno);
      return false;
    }
    board_ns = open_namespace();
    if (!enter(home) || unshare(CLONE_NEWNET) != 0) return false;
    caller_ns = open_namespace();
    std::string board_path =
        "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(board_ns);
    if (!ip({"link", "add", "v1", "type", "veth", "peer", "name", "v0", "netns", board_path}) ||
        !ip({"addr", "add", std::string(CALLER_ADDRESS) + "/24", "dev", "v1"}) ||
        !ip({"link", "set", "v1", "up"}) || !enter(board_ns) ||
        !ip({"addr", "add", std::string(BOARD_ADDRESS) + "/24", "dev", "v0"}) ||
        !ip({"link", "set", "v0", "up"}))
      return false;

    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, BOARD_ADDRESS, &address.sin_addr);
    socklen_t length = sizeof address;
    bool listening = listener >= 0 &&
                     bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     listen(listener, 1) == 0 &&
                     getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    if (listening && enter(caller_ns)) {
      caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (caller >= 0 &&
          connect(caller, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        // The descriptor the door inherits, as the listener hands it over.
        door_socket = accept(listener, nullptr, nullptr);
      }
    }
    if (listener >= 0) close(listener);
    if (!enter(home)) return false;
    if (door_socket < 0) {
      why = std::string("no connection over the pair: ") + std::strerror(errno);
      return false;
    }
    fcntl(caller, F_SETFL, fcntl(caller, F_GETFL) | O_NONBLOCK);
    return true;
  }
  // Every packet between the two sides vanishes from now on.
  bool cut_the_line() {
    return enter(caller_ns) && ip({"link", "set", "v1", "down"}) && enter(home);
  }

  void start(bool telnet) {
    PtyOptions o = door_options("1991-06-14T10:00:00");
    o.argv = {std::string(QUILL_BIN) + "/quillrun", "quill1.cnf", SAMPLE_PCB_DIRECTORY};
    o.cwd = door("");
    o.env.push_back(
        {"QUILL_COM1", std::string(telnet ? "telnet:" : "") + "fd:" + std::to_string(door_socket)});
    o.env.push_back({"QUILL_LINE_KEEPALIVE", "1"});
    std::string error;
    ASSERT_TRUE(pty_start(session, o, &error)) << error;
    close(door_socket);  // the door holds it now
    door_socket = -1;
  }

  size_t read_line(int wait_ms) {
    pty_pump(session, 0);
    pollfd p{caller, POLLIN, 0};
    poll(&p, 1, wait_ms);
    char buf[65536];
    ssize_t n = recv(caller, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) return 0;
    received.append(buf, size_t(n));
    return size_t(n);
  }
  bool caller_waits_for(const std::string& text) {
    int64_t end = pty_now_ms() + WAIT_MS;
    while (received.find(text) == std::string::npos) {
      if (pty_now_ms() >= end) return false;
      read_line(20);
    }
    return true;
  }
  void caller_types(const std::string& bytes) {
    ASSERT_EQ(ssize_t(bytes.size()), send(caller, bytes.data(), bytes.size(), MSG_NOSIGNAL));
  }
  // Reads the line until nothing has arrived while the door took `waits` of its
  // waits; false when it never went quiet.
  bool line_goes_quiet(long waits) {
    int64_t end = pty_now_ms() + WAIT_MS;
    long since = process_sleeps(session.pid);
    while (process_sleeps(session.pid) - since < waits) {
      if (read_line(5) > 0) since = process_sleeps(session.pid);
      if (pty_now_ms() >= end) return false;
    }
    return true;
  }
  // The door's caller log (what the call added ends the file).
  std::string caller_log() { return pty_file_text(host("C:\\PCB\\MAIN\\CALLER1")); }

  int home = -1, board_ns = -1, caller_ns = -1;
  int door_socket = -1, caller = -1;
  std::string why;
  std::string received;
};

TEST_P(VanishedPeer, TheDoorTakesTheSilentLineAsAHangUpAndEnds) {
  const Case& c = GetParam();
  if (!connect_over_veth()) GTEST_SKIP() << why;
  if (c.paused) {
    for (const char* name : {"DOOR.HLP", "DOOR.HLPG"}) {
      std::ofstream out(door(name), std::ios::binary);
      for (int i = 1; i <= HELP_LINES; ++i) out << help_line(i) << "\r\n";
    }
  }
  std::string log_before = caller_log();
  ASSERT_NO_FATAL_FAILURE(start(c.telnet));
  ASSERT_TRUE(caller_waits_for(PROMPT)) << received << screen_tail();
  if (c.paused) {
    caller_types("H NS\r");
    ASSERT_TRUE(caller_waits_for(help_line(1))) << screen_tail();
    caller_types("\x13");
    ASSERT_TRUE(line_goes_quiet(20)) << "output went on after Ctrl-S";
    ASSERT_EQ(std::string::npos, received.find(help_line(HELP_LINES))) << "paused before the end";
  }
  ASSERT_TRUE(cut_the_line()) << why;
  ASSERT_TRUE(pty_wait_exit(session, END_MS)) << "the door did not notice the vanished caller";
  EXPECT_EQ(0, session.exit_code) << screen_tail();
  std::string log = caller_log();
  ASSERT_GT(log.size(), log_before.size());
  EXPECT_NE(std::string::npos, log.find("Carrier Lost", log_before.size() - 1)) << log;
}

INSTANTIATE_TEST_SUITE_P(Lines, VanishedPeer,
                         ::testing::Values(Case{"PlainPausedInADisplay", false, true},
                                           Case{"TelnetAtThePrompt", true, false},
                                           Case{"PlainAtThePrompt", false, false},
                                           Case{"TelnetPausedInADisplay", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
