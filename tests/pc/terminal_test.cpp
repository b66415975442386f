// The terminal mirror on a pseudo-terminal: the screen drawn with colours and
// Unicode look-alikes of code page 437, and keys decoded into BIOS codes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "support/pty_session.h"

namespace {

// Starts a helper program from the build on an 80x25 xterm pseudo-terminal;
// out_file goes to it as PC_TERMKEYS_OUT.
bool start_on_terminal(PtySession& session, const char* name, const char* out_file) {
  PtyOptions o;
  o.argv = {std::string(QUILL_BIN) + "/" + name};
  o.env = {{"TERM", "xterm"}, {"LANG", "C.UTF-8"}, {"LC_ALL", "C.UTF-8"}};
  if (out_file) o.env.push_back({"PC_TERMKEYS_OUT", out_file});
  std::string error;
  bool started = pty_start(session, o, &error);
  EXPECT_TRUE(started) << error;
  return started;
}

TEST(Terminal, MirrorsTheScreenAndDecodesKeys) {
  char out_template[] = "/tmp/pc_keys_XXXXXX";
  int tmp = mkstemp(out_template);
  ASSERT_GE(tmp, 0);
  close(tmp);
  PtySession session;
  ASSERT_TRUE(start_on_terminal(session, "pc_termkeys", out_template));
  const std::string& seen = session.output;
  bool drawn = pty_wait_for(session, "ready", 5000);
  EXPECT_TRUE(drawn) << seen;
  EXPECT_NE(seen.find("Hi"), std::string::npos);
  EXPECT_NE(seen.find("\u2554\u2550\u2557"), std::string::npos);  // the frame as Unicode
  EXPECT_NE(seen.find("\x1b[3"), std::string::npos);              // a colour was set
  // F1, Up, PgDn, Alt-X, Escape alone, Home, Del, Shift-F1, Shift-F10, a,
  // Backspace, Enter, q -- the cursor keys in both the application and the
  // normal forms terminals send
  const char* keys[] = {"\x1bOP",    "\x1bOA",     "\x1b[6~", "\x1bx", "\x1b", "\x1b[H", "\x1b[3~",
                        "\x1b[1;2P", "\x1b[21;2~", "a",       "\x7f",  "\r",   "q"};
  // Each key goes once the program shows the one before it taken.
  int sent = 0;
  for (const char* k : keys) {
    if (sent > 0) {
      char taken[16];
      std::snprintf(taken, sizeof taken, "taken%02d", sent);
      ASSERT_TRUE(pty_wait_for(session, taken, 5000)) << taken << "\n" << seen;
    }
    ASSERT_EQ(write(session.master, k, strlen(k)), ssize_t(strlen(k)));
    ++sent;
  }
  EXPECT_TRUE(pty_wait_exit(session, 10000)) << "the program did not end";
  std::ifstream in(out_template);
  std::string codes((std::istreambuf_iterator<char>(in)), {});
  unlink(out_template);
  EXPECT_EQ(codes,
            "3B00\n4800\n5100\n2D00\n011B\n4700\n5300\n5400\n5D00\n1E61\n0E08\n1C0D\n1071\n");
  EXPECT_NE(seen.find("\x1b[?1049h"), std::string::npos);  // the full-screen mode was entered
  const size_t left = seen.rfind("\x1b[?1049l");           // and left at the end
  EXPECT_TRUE(left != std::string::npos && left > seen.rfind("ready")) << seen;
}

// A child program started through DOS exec gets the terminal with the door's
// screen on it as plain text, and its output continues below; afterwards the
// whole mirror is drawn again.
TEST(Terminal, ChildProgramSeesTheScreenAndTheMirrorReturns) {
  PtySession session;
  ASSERT_TRUE(start_on_terminal(session, "pc_termexec", nullptr));
  const std::string& seen = session.output;
  EXPECT_TRUE(pty_wait_for(session, "back 0 0", 5000)) << seen;
  // The checks stop at the first missing piece; the program is ended either way.
  auto check = [&] {
    size_t marker = seen.find("CHILD-MARKER");
    ASSERT_NE(marker, std::string::npos) << seen;
    // The hand-over leaves the full-screen mode (the last time before the child's output).
    size_t left = seen.rfind("\x1b[?1049l", marker);
    ASSERT_NE(left, std::string::npos) << seen;
    ASSERT_LT(left, marker);
    // Cleared, the rows up to the prompt without their trailing blanks, and the
    // cursor after the prompt (row 5, column 10) where the child goes on. (The
    // line's own newline translation adds carriage returns: they are left out.)
    std::string handed;
    for (char c : seen.substr(left, marker - left))
      if (c != '\r') handed += c;
    EXPECT_NE(
        handed.find(
            "\x1b[H\x1b[2J\n\n    Type EXIT to return \u2554\u2550\u2557\n\n  C:\\PCB>\x1b[5;10H"),
        std::string::npos)
        << handed;
    // Back in the full-screen mode, the screen is cleared and every row drawn
    // again, the unchanged ones too.
    std::string after = seen.substr(marker);
    size_t entered = after.find("\x1b[?1049h");
    ASSERT_NE(entered, std::string::npos) << after;
    size_t cleared = after.find("\x1b[2J", entered);
    ASSERT_NE(cleared, std::string::npos) << after;
    std::string redrawn = after.substr(cleared);
    EXPECT_NE(redrawn.find("Type EXIT to return"), std::string::npos) << redrawn;
    EXPECT_NE(redrawn.find("C:\\PCB>"), std::string::npos) << redrawn;
    EXPECT_NE(redrawn.find("back 0 0"), std::string::npos) << redrawn;
  };
  check();
  EXPECT_EQ(write(session.master, "q", 1), 1);
  EXPECT_TRUE(pty_wait_exit(session, 10000)) << "the program did not end";
}

}  // namespace
