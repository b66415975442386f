// Scenario-test helper: the one launcher of programs in the tests. Runs a program
// with pipes for standard input, output and error (or descriptors and files the
// test names), a chosen environment, working directory and resource limits, and a
// bound on how long it may take (it is killed after that): to its end at once
// (run_program), or started now and waited for later (start_program,
// program_ended, wait_program). Header only.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

// What a standard descriptor of the child is, when it is not a descriptor of the test's.
constexpr int PROGRAM_PIPE = -1;     // a pipe the launcher serves (input, out, err)
constexpr int PROGRAM_INHERIT = -2;  // the test's own

struct ProgramLimit {
  int resource;  // RLIMIT_NOFILE, RLIMIT_AS, ...
  rlim_t value;
};

struct ProgramRun {
  std::vector<std::string> argv;  // argv[0] is the program's path
  bool search_path = false;       // argv[0] without a slash is looked up in PATH
  std::string cwd;
  std::string input;                                     // all of standard input; then it is closed
  std::vector<std::pair<std::string, std::string>> env;  // set (or replaced) for the child
  std::vector<std::string> unset_env;                    // removed for the child
  std::vector<ProgramLimit> limits;                      // set in the child
  // Standard input and output: a pipe, the test's own, or a descriptor of the
  // test's (a socket, a line) the child gets as its own.
  int stdin_fd = PROGRAM_PIPE;
  int stdout_fd = PROGRAM_PIPE;
  int stderr_fd = PROGRAM_PIPE;
  std::string stderr_file;    // when named, standard error goes to this file
  std::vector<int> keep_fds;  // descriptors of the test's the child keeps under their numbers
  int timeout_ms = 20000;

  // Results.
  std::string out;
  std::string err;
  int exit_code = -1;  // 128 + signal when killed by a signal
  int signal = 0;      // the signal that ended it; 0 when it exited
  bool timed_out = false;

  // While it runs.
  pid_t pid = -1;
  int in_pipe = -1, out_pipe = -1, err_pipe = -1;  // the test's ends
  size_t written = 0;
  int64_t deadline_ms = 0;
};

inline int64_t program_now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Starts the program and returns at once; false when it could not be started.
// The bound counts from here.
inline bool start_program(ProgramRun& run) {
  int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  if (run.stdin_fd == PROGRAM_PIPE && pipe(in_pipe) != 0) return false;
  if (run.stdout_fd == PROGRAM_PIPE && pipe(out_pipe) != 0) return false;
  if (run.stderr_file.empty() && run.stderr_fd == PROGRAM_PIPE && pipe(err_pipe) != 0) return false;

  // Everything the child needs is built before fork.
  std::vector<std::string> env_strings;
  for (char** e = environ; e && *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& kv : run.env) replaced = replaced || kv.first == name;
    for (const auto& gone : run.unset_env) replaced = replaced || gone == name;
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
  if (argv[0] == nullptr) return false;

  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    setpgid(0, 0);
    int in = run.stdin_fd == PROGRAM_PIPE ? in_pipe[0] : run.stdin_fd;
    int out = run.stdout_fd == PROGRAM_PIPE ? out_pipe[1] : run.stdout_fd;
    int err = run.stderr_fd == PROGRAM_PIPE ? err_pipe[1] : run.stderr_fd;
    if (!run.stderr_file.empty())
      err = open(run.stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (in >= 0) dup2(in, 0);
    if (out >= 0) dup2(out, 1);
    if (err >= 0) dup2(err, 2);
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
      if (fd > 2) close(fd);
    for (int fd : {run.stdin_fd, run.stdout_fd, run.stderr_fd})
      if (fd > 2) close(fd);
    for (int fd : run.keep_fds) fcntl(fd, F_SETFD, 0);
    if (!run.cwd.empty() && chdir(run.cwd.c_str()) != 0) _exit(126);
    for (const ProgramLimit& l : run.limits) {
      struct rlimit limit = {l.value, l.value};
      setrlimit(l.resource, &limit);
    }
    signal(SIGPIPE, SIG_DFL);
    if (run.search_path)
      execvpe(argv[0], argv.data(), envp.data());
    else
      execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  for (int fd : {in_pipe[0], out_pipe[1], err_pipe[1]})
    if (fd >= 0) close(fd);
  signal(SIGPIPE, SIG_IGN);
  run.pid = pid;
  run.in_pipe = in_pipe[1];
  run.out_pipe = out_pipe[0];
  run.err_pipe = err_pipe[0];
  run.written = 0;
  for (int fd : {run.in_pipe, run.out_pipe, run.err_pipe})
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  if (run.in_pipe >= 0 && run.input.empty()) {
    close(run.in_pipe);
    run.in_pipe = -1;
  }
  run.deadline_ms = program_now_ms() + run.timeout_ms;
  return true;
}

// Serves the pipes once: waits up to wait_ms for one of them, then writes input
// and reads output. True while a pipe is open.
inline bool program_pump(ProgramRun& run, int wait_ms) {
  pollfd fds[3];
  int n = 0;
  if (run.in_pipe >= 0) fds[n++] = {run.in_pipe, POLLOUT, 0};
  if (run.out_pipe >= 0) fds[n++] = {run.out_pipe, POLLIN, 0};
  if (run.err_pipe >= 0) fds[n++] = {run.err_pipe, POLLIN, 0};
  if (n == 0) return false;
  if (poll(fds, nfds_t(n), wait_ms) <= 0) return true;
  for (int i = 0; i < n; ++i) {
    if (!fds[i].revents) continue;
    int fd = fds[i].fd;
    if (fd == run.in_pipe) {
      ssize_t w = write(fd, run.input.data() + run.written, run.input.size() - run.written);
      if (w > 0) run.written += size_t(w);
      if ((w < 0 && errno != EAGAIN) || run.written == run.input.size()) {
        close(fd);
        run.in_pipe = -1;
      }
      continue;
    }
    char buffer[4096];
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) {
      (fd == run.out_pipe ? run.out : run.err).append(buffer, size_t(got));
    } else if (got == 0 || errno != EAGAIN) {
      close(fd);
      (fd == run.out_pipe ? run.out_pipe : run.err_pipe) = -1;
    }
  }
  return true;
}

