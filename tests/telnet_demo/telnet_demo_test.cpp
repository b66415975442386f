// The demo board's front door as callers use it: scripts/demo --remote on a
// free port, and Debian's telnet client, each in a terminal of its own (tmux):
// the door's menu in colour, typed commands, the next caller on the next node,
// the caller beyond the last node turned away, and a node freed by a goodbye.
// Callers who move files call with ztelnet (Debian's telnet under zssh, whose
// Ctrl-@ hands the connection to lrzsz's rz or sz): the nodes share one board,
// so a post from node 1 is in node 2's next download and stays for the next call.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <string>

#include "sampleboard/sample_board.h"
#include "support/program_run.h"
#include "support/temp_dir.h"
#include "support/tmux_screen.h"

namespace {

constexpr int WAIT_MS = 30000;
// A node's door chain ends some seconds after the goodbye (more on a busy machine).
constexpr int CHAIN_END_MS = 120000;
const std::string PROMPT = "Quillpost Door Command ->";

// A port on the loopback address that nothing listens on now.
int free_port() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = -1;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

class TelnetDemo : public HostDirTest {
 public:
  TelnetDemo() : HostDirTest("telnet-demo") {}

 protected:
  TmuxScreen server;
  TmuxScreen callers[4];
  int port = -1;

