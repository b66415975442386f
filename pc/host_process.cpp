// Host programs: fork and exec with a start report, a bounded wait on the
// program's process descriptor, and an end by pid.
#include "pc/host_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace {

// The monotonic clock keeps deadlines unaffected by changes to the system time.
int64_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// An exit with 3 gives 3; an end by SIGKILL (9) gives 137.
int code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);  // never reads as success
  return 255;
}

// The flag makes a second call harmless, so the saved handlers are put back once per start.
void give_back_interrupts(HostProcess& process) {
  if (!process.interrupts_saved) return;
  sigaction(SIGINT, &process.saved_int, nullptr);
  sigaction(SIGQUIT, &process.saved_quit, nullptr);
  process.interrupts_saved = false;
}

void finish(HostProcess& process, int status) {
  process.ended = true;
  process.exit_code = code_of(status);
  if (process.ended_fd >= 0) close(process.ended_fd);
  process.ended_fd = -1;
  give_back_interrupts(process);
}

// Reaps the program without blocking; true once it has ended.
bool reap(HostProcess& process) {
  // Once reaped, the pid may belong to another process, so it must not be waited for again.
  if (process.ended) return true;
  int status = 0;
  pid_t r = waitpid(process.pid, &status, WNOHANG);
  if (r == process.pid) {
    finish(process, status);
  } else if (r < 0 && errno != EINTR) {
    // 255 << 8 is the wait status of a normal exit with code 255, which code_of turns back into
    // 255.
    finish(process, 255 << 8);  // not ours to wait for any more
  }
  return process.ended;
}

}  // namespace

bool host_process_start(const HostLaunch& launch, HostProcess& process, int& start_errno) {
  process = HostProcess{};
  start_errno = 0;
  if (launch.argv.empty()) {
    start_errno = ENOENT;
    return false;
  }
  std::vector<char*> args;
  // The pointers borrow from launch.argv, and exec needs the closing null.
  for (const std::string& a : launch.argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The child reports a failed start through a pipe that closes on a good one.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    start_errno = errno;
    return false;
  }
  // Ignoring starts before the fork, so no interrupt can reach us between the two. Ignored signals
  // stay ignored across exec, so the child has to restore the saved handlers itself.
  if (launch.leave_interrupts_to_it) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &process.saved_int);
    sigaction(SIGQUIT, &ignore, &process.saved_quit);
    process.interrupts_saved = true;
  }
  pid_t pid = fork();
  if (pid == 0) {
    if (launch.leave_interrupts_to_it) {
      sigaction(SIGINT, &process.saved_int, nullptr);
      sigaction(SIGQUIT, &process.saved_quit, nullptr);
    }
    signal(SIGPIPE, SIG_DFL);
    // Handed-over descriptors go through spare numbers first, so that one
    // pair's target never overwrites another pair's source.
    std::vector<std::pair<int, int>> moves = launch.descriptors;
    for (auto& [to, from] : moves) {
      // Take {0,5} and {1,0}: copying 5 to 0 directly would destroy the source of the second pair.
      // Here 5 and 0 first move to free numbers from 64 up, and those spares close on exec.
      int spare = fcntl(from, F_DUPFD_CLOEXEC, 64);
      if (spare < 0) _exit(127);
      from = spare;
    }
    // dup2 clears close-on-exec on the target, so it survives into the program.
    for (const auto& [to, from] : moves)
      if (dup2(from, to) < 0) _exit(127);
    int e = 0;
    // The directory changes before exec, so a relative path in argv[0] is looked up from
    // launch.dir.
    if (!launch.dir.empty() && chdir(launch.dir.c_str()) != 0) e = errno;
    if (e == 0) {
      if (launch.search_path)
        execvp(args[0], args.data());
      else
        execv(args[0], args.data());
      e = errno;
    }
    ssize_t ignored = write(report[1], &e, sizeof e);
    (void)ignored;
    // _exit skips the exit handlers and buffered output copied from the parent.
    _exit(127);
  }
  // While our copy of the write end is open, the read below would never see the pipe close.
  close(report[1]);
  if (pid < 0) {
    start_errno = errno;
    close(report[0]);
    give_back_interrupts(process);
    return false;
  }
  process.pid = pid;
  int child_errno = 0;
  ssize_t got;
  do {
    got = read(report[0], &child_errno, sizeof child_errno);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  if (got == ssize_t(sizeof child_errno)) {
    // Reaps the failed child, and through finish also gives the interrupts back.
    host_process_wait(process, -1);
    start_errno = child_errno != 0 ? child_errno : EINVAL;
    return false;
  }
  process.ended_fd = int(syscall(SYS_pidfd_open, pid, 0));
  if (process.ended_fd >= 0) fcntl(process.ended_fd, F_SETFD, FD_CLOEXEC);
  return true;
}

bool host_process_wait(HostProcess& process, int max_ms) {
  if (process.pid <= 0) return true;
  if (max_ms < 0) {
    while (!process.ended) {
      int status = 0;
      pid_t r = waitpid(process.pid, &status, 0);
      if (r == process.pid)
        finish(process, status);
      else if (r < 0 && errno != EINTR)
        finish(process, 255 << 8);
    }
    return true;
  }
  // The deadline is fixed once, so an interrupted poll does not lengthen the wait. A max_ms of 0
  // checks once without blocking.
  int64_t until = now_ms() + max_ms;
  while (!reap(process)) {
    int64_t left = until - now_ms();
    if (left <= 0) return false;
    if (process.ended_fd >= 0) {
      pollfd p{process.ended_fd, POLLIN, 0};
      poll(&p, 1, int(left));
    } else {
      // Without a process descriptor it sleeps in short steps: 25 ms left becomes about 10, 10 and
      // 5.
      poll(nullptr, 0, int(left < 10 ? left : 10));
    }
  }
  return true;
}

int host_process_end(HostProcess& process, int grace_ms) {
  // The pid check matters: kill with -1 would signal every process we may signal.
  if (process.pid <= 0 || reap(process)) return process.exit_code;
  kill(process.pid, SIGTERM);
  // A negative grace_ms waits forever here and never reaches SIGKILL.
  if (!host_process_wait(process, grace_ms)) {
    kill(process.pid, SIGKILL);
    host_process_wait(process, -1);
  }
  return process.exit_code;
}