inline void program_close_pipes(ProgramRun& run) {
  for (int* fd : {&run.in_pipe, &run.out_pipe, &run.err_pipe})
    if (*fd >= 0) {
      close(*fd);
      *fd = -1;
    }
}

inline void program_record_status(ProgramRun& run, int status) {
  run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// True once the program has ended (exit_code then says how); serves the pipes
// without waiting meanwhile. Reads what is left in them once it has ended.
inline bool program_ended(ProgramRun& run) {
  if (run.pid < 0) return true;
  program_pump(run, 0);
  int status = 0;
  if (waitpid(run.pid, &status, WNOHANG) != run.pid) return false;
  program_record_status(run, status);
  run.pid = -1;
  if (run.in_pipe >= 0) {
    close(run.in_pipe);
    run.in_pipe = -1;
  }
  // What it wrote is all in the pipes by now, unless a child of its keeps them open.
  while ((run.out_pipe >= 0 || run.err_pipe >= 0) && program_pump(run, 0)) {
    pollfd fds[2] = {{run.out_pipe, POLLIN, 0}, {run.err_pipe, POLLIN, 0}};
    if (poll(fds, 2, 0) <= 0) break;
  }
  program_close_pipes(run);
  return true;
}

// Kills the program (and what it started in its process group) and collects it.
inline void stop_program(ProgramRun& run) {
  if (run.pid < 0) return;
  kill(-run.pid, SIGKILL);
  kill(run.pid, SIGKILL);
  int status = 0;
  while (waitpid(run.pid, &status, 0) < 0 && errno == EINTR) {
  }
  program_record_status(run, status);
  run.pid = -1;
  program_close_pipes(run);
}

// Waits for the program's end, at most wait_ms; kills it when it is still there.
// The exit code, or -1 when it had to be killed.
inline int wait_program(ProgramRun& run, int64_t wait_ms) {
  int64_t end = program_now_ms() + wait_ms;
  for (;;) {
    if (program_ended(run)) return run.exit_code;
    int64_t left = end - program_now_ms();
    if (left <= 0) break;
    // Without pipes to wait on, the end is looked for every few milliseconds.
    if (!program_pump(run, int(left < 10 ? left : 10)))
      poll(nullptr, 0, int(left < 10 ? left : 10));
  }
  run.timed_out = true;
  stop_program(run);
  return -1;
}

// Runs the program to its end; false when it could not be started or timed out.
inline bool run_program(ProgramRun& run) {
  if (!start_program(run)) return false;
  // Until its output ends, then until it ends.
  while (run.out_pipe >= 0 || run.err_pipe >= 0) {
    int64_t left = run.deadline_ms - program_now_ms();
    if (left <= 0) {
      run.timed_out = true;
      stop_program(run);
      return false;
    }
    program_pump(run, int(left < 100 ? left : 100));
  }
  wait_program(run, run.deadline_ms - program_now_ms());
  return !run.timed_out;
}
