// Scenario-test helper: runs a program with pipes for standard input, output and
// error, a chosen environment and working directory, and a bound on how long it
// may take (it is killed after that). Header only.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

struct ProgramRun {
  std::vector<std::string> argv;  // argv[0] is the program's path
  std::string cwd;
  std::string input;                                     // all of standard input; then it is closed
  std::vector<std::pair<std::string, std::string>> env;  // set (or replaced) for the child
  int timeout_ms = 20000;

  // Results.
  std::string out;
  std::string err;
  int exit_code = -1;  // 128 + signal when killed by a signal
  bool timed_out = false;
};

inline int64_t program_now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Runs the program to its end; false when it could not be started or timed out.
inline bool run_program(ProgramRun& run) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe(in_pipe) != 0) return false;
  if (pipe(out_pipe) != 0) return false;
  if (pipe(err_pipe) != 0) return false;

  std::vector<std::string> env_strings;
  for (char** e = environ; e && *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& kv : run.env) replaced = replaced || kv.first == name;
    if (!replaced) env_strings.push_back(entry);
  }
  for (const auto& kv : run.env) env_strings.push_back(kv.first + "=" + kv.second);
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = run.argv;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    setpgid(0, 0);
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
      close(fd);
    if (!run.cwd.empty() && chdir(run.cwd.c_str()) != 0) _exit(126);
    signal(SIGPIPE, SIG_DFL);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  signal(SIGPIPE, SIG_IGN);
  for (int fd : {in_pipe[1], out_pipe[0], err_pipe[0]})
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);

  size_t written = 0;
  int in_fd = in_pipe[1];
  if (run.input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  int out_fd = out_pipe[0], err_fd = err_pipe[0];
  int64_t end = program_now_ms() + run.timeout_ms;
  while (out_fd >= 0 || err_fd >= 0) {
    int64_t left = end - program_now_ms();
    if (left <= 0) {
      run.timed_out = true;
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      break;
    }
    pollfd fds[3];
    int n = 0;
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    int r = poll(fds, nfds_t(n), int(left < 100 ? left : 100));
    if (r < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      int fd = fds[i].fd;
      if (fd == in_fd) {
        ssize_t w = write(in_fd, run.input.data() + written, run.input.size() - written);
        if (w > 0) written += size_t(w);
        if ((w < 0 && errno != EAGAIN) || written == run.input.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buffer[4096];
      ssize_t got = read(fd, buffer, sizeof buffer);
      if (got > 0) {
        (fd == out_fd ? run.out : run.err).append(buffer, size_t(got));
      } else if (got == 0 || errno != EAGAIN) {
        close(fd);
        if (fd == out_fd)
          out_fd = -1;
        else
          err_fd = -1;
      }
    }
  }
  for (int fd : {in_fd, out_fd, err_fd})
    if (fd >= 0) close(fd);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status))
    run.exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    run.exit_code = 128 + WTERMSIG(status);
  return !run.timed_out;
}
