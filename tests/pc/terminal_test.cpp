// The terminal mirror on a pseudo-terminal: the screen drawn with colours and
// Unicode look-alikes of code page 437, and keys decoded into BIOS codes.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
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
bool start_on_terminal(PtySession& session, const char* name, const char* out_file,
                       bool job_control = false, const char* more_env = nullptr) {
  PtyOptions o;
  o.argv = {std::string(QUILL_BIN) + "/" + name};
  o.job_control = job_control;
  o.env = {{"TERM", "xterm"}, {"LANG", "C.UTF-8"}, {"LC_ALL", "C.UTF-8"}};
  if (more_env) o.env.push_back({more_env, "1"});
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

// The state letter of a process in /proc ('T' when stopped), or 0.
char process_state(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  size_t name_end = stat.rfind(')');
  return name_end != std::string::npos && name_end + 2 < stat.size() ? stat[name_end + 2] : 0;
}

// Whether the terminal has the modes a shell keeps (lines edited, echoed, signals
// from keys, line ends translated), as the program found them.
bool terminal_cooked(int master) {
  termios t{};
  return tcgetattr(master, &t) == 0 && (t.c_lflag & ICANON) && (t.c_lflag & ECHO) &&
         (t.c_lflag & ISIG) && (t.c_iflag & ICRNL) && (t.c_oflag & ONLCR);
}

// Stopped from outside (as a job-control stop does), the program hands the
// terminal back as it found it; continued, it takes the terminal again, draws
// the whole screen anew and goes on taking keys.
TEST(Terminal, StopHandsTheTerminalBackAndContinuingTakesItAgain) {
  char out_template[] = "/tmp/pc_keys_XXXXXX";
  int tmp = mkstemp(out_template);
  ASSERT_GE(tmp, 0);
  close(tmp);
  PtySession session;
  ASSERT_TRUE(start_on_terminal(session, "pc_termkeys", out_template, true));
  const std::string& seen = session.output;
  auto check = [&] {
    ASSERT_TRUE(pty_wait_for(session, "ready", 5000)) << seen;
    ASSERT_TRUE(pty_wait_raw(session, 5000));
    const size_t stop_from = seen.size();
    ASSERT_EQ(kill(session.job_pid, SIGTSTP), 0);
    ASSERT_TRUE(pty_wait_until(
        session,
        [&] { return process_state(session.job_pid) == 'T' && terminal_cooked(session.master); },
        5000))
        << "state " << process_state(session.job_pid) << ", cooked "
        << terminal_cooked(session.master);
    pty_pump(session, 0);
    const std::string stopping = seen.substr(stop_from);
    EXPECT_NE(stopping.find("\x1b[?1l"), std::string::npos) << stopping;     // keypad mode off
    EXPECT_NE(stopping.find("\x1b[?1049l"), std::string::npos) << stopping;  // full screen left

    session.mark = seen.size();
    ASSERT_EQ(kill(session.job_pid, SIGCONT), 0);
    ASSERT_TRUE(pty_wait_raw(session, 5000)) << "the terminal was not taken again";
    ASSERT_TRUE(pty_wait_for(session, "ready", 5000)) << seen.substr(stop_from);
    // Back in the full-screen mode, cleared, and every row drawn again although
    // nothing on the PC's screen changed.
    const std::string after = seen.substr(stop_from + stopping.size());
    const size_t entered = after.find("\x1b[?1049h");
    ASSERT_NE(entered, std::string::npos) << after;
    const size_t cleared = after.find("\x1b[2J", entered);
    ASSERT_NE(cleared, std::string::npos) << after;
    EXPECT_NE(after.find("Hi", cleared), std::string::npos) << after;
    EXPECT_NE(after.find("\u2554\u2550\u2557", cleared), std::string::npos) << after;

    pty_send(session, "a");
    ASSERT_TRUE(pty_wait_for(session, "taken01", 5000)) << seen.substr(stop_from);
    pty_send(session, "q");
  };
  check();
  EXPECT_TRUE(pty_wait_exit(session, 10000)) << "the program did not end";
  std::ifstream in(out_template);
  std::string codes((std::istreambuf_iterator<char>(in)), {});
  unlink(out_template);
  EXPECT_EQ(codes, "1E61\n1071\n");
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

// Stopped while a child program has the terminal, the program leaves the
// terminal as the child keeps it (no strings written, the child's modes kept);
// continued, the child goes on, and the mirror returns when the child ends.
TEST(Terminal, StopWhileAChildRunsLeavesTheTerminalToTheChild) {
  PtySession session;
  ASSERT_TRUE(start_on_terminal(session, "pc_termexec", nullptr, true, "PC_TERMEXEC_CHILD_WAITS"));
  const std::string& seen = session.output;
  auto check = [&] {
    ASSERT_TRUE(pty_wait_for(session, "CHILD-MARKER", 5000)) << seen;
    auto childs_modes = [&] {
      termios t{};
      return tcgetattr(session.master, &t) == 0 && (t.c_lflag & ICANON) && !(t.c_lflag & ECHO);
    };
    ASSERT_TRUE(childs_modes());
    const size_t stop_from = seen.size();
    ASSERT_EQ(kill(-session.job_pid, SIGTSTP), 0);  // the job: the program and its child
    ASSERT_TRUE(pty_wait_until(
        session, [&] { return process_state(session.job_pid) == 'T'; }, 5000));
    pty_pump(session, 0);
    EXPECT_EQ(seen.substr(stop_from), "");
    EXPECT_TRUE(childs_modes());
    ASSERT_EQ(kill(-session.job_pid, SIGCONT), 0);
    pty_send(session, "line\r");
    ASSERT_TRUE(pty_wait_for(session, "back 0 0", 5000)) << seen.substr(stop_from);
    const std::string after = seen.substr(stop_from);
    EXPECT_NE(after.find("\x1b[?1049h"), std::string::npos) << after;
    EXPECT_NE(after.find("Type EXIT to return"), std::string::npos) << after;
  };
  check();
  pty_send(session, "q");
  EXPECT_TRUE(pty_wait_exit(session, 10000)) << "the program did not end";
}

}  // namespace
