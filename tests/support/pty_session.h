// Scenario-test helper: runs a program on a pseudo-terminal with a chosen environment
// and working directory, sends it keys, reads what it writes with bounded waits, and
// waits for its exit with a bound. Header only; every wait ends by its timeout.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

// What to run and how.
struct PtyOptions {
  std::vector<std::string> argv;  // argv[0] is the program's path
  std::string cwd;                // working directory ("" keeps the test's own)
  // Variables set for the child (they override inherited ones), and variables removed.
  std::vector<std::pair<std::string, std::string>> env;
  std::vector<std::string> unset_env;
  bool clean_env = false;  // start from PATH, HOME and TERM only, instead of the whole environment
  int rows = 25;
  int columns = 80;
  // The program runs as a job the way a job-control shell starts one: in a
  // process group of its own, in the terminal's foreground, under a session
  // leader that keeps the terminal. Only then do stop signals stop it (a
  // process group without a parent in its session has them discarded).
  // PtySession::pid is then the session leader's, job_pid the program's.
  bool job_control = false;
};

// One running program on a pseudo-terminal.
struct PtySession {
  pid_t pid = -1;
  pid_t job_pid = -1;  // the program's own process with job_control (else pid)
  int master = -1;
  std::string output;  // everything the program has written so far
  size_t mark = 0;     // where the next pty_wait_for search starts
  bool exited = false;
  int exit_code = -1;  // the exit code, or 128 + signal number when killed by a signal

  PtySession() = default;
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;
  ~PtySession();
};

inline int64_t pty_now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

inline void pty_record_status(PtySession& s, int status) {
  s.exited = true;
  if (WIFEXITED(status)) {
    s.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    s.exit_code = 128 + WTERMSIG(status);
  }
}

// Reaps the child without blocking; true once it has exited.
inline bool pty_check_exit(PtySession& s) {
  if (s.exited || s.pid <= 0) return s.exited;
  int status = 0;
  pid_t r = waitpid(s.pid, &status, WNOHANG);
  if (r == s.pid) pty_record_status(s, status);
  return s.exited;
}

// Reads what the program has written, waiting at most timeout_ms for the first bytes.
// Returns the number of bytes read (0 on timeout or once the terminal is closed).
inline size_t pty_pump(PtySession& s, int timeout_ms) {
  if (s.master < 0) return 0;
  size_t total = 0;
  int wait = timeout_ms;
  for (;;) {
    pollfd p{s.master, POLLIN, 0};
    int r = poll(&p, 1, wait);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    char buffer[4096];
    ssize_t n = read(s.master, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;  // EIO: every slave descriptor is closed
    s.output.append(buffer, static_cast<size_t>(n));
    total += static_cast<size_t>(n);
    wait = 0;  // take the rest of what is there, then return
  }
  return total;
}

inline void pty_stop(PtySession& s);

// Starts the program (a session used before is ended first). On failure returns
// false with the reason in *error.
inline bool pty_start(PtySession& s, const PtyOptions& options, std::string* error = nullptr) {
  pty_stop(s);
  s.pid = -1;
  s.job_pid = -1;
  auto fail = [&](const std::string& why) {
    if (error) *error = why + ": " + std::strerror(errno);
    return false;
  };
  if (options.argv.empty()) {
    errno = EINVAL;
    return fail("no program");
  }
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) return fail("posix_openpt");
  if (grantpt(master) != 0 || unlockpt(master) != 0) {
    close(master);
    return fail("grantpt/unlockpt");
  }
  const char* slave_name = ptsname(master);
  if (!slave_name) {
    close(master);
    return fail("ptsname");
  }
  std::string slave_path = slave_name;
  winsize size{};
  size.ws_row = static_cast<unsigned short>(options.rows);
  size.ws_col = static_cast<unsigned short>(options.columns);
  ioctl(master, TIOCSWINSZ, &size);

  // Everything the child needs is built before fork.
  std::vector<std::string> env_strings;
  auto unset = [&](const std::string& name) {
    for (const auto& u : options.unset_env)
      if (u == name) return true;
    for (const auto& kv : options.env)
      if (kv.first == name) return true;
    return false;
  };
  for (char** e = environ; e && *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    if (options.clean_env && name != "PATH" && name != "HOME" && name != "TERM") continue;
    if (unset(name)) continue;
    env_strings.push_back(entry);
  }
  for (const auto& kv : options.env) env_strings.push_back(kv.first + "=" + kv.second);
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = options.argv;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // With job_control the session leader tells the program's process id through this pipe.
  int job_pipe[2] = {-1, -1};
  if (options.job_control && pipe2(job_pipe, O_CLOEXEC) != 0) {
    close(master);
    return fail("pipe");
  }
  pid_t pid = fork();
  if (pid < 0) {
    close(master);
    if (job_pipe[0] >= 0) {
      close(job_pipe[0]);
      close(job_pipe[1]);
    }
    return fail("fork");
  }
  if (pid == 0) {
    setsid();
    int slave = open(slave_path.c_str(), O_RDWR);
    if (slave < 0) _exit(126);
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    if (slave > 2) close(slave);
    close(master);
    if (options.job_control) {
      close(job_pipe[0]);
      pid_t job = fork();
      if (job < 0) _exit(126);
      if (job > 0) {
        // The session leader: waits for the job's end (not its stops) and ends as it did.
        setpgid(job, job);
        ssize_t told = write(job_pipe[1], &job, sizeof job);
        (void)told;
        close(job_pipe[1]);
        int status = 0;
        while (waitpid(job, &status, 0) < 0 && errno == EINTR) {
        }
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
      }
      setpgid(0, 0);
      signal(SIGTTOU, SIG_IGN);  // taking the foreground from the background
      tcsetpgrp(0, getpid());
      signal(SIGTTOU, SIG_DFL);
    }
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    signal(SIGPIPE, SIG_DFL);
    execve(argv[0], argv.data(), envp.data());
    const char* msg = "pty_start: cannot run the program\r\n";
    ssize_t ignored = write(2, msg, std::strlen(msg));
    (void)ignored;
    _exit(127);
  }
  s.job_pid = pid;
  if (options.job_control) {
    close(job_pipe[1]);
    pid_t job = -1;
    ssize_t n;
    while ((n = read(job_pipe[0], &job, sizeof job)) < 0 && errno == EINTR) {
    }
    close(job_pipe[0]);
    if (n != ssize_t(sizeof job)) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      close(master);
      errno = ECHILD;
      return fail("starting the job");
    }
    s.job_pid = job;
  }
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  s.pid = pid;
  s.master = master;
  s.output.clear();
  s.mark = 0;
  s.exited = false;
  s.exit_code = -1;
  return true;
}