  void SetUp() override {
    HostDirTest::SetUp();
    port = free_port();
    ASSERT_GT(port, 0);
    std::string command = "QUILL_DEMO_BIN='" + std::string(QUILL_BIN) + "' QUILL_DEMO_BOARD='" +
                          host("demo board") + "' '" + std::string(QUILL_SOURCE) +
                          "/scripts/demo' --remote " + std::to_string(port) + " --nodes 2";
    ASSERT_TRUE(tmux_start(server, host("server.sock"), command));
    ASSERT_TRUE(
        tmux_wait_for(server, "Call in with: telnet 127.0.0.1 " + std::to_string(port), WAIT_MS))
        << server.last;
  }
  void TearDown() override {
    for (TmuxScreen& c : callers) tmux_stop(c);
    tmux_stop(server);
    HostDirTest::TearDown();
  }
  // Caller i dials in with Debian's telnet client.
  void dial(int i) {
    ASSERT_TRUE(tmux_start(callers[i], host("caller" + std::to_string(i) + ".sock"),
                           "telnet 127.0.0.1 " + std::to_string(port) + "; sleep 600", 80, 25));
  }
  bool shows(int i, const std::string& text, int timeout_ms = WAIT_MS) {
    return tmux_wait_for(callers[i], text, timeout_ms);
  }
  // Caller i dials in with ztelnet from the host directory folder (made here).
  void dial_with_zmodem(int i, const std::string& folder) {
    std::filesystem::create_directories(host(folder));
    ASSERT_TRUE(tmux_start(
        callers[i], host("caller" + std::to_string(i) + ".sock"),
        "cd '" + host(folder) + "' && ztelnet 127.0.0.1 " + std::to_string(port) + "; sleep 600",
        80, 25));
  }
  // At the door's word to start the transfer: Ctrl-@, then the lrzsz command.
  void transfer(int i, const std::string& ready, const std::string& command) {
    ASSERT_TRUE(shows(i, "Which Protocol would you like")) << callers[i].last;
    tmux_keys(callers[i], {"Z", "Enter"});
    ASSERT_TRUE(shows(i, ready)) << callers[i].last;
    tmux_keys(callers[i], {"C-@"});
    ASSERT_TRUE(shows(i, "zssh >")) << callers[i].last;
    tmux_keys(callers[i], {command, "Enter"});
  }
  // Downloads conference 0's mail since the last read (pointers moved) into folder.
  void download(int i, const std::string& folder) {
    tmux_keys(callers[i], {"D 0 A Y N", "Enter"});
    ASSERT_NO_FATAL_FAILURE(transfer(i, "Ready to send SAMPLE.ML", "rz"));
    ASSERT_TRUE(shows(i, "Updating last read pointers...")) << callers[i].last;
    ASSERT_TRUE(host_exists(folder + "/SAMPLE.ml")) << "rz keeps the name the door sent";
  }
  // Waits until node n's lock is free: the node's door chain has ended.
  bool node_free(int n) {
    const std::string lock = host("demo board/node" + std::to_string(n) + ".lock");
    return wait_until(
        [&] {
          int fd = open(lock.c_str(), O_RDONLY | O_CLOEXEC);
          if (fd < 0) return false;
          bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
          close(fd);
          return free;
        },
        CHAIN_END_MS);
  }
  // quillmail's listing of a packet the caller received.
  std::string listing(const std::string& packet) {
    ProgramRun run;
    run.argv = {std::string(QUILL_BIN) + "/quillmail", "list", host(packet)};
    run.timeout_ms = WAIT_MS;
    EXPECT_TRUE(run_program(run));
    EXPECT_EQ(0, run.exit_code) << run.out << run.err;
    return run.out;
  }
};

// The number written after label on the screen (blanks and a colon between), -1 if none.
long number_after(const std::string& screen, const std::string& label) {
  size_t at = screen.find(label);
  if (at == std::string::npos) return -1;
  at += label.size();
  while (at < screen.size() && (screen[at] == ' ' || screen[at] == ':')) ++at;
  size_t end = at;
  while (end < screen.size() && std::isdigit(static_cast<unsigned char>(screen[end]))) ++end;
  return end > at ? std::stol(screen.substr(at, end - at)) : -1;
}

TEST_F(TelnetDemo, CallersGetTheFirstFreeNodeAndTheOneTooManyHearsTheNodesAreBusy) {
  dial(0);
  ASSERT_TRUE(shows(0, PROMPT)) << callers[0].last;
  EXPECT_NE(callers[0].last.find("Welcome to the offline mail door, JOHN!"), std::string::npos)
      << "node 1's caller";
  EXPECT_NE(callers[0].last.find("D) Download mail"), std::string::npos);
  std::string coloured;
  ASSERT_TRUE(tmux_run(callers[0], {"capture-pane", "-e", "-p", "-S", "-100"}, &coloured));
  EXPECT_NE(coloured.find("Welcome to the offline mail door, \x1b[36mJOHN\x1b[33m!"),
            std::string::npos)
      << "the caller's name in cyan in the yellow welcome:\n"
      << coloured;

  tmux_keys(callers[0], {"V", "Enter"});
  EXPECT_TRUE(shows(0, "Extraction Method")) << callers[0].last;

  dial(1);
  ASSERT_TRUE(shows(1, PROMPT)) << callers[1].last;
  EXPECT_NE(callers[1].last.find("Welcome to the offline mail door, MARY!"), std::string::npos)
      << "node 2's caller";

  dial(2);
  EXPECT_TRUE(shows(2, "All 2 nodes of the sample board are busy. Please call again later."))
      << callers[2].last;
  EXPECT_TRUE(shows(2, "Connection closed by foreign host.")) << callers[2].last;

  tmux_keys(callers[0], {"G", "Enter"});
  EXPECT_TRUE(shows(0, "Thanks for calling, JOHN!")) << callers[0].last;
  EXPECT_TRUE(shows(0, "Connection closed by foreign host.", CHAIN_END_MS)) << callers[0].last;
  ASSERT_TRUE(node_free(1)) << "node 1's door chain ends after the goodbye";
  dial(3);
  ASSERT_TRUE(shows(3, PROMPT)) << callers[3].last;
  EXPECT_NE(callers[3].last.find("JOHN!"), std::string::npos) << "node 1 is free again";
}

TEST_F(TelnetDemo, APostFromOneNodeIsInTheNextDownloadOnAnotherAndStaysForTheCallBack) {
  // JOHN DOE's reader made a reply packet; he calls on node 1 and uploads it.
  SampleReply reply;
  reply.from = "JOHN DOE";
  reply.to = "MARY SMITH";
  reply.subject = "Posted from node one";
  reply.text = std::string("Mary, this went in on node 1.") + SAMPLE_LINE_END;
  std::filesystem::create_directories(host("john"));
  make_file("john/SAMPLE.REP", reply_packet_archive(reply_packet_files("SAMPLE", {reply}, {})));
  dial_with_zmodem(0, "john");
  ASSERT_TRUE(shows(0, PROMPT)) << callers[0].last;
  ASSERT_NE(callers[0].last.find("JOHN!"), std::string::npos) << callers[0].last;
  tmux_keys(callers[0], {"U", "Enter"});
  ASSERT_NO_FATAL_FAILURE(transfer(0, "Ready to receive SAMPLE.REP", "sz SAMPLE.REP"));
  ASSERT_TRUE(shows(0, "Message Left: Main Board # ")) << callers[0].last;
  const long posted = number_after(callers[0].last, "Message Left: Main Board # ");
  ASSERT_GT(posted, 0) << callers[0].last;
  const std::string number = std::to_string(posted);

  // MARY SMITH, on node 2 while JOHN stays on line, gets it in her download.
  dial_with_zmodem(1, "mary");
  ASSERT_TRUE(shows(1, PROMPT)) << callers[1].last;
  ASSERT_NE(callers[1].last.find("MARY!"), std::string::npos) << callers[1].last;
  ASSERT_NO_FATAL_FAILURE(download(1, "mary"));
  std::string marys = listing("mary/SAMPLE.ml");
  EXPECT_NE(marys.find("Posted from node one"), std::string::npos) << marys;
  EXPECT_NE(marys.find(number + " "), std::string::npos) << marys;
  tmux_keys(callers[1], {"G", "Enter"});
  EXPECT_TRUE(shows(1, "Thanks for calling, MARY!")) << callers[1].last;

  // JOHN hangs up and calls back: the post is there, in the base and in his mail.
  tmux_keys(callers[0], {"G", "Enter"});
  ASSERT_TRUE(shows(0, "Thanks for calling, JOHN!")) << callers[0].last;
  ASSERT_TRUE(shows(0, "Connection closed", CHAIN_END_MS)) << callers[0].last;
  ASSERT_TRUE(node_free(1)) << "node 1's door chain ends after the goodbye";
  std::filesystem::remove(host("john/SAMPLE.REP"));
  dial_with_zmodem(2, "john");
  ASSERT_TRUE(shows(2, PROMPT)) << callers[2].last;
  ASSERT_NE(callers[2].last.find("JOHN!"), std::string::npos) << "node 1 again";
  EXPECT_NE(callers[2].last.find("Welcome Back"), std::string::npos)
      << "his settings record stayed:\n"
      << callers[2].last;
  ASSERT_NO_FATAL_FAILURE(download(2, "john"));
  std::string johns = listing("john/SAMPLE.ml");
  EXPECT_NE(johns.find("Posted from node one"), std::string::npos) << johns;

  // MARY calls back (node 2, JOHN is on node 1): her pointer is where her download left it.
  dial_with_zmodem(3, "mary again");
  ASSERT_TRUE(shows(3, PROMPT)) << callers[3].last;
  ASSERT_NE(callers[3].last.find("MARY!"), std::string::npos) << callers[3].last;
  tmux_keys(callers[3], {"D", "Enter"});
  ASSERT_TRUE(shows(3, "Conference to get")) << callers[3].last;
  tmux_keys(callers[3], {"0", "Enter"});
  ASSERT_TRUE(shows(3, "Your last read pointer")) << callers[3].last;
  EXPECT_EQ(posted, number_after(callers[3].last, "Your last read pointer")) << callers[3].last;
  EXPECT_EQ(posted, number_after(callers[3].last, "High Msg Base Number")) << callers[3].last;
}

}  // namespace

