// Test helper: the caller's side of a transfer. The door's line is the slave of
// a pseudo-terminal pair (what QUILL_COM1 names); the caller's lrzsz program
// talks on a socket pair, and the harness carries bytes between it and the
// line's master, as a modem link would. Every wait is bounded.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/program_run.h"

inline int64_t harness_now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Starts argv (searched in PATH when it has no slash) in dir with the environment
// changes given (an empty value removes the variable); stdin and stdout on fd (or
// inherited when fd < 0); stderr to a file when named (else inherited); keep: the
// test's descriptors it keeps under their numbers.
inline ProgramRun harness_spawn(const std::vector<std::string>& argv, const std::string& dir,
                                int fd, const std::vector<std::pair<std::string, std::string>>& env,
                                const std::string& stderr_file = "",
                                const std::vector<int>& keep = {}) {
  ProgramRun run;
  run.argv = argv;
  run.search_path = true;
  run.cwd = dir;
  for (const auto& [name, value] : env) {
    if (value.empty())
      run.unset_env.push_back(name);
    else
      run.env.push_back({name, value});
  }
  run.stdin_fd = run.stdout_fd = fd >= 0 ? fd : PROGRAM_INHERIT;
  run.stderr_fd = PROGRAM_INHERIT;
  run.stderr_file = stderr_file;
  run.keep_fds = keep;
  start_program(run);
  return run;
}

// Waits for a child at most ms; kills it when it is still there. -1 when killed.
inline int harness_wait(ProgramRun& run, int ms) { return wait_program(run, ms); }

struct LinkOptions {
  // Once this many bytes have passed (both ways), the caller's program is cut
  // off and the cancel sequence (ten CAN, ten BS) goes to the door instead.
  size_t cancel_after = 0;       // 0: never
  bool hang_up_instead = false;  // at the cancel point, close the line (carrier lost)
  // From the cancel point on, instead: this is called with dsz's pid at each
  // round until it returns true (a test that interrupts dsz itself once it sees
  // what it waits for); then the caller's program is cut off.
  std::function<bool(pid_t)> at_cut;
  int timeout_ms = 60000;
};

struct LinkResult {
  int dsz_exit = -2;
  int caller_exit = -2;
  size_t door_to_caller = 0;
  size_t caller_to_door = 0;
  int64_t dsz_ms = 0;  // how long dsz ran
};

inline std::string harness_read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void harness_write_file(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out << data;
}

// Runs dsz (with its words) against the caller's program (argv in caller_dir).
inline LinkResult run_link(const std::string& dsz, const std::vector<std::string>& dsz_words,
                           const std::string& dsz_dir, const std::vector<std::string>& caller_argv,
                           const std::string& caller_dir, const LinkOptions& options = {}) {
  LinkResult result;
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  grantpt(master);
  unlockpt(master);
  std::string slave = ptsname(master);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  // Keep the slave open meanwhile, as the door does, so the line exists throughout.
  int slave_fd = open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  int pair[2];
  socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
  fcntl(pair[0], F_SETFL, fcntl(pair[0], F_GETFL) | O_NONBLOCK);

  std::vector<std::string> argv = {dsz};
  argv.insert(argv.end(), dsz_words.begin(), dsz_words.end());
  int64_t start = harness_now_ms();
  ProgramRun dsz_run =
      harness_spawn(argv, dsz_dir, -1, {{"QUILL_COM1", slave}}, caller_dir + "/dsz.err");
  ProgramRun caller =
      harness_spawn(caller_argv, caller_dir, pair[1], {}, caller_dir + "/caller.err");
  close(pair[1]);
  int caller_fd = pair[0];

  std::string to_caller;
  std::string to_door;
  bool cut = false;
  int64_t end = start + options.timeout_ms;
  while (harness_now_ms() < end) {
    if (result.dsz_exit == -2 && program_ended(dsz_run)) {
      result.dsz_exit = dsz_run.exit_code;
      result.dsz_ms = harness_now_ms() - start;
    }
    if (result.caller_exit == -2 && program_ended(caller)) result.caller_exit = caller.exit_code;
    if (result.dsz_exit != -2 && result.caller_exit != -2) break;
    if (result.dsz_exit != -2 && harness_now_ms() - start - result.dsz_ms > 5000) break;
    pollfd fds[2] = {{master, POLLIN, 0}, {caller_fd, POLLIN, 0}};
    if (!to_door.empty()) fds[0].events |= POLLOUT;
    if (!to_caller.empty()) fds[1].events |= POLLOUT;
    if (master < 0) fds[0].fd = -1;
    if (cut) fds[1].fd = -1;
    poll(fds, 2, 20);
    char buf[8192];
    if (master >= 0 && (fds[0].revents & POLLIN)) {
      ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) {
        result.door_to_caller += size_t(n);
        if (!cut) to_caller.append(buf, size_t(n));
      }
    }
    if (!cut && (fds[1].revents & POLLIN)) {
      ssize_t n = read(caller_fd, buf, sizeof buf);
      if (n > 0) {
        result.caller_to_door += size_t(n);
        to_door.append(buf, size_t(n));
      }
    }
    if (!cut && !to_caller.empty()) {
      ssize_t n = send(caller_fd, to_caller.data(), to_caller.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) to_caller.erase(0, size_t(n));
    }
    if (master >= 0 && !to_door.empty()) {
      ssize_t n = write(master, to_door.data(), to_door.size());
      if (n > 0) to_door.erase(0, size_t(n));
    }
    if (!cut && options.cancel_after > 0 &&
        result.door_to_caller + result.caller_to_door >= options.cancel_after) {
      if (options.at_cut && !options.at_cut(dsz_run.pid)) continue;
      cut = true;
      if (caller.pid > 0) kill(caller.pid, SIGKILL);
      to_caller.clear();
      if (options.hang_up_instead && !options.at_cut) {
        close(master);
        master = -1;
        close(slave_fd);
        slave_fd = -1;
      } else if (!options.at_cut) {
        to_door = std::string(10, '\x18') + std::string(10, '\b');
      }
    }
  }
  if (result.dsz_exit == -2) {
    result.dsz_exit = harness_wait(dsz_run, 0);
    result.dsz_ms = harness_now_ms() - start;
  }
  if (result.caller_exit == -2) result.caller_exit = harness_wait(caller, 0);
  close(caller_fd);
  if (master >= 0) close(master);
  if (slave_fd >= 0) close(slave_fd);
  return result;
}
