// A termination signal turned into a request the program answers in its own
// time (see termination.h).
#include "pc/termination.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>

#include "pc/pc.h"

namespace {

constexpr int CAUGHT[] = {SIGINT, SIGTERM, SIGHUP};

volatile sig_atomic_t g_signal = 0;
// The terminal standard input was, kept open under a descriptor of its own
// (standard input itself is replaced when a signal comes), and its modes.
int g_terminal = -1;
termios g_modes{};

void on_termination(int signal_number) {
  if (g_signal == 0) g_signal = signal_number;
  // Only async-signal-safe calls: a read waiting on the old descriptor ends
  // with EINTR, and the next one reads the empty input.
  int empty = open("/dev/null", O_RDONLY);
  if (empty >= 0) {
    dup2(empty, STDIN_FILENO);
    if (empty != STDIN_FILENO) close(empty);
  }
}

}  // namespace

void pc_catch_termination() {
  if (isatty(STDIN_FILENO)) {
    g_terminal = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    if (g_terminal >= 0 && tcgetattr(g_terminal, &g_modes) != 0) {
      close(g_terminal);
      g_terminal = -1;
    }
  }
  struct sigaction action {};
  action.sa_handler = on_termination;
  sigemptyset(&action.sa_mask);
  for (int s : CAUGHT) sigaddset(&action.sa_mask, s);
  action.sa_flags = 0;  // no SA_RESTART: a waiting read ends
  for (int s : CAUGHT) {
    struct sigaction old {};
    if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(s, &action, nullptr);
  }
}

int pc_termination_signal() { return g_signal; }

void pc_end_by_signal(int signal_number) {
  std::fflush(stdout);
  std::fflush(stderr);
  if (g_terminal >= 0) tcsetattr(g_terminal, TCSANOW, &g_modes);
  pc_stop();
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal_number, &fallback, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal_number);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  raise(signal_number);
  _exit(128 + signal_number);
}
