// The demo board's front door as callers use it: scripts/demo --remote on a
// free port, and Debian's telnet client, each in a terminal of its own (tmux):
// the door's menu in colour, typed commands, the next caller on the next node,
// the caller beyond the last node turned away, and a node freed by a goodbye.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "support/temp_dir.h"
#include "support/tmux_screen.h"

namespace {

constexpr int WAIT_MS = 30000;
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
    std::string command = "QUILL_DEMO_BIN='" + std::string(QUILL_BIN) + "' QUILL_DEMO_BOARDS='" +
                          host("demo boards") + "' '" + std::string(QUILL_SOURCE) +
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
  bool shows(int i, const std::string& text) { return tmux_wait_for(callers[i], text, WAIT_MS); }
};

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
  EXPECT_TRUE(shows(0, "Connection closed by foreign host.")) << callers[0].last;
  dial(3);
  ASSERT_TRUE(shows(3, PROMPT)) << callers[3].last;
  EXPECT_NE(callers[3].last.find("JOHN!"), std::string::npos) << "node 1 is free again";
}

}  // namespace
