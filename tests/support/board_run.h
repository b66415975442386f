// End-to-end test support: a makeboard board in a fresh temporary directory, the
// environment the door runs in there, and the door started on a pseudo-terminal,
// as the board starts it (dosbatch on the door file). Header only.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "sampleboard/sample_board.h"
#include "support/pty_session.h"

// The fixture of a test that runs the door on a board of its own. The board's
// options are the test's to set before make_board; the directory and the session
// are removed and ended after the test.
class BoardRun : public ::testing::Test {
 public:
  void TearDown() override {
    pty_stop(session);
    std::filesystem::remove_all(root);
  }

  // A new, empty directory /tmp/quill-<name>-XXXXXX for the board.
  void make_root(const std::string& name) {
    std::string pattern = "/tmp/quill-" + name + "-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern.data()));
    root = pattern;
    board.directory = root;
  }
  // makeboard's board with the options as they stand.
  void make_board() {
    std::string error;
    ASSERT_TRUE(write_sample_board(board, error)) << error;
  }

  std::string host(const std::string& dos) { return sample_host_path(board, dos); }
  std::string door(const std::string& name) {
    return host(std::string(SAMPLE_DOOR_DIRECTORY) + "\\" + name);
  }

  // The environment the door runs in: drive C: is the board, the clock starts at
  // clock, the LINDEBUG trace is on; the test's own line, clock-rate and COMSPEC
  // variables are removed.
  PtyOptions door_options(const std::string& clock) {
    PtyOptions o;
    o.env = {
        {"QUILL_DRIVE_C", root}, {"QUILL_CLOCK", clock}, {"LINDEBUG", "ON"}, {"TERM", "xterm"}};
    o.unset_env = {"QUILL_CLOCK_RATE", "QUILL_COM1", "QUILL_COM2", "COMSPEC"};
    return o;
  }
  // dosbatch on PCBoard's door file, as the board starts the door; the programs
  // are found in QUILL_BIN first.
  void start_door_file(const std::string& clock = "1991-06-14T10:00:00") {
    PtyOptions o = door_options(clock);
    o.argv = {std::string(QUILL_BIN) + "/dosbatch", "C:\\PCB\\quillrun"};
    o.cwd = host(SAMPLE_PCB_DIRECTORY);
    const char* path = std::getenv("PATH");
    o.env.push_back({"PATH", std::string(QUILL_BIN) + ":" + (path ? path : "/usr/bin:/bin")});
    std::string error;
    ASSERT_TRUE(pty_start(session, o, &error)) << error;
  }

  // The end of what the terminal showed (sanitizer reports land there too).
  std::string screen_tail() {
    size_t n = session.output.size();
    return "\nterminal output:\n" + session.output.substr(n > 3000 ? n - 3000 : 0);
  }

  BoardOptions board;
  std::string root;
  PtySession session;
};