namespace {

// scripts/demo --help (and -h, wherever it stands) says what the demo takes and
// builds nothing: the build directory it would use is not made.
class DemoHelp : public HostDirTest {
 public:
  DemoHelp() : HostDirTest("demo-help") {}
};

TEST_F(DemoHelp, PrintsTheDemosOptionsAndBuildsNothing) {
  for (std::vector<std::string> args :
       {std::vector<std::string>{"--help"}, {"-h"}, {"--remote", "2424", "--help"}}) {
    ProgramRun run;
    run.argv = {"/bin/bash", std::string(QUILL_SOURCE) + "/scripts/demo"};
    run.argv.insert(run.argv.end(), args.begin(), args.end());
    run.env = {{"QUILL_DEMO_BUILD", host("build")}, {"QUILL_DEMO_BOARD", host("board")}};
    run.timeout_ms = WAIT_MS;
    ASSERT_TRUE(run_program(run));
    SCOPED_TRACE(args.back());
    EXPECT_EQ(0, run.exit_code) << run.out << run.err;
    EXPECT_EQ(0u, run.out.find("Usage: scripts/demo")) << run.out;
    for (const char* option : {"--remote", "--bind", "--nodes", "--fresh"})
      EXPECT_NE(run.out.find(option), std::string::npos) << option;
    EXPECT_EQ("", run.err);
    EXPECT_FALSE(host_exists("build")) << "nothing is built";
    EXPECT_FALSE(host_exists("board"));
  }
}

}  // namespace
