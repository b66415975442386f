// Scenario-test helper: a full-screen program run in a tmux server of the
// test's own (its socket in the test's directory), driven with keys and read
// back screen by screen. Waits look at the screen until the text is there,
// never for a fixed time. Header only.
#pragma once
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/program_run.h"

struct TmuxScreen {
  std::string socket;  // path of the server's socket; "" when not started
  std::string last;    // the screen as last captured
};

inline bool tmux_run(const TmuxScreen& t, const std::vector<std::string>& args,
                     std::string* out = nullptr) {
  ProgramRun run;
  run.argv = {"/usr/bin/tmux", "-S", t.socket, "-f", "/dev/null"};
  run.argv.insert(run.argv.end(), args.begin(), args.end());
  run.timeout_ms = 10000;
  if (!run_program(run) || run.timed_out) return false;
  if (out) *out = run.out;
  return run.exit_code == 0;
}

// Starts command (a shell command line) in a detached session of columns x rows.
inline bool tmux_start(TmuxScreen& t, const std::string& socket, const std::string& command,
                       int columns = 100, int rows = 30) {
  t.socket = socket;
  return tmux_run(
      t, {"new-session", "-d", "-x", std::to_string(columns), "-y", std::to_string(rows), command});
}

// Waits until ready() is true (looking again every 20 ms); false after timeout_ms.
template <class Ready>
bool wait_until(Ready ready, int timeout_ms) {
  const int64_t end = program_now_ms() + timeout_ms;
  for (;;) {
    if (ready()) return true;
    if (program_now_ms() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

inline std::string tmux_capture(TmuxScreen& t) {
  std::string screen;
  if (tmux_run(t, {"capture-pane", "-p"}, &screen)) t.last = screen;
  return t.last;
}

// Waits until the screen shows text; false after timeout_ms.
inline bool tmux_wait_for(TmuxScreen& t, const std::string& text, int timeout_ms) {
  return wait_until([&] { return tmux_capture(t).find(text) != std::string::npos; }, timeout_ms);
}

// Keys in tmux's names ("Enter", "Down", "q").
inline bool tmux_keys(TmuxScreen& t, const std::vector<std::string>& keys) {
  std::vector<std::string> args = {"send-keys"};
  args.insert(args.end(), keys.begin(), keys.end());
  return tmux_run(t, args);
}

// Ends the test's own server and everything running in it.
inline void tmux_stop(TmuxScreen& t) {
  if (!t.socket.empty()) tmux_run(t, {"kill-server"});
  t.socket.clear();
}