// Types keys at the terminal (use "\r" for Enter). Output is read meanwhile, so the
// program can never block writing while we write.
inline void pty_send(PtySession& s, std::string_view keys) {
  size_t done = 0;
  int64_t end = pty_now_ms() + 5000;
  while (done < keys.size() && s.master >= 0 && pty_now_ms() < end) {
    ssize_t n = write(s.master, keys.data() + done, keys.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      break;
    } else {
      pty_pump(s, 10);
    }
  }
}

// Pumps the terminal until ready() is true or timeout_ms passes; true when ready.
inline bool pty_wait_until(PtySession& s, const std::function<bool()>& ready, int timeout_ms) {
  int64_t end = pty_now_ms() + timeout_ms;
  for (;;) {
    if (ready()) return true;
    int64_t left = end - pty_now_ms();
    if (left <= 0) return ready();
    pty_pump(s, static_cast<int>(left < 20 ? left : 20));
    if (s.master < 0 || pty_check_exit(s)) {
      pty_pump(s, 0);
      if (ready()) return true;
      // After the exit, only files can still change: give them one last look.
      if (s.exited) return ready();
    }
  }
}

// Waits until the program has taken the terminal for key-by-key input (canonical
// mode and echo off, as a full-screen program sets them). Keys typed before that are
// still edited as lines by the terminal, so send keys only after this.
inline bool pty_wait_raw(PtySession& s, int timeout_ms) {
  return pty_wait_until(
      s,
      [&] {
        termios t{};
        return s.master >= 0 && tcgetattr(s.master, &t) == 0 && !(t.c_lflag & ICANON) &&
               !(t.c_lflag & ECHO);
      },
      timeout_ms);
}

// Waits until the output after mark holds text; then mark moves past it.
inline bool pty_wait_for(PtySession& s, std::string_view text, int timeout_ms) {
  size_t found = std::string::npos;
  bool ok = pty_wait_until(
      s,
      [&] {
        found = s.output.find(text, s.mark);
        return found != std::string::npos;
      },
      timeout_ms);
  if (ok) s.mark = found + text.size();
  return ok;
}

// Waits for the program to end (reading its output meanwhile). When it has not ended
// within timeout_ms it is killed and false is returned.
inline bool pty_wait_exit(PtySession& s, int timeout_ms) {
  if (s.pid <= 0) return s.exited;
  int64_t end = pty_now_ms() + timeout_ms;
  while (!pty_check_exit(s)) {
    if (pty_now_ms() >= end) {
      if (s.job_pid > 0 && s.job_pid != s.pid) kill(-s.job_pid, SIGKILL);
      kill(-s.pid, SIGKILL);
      kill(s.pid, SIGKILL);
      int status = 0;
      if (waitpid(s.pid, &status, 0) == s.pid) pty_record_status(s, status);
      pty_pump(s, 0);
      return false;
    }
    if (pty_pump(s, 20) == 0) usleep(2000);
  }
  pty_pump(s, 0);
  return true;
}

// Ends the session: a program still running is killed (it and the process group it
// leads, which only holds what it started), reaped, and the terminal closed.
inline void pty_stop(PtySession& s) {
  if (s.job_pid > 0 && s.job_pid != s.pid && !pty_check_exit(s)) {
    kill(-s.job_pid, SIGKILL);  // a job of its own: its group is not the leader's
    kill(s.job_pid, SIGKILL);
  }
  if (s.pid > 0 && !pty_check_exit(s)) {
    kill(-s.pid, SIGKILL);
    kill(s.pid, SIGKILL);
    int status = 0;
    if (waitpid(s.pid, &status, 0) == s.pid) pty_record_status(s, status);
  }
  if (s.master >= 0) {
    close(s.master);
    s.master = -1;
  }
}

inline PtySession::~PtySession() { pty_stop(*this); }

// Small file helpers for checking what a program left behind.
inline bool pty_read_file(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  bytes = all.str();
  return true;
}

inline std::string pty_file_text(const std::string& path) {
  std::string bytes;
  pty_read_file(path, bytes);
  return bytes;
}

// Waits (pumping the terminal) until the file holds text.
inline bool pty_wait_file_text(PtySession& s, const std::string& path, std::string_view text,
                               int timeout_ms) {
  return pty_wait_until(
      s, [&] { return pty_file_text(path).find(text) != std::string::npos; }, timeout_ms);
}
