// dsz: one transfer with an lrzsz program relayed onto the caller's line.
#include "outside/dsz_transfer.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "outside/dsz_command.h"
#include "pc/dos.h"
#include "pc/serial_host.h"

namespace {

constexpr size_t RELAY_BUFFER = 16384;

int64_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool is_socket(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// Bytes waiting to go one way.
struct Pending {
  char data[RELAY_BUFFER];
  size_t size = 0;
  bool room() const { return size < RELAY_BUFFER; }
};

enum class Io { progress, nothing, closed };

Io read_into(int fd, bool socket, Pending& to) {
  ssize_t n = socket ? recv(fd, to.data + to.size, RELAY_BUFFER - to.size, MSG_DONTWAIT)
                     : read(fd, to.data + to.size, RELAY_BUFFER - to.size);
  if (n > 0) {
    to.size += size_t(n);
    return Io::progress;
  }
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return Io::nothing;
  return Io::closed;  // end of file, EIO (a pseudo-terminal's other side closed), a reset
}

Io write_from(int fd, bool socket, Pending& from) {
  if (from.size == 0) return Io::nothing;
  ssize_t n = socket ? send(fd, from.data, from.size, MSG_DONTWAIT | MSG_NOSIGNAL)
                     : write(fd, from.data, from.size);
  if (n > 0) {
    std::memmove(from.data, from.data + n, from.size - size_t(n));
    from.size -= size_t(n);
    return Io::progress;
  }
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return Io::nothing;
  return Io::closed;
}

int status_code(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 255;
}

// Waits at most ms for the program to end; false when it is still running.
bool wait_for_program(pid_t pid, int ms, int& status) {
  int64_t until = now_ms() + ms;
  for (;;) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return true;
    if (r < 0 && errno != EINTR) {
      status = 255 << 8;
      return true;
    }
    if (now_ms() >= until) return false;
    poll(nullptr, 0, 20);
  }
}

// Ends the program: politely, then by force; returns its status code.
int end_program(pid_t pid, int grace_ms) {
  kill(pid, SIGTERM);
  int status = 0;
  if (wait_for_program(pid, grace_ms, status)) return status_code(status);
  kill(pid, SIGKILL);
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status_code(status);
}

bool remove_tree(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return unlink(path.c_str()) == 0 || errno == ENOENT;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string child = path + "/" + name;
    struct stat st {};
    if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      remove_tree(child);
    else
      unlink(child.c_str());
  }
  closedir(dir);
  return rmdir(path.c_str()) == 0;
}

// The regular files a receiving program left in its directory.
std::vector<std::string> files_in(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return names;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (lstat((path + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(name);
  }
  closedir(dir);
  return names;
}

std::string parent_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

bool run_relayed(const std::vector<std::string>& argv, const std::string& dir, int line_fd,
                 const RelayLimits& limits, RelayResult& result, std::string& error) {
  result = RelayResult{};
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    error = std::string("socketpair: ") + std::strerror(errno);
    return false;
  }
  // The child reports a failed start through a pipe that closes on a good one.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    close(pair[0]);
    close(pair[1]);
    return false;
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    error = std::string("fork: ") + std::strerror(errno);
    close(pair[0]);
    close(pair[1]);
    close(report[0]);
    close(report[1]);
    return false;
  }
  if (pid == 0) {
    signal(SIGPIPE, SIG_DFL);
    dup2(pair[1], 0);
    dup2(pair[1], 1);
    int e = 0;
    if (!dir.empty() && chdir(dir.c_str()) != 0) e = errno;
    if (e == 0) {
      execvp(args[0], args.data());
      e = errno;
    }
    ssize_t ignored = write(report[1], &e, sizeof e);
    (void)ignored;
    _exit(127);
  }
  close(pair[1]);
  close(report[1]);
  int child_errno = 0;
  ssize_t got;
  do {
    got = read(report[0], &child_errno, sizeof child_errno);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  if (got == ssize_t(sizeof child_errno)) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    close(pair[0]);
    error = "cannot run " + argv[0] + ": " + std::strerror(child_errno);
    return false;
  }

  const int child_fd = pair[0];
  fcntl(child_fd, F_SETFL, fcntl(child_fd, F_GETFL) | O_NONBLOCK);
  const bool line_socket = is_socket(line_fd);
  Pending to_line;
  Pending to_child;
  bool child_open = true;
  bool exited = false;
  int exit_status = 0;
  const int64_t start = now_ms();
  bool talked = false;
  int64_t last_talk = start;
  int64_t last_progress = start;

  for (;;) {
    if (!exited) {
      int status = 0;
      pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        exited = true;
        exit_status = status_code(status);
        last_progress = now_ms();
      }
    }
    // Finished: the program has ended and all it said is on the line.
    if (exited && !child_open && to_line.size == 0) break;
    if (exited && now_ms() - last_progress > limits.drain_ms) break;

    pollfd fds[2];
    fds[0] = pollfd{line_fd, 0, 0};
    if (to_child.room() && !exited) fds[0].events |= POLLIN;
    if (to_line.size > 0) fds[0].events |= POLLOUT;
    fds[1] = pollfd{child_fd, 0, 0};
    if (child_open && to_line.room()) fds[1].events |= POLLIN;
    if (child_open && to_child.size > 0) fds[1].events |= POLLOUT;
    int n = poll(fds, 2, 50);
    if (n < 0 && errno != EINTR) {
      error = std::string("poll: ") + std::strerror(errno);
      break;
    }
    int64_t now = now_ms();
    bool hung_up = false;
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      Io io = read_into(child_fd, true, to_line);
      if (io == Io::progress) {
        talked = true;
        last_talk = now;
        last_progress = now;
      } else if (io == Io::closed) {
        child_open = false;
      }
    }
    if (fds[0].revents & POLLOUT) {
      size_t before = to_line.size;
      Io io = write_from(line_fd, line_socket, to_line);
      result.to_line += static_cast<long long>(before - to_line.size);
      if (io == Io::progress) last_progress = now;
      if (io == Io::closed) hung_up = true;
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      if (to_child.room()) {
        Io io = read_into(line_fd, line_socket, to_child);
        if (io == Io::closed) hung_up = true;
      } else if (!(fds[0].revents & POLLIN)) {
        hung_up = true;
      }
    }
    if (child_open && (fds[1].revents & POLLOUT)) {
      if (write_from(child_fd, true, to_child) == Io::closed) child_open = false;
    }
    if (hung_up) {
      result.line_lost = true;
      if (exited) break;  // nothing more can reach the caller
      // The caller's side may close the moment its program has the last
      // bytes, while ours is still saying goodbye: what came from the line
      // goes to the program, then it sees the line drop (end of input, a
      // broken pipe) and has the grace time to end by itself; its own exit
      // code then tells whether the transfer was good.
      if (child_open) write_from(child_fd, true, to_child);
      close(child_fd);
      int status = 0;
      if (wait_for_program(pid, limits.kill_grace_ms, status)) {
        result.ended_by_program = true;
        result.exit_code = status_code(status);
      } else {
        result.exit_code = end_program(pid, limits.kill_grace_ms);
        result.why = "the caller hung up";
      }
      return true;
    }
    if (!exited) {
      bool silent = talked ? now - last_talk > limits.silent_after_talk_ms
                           : now - start > limits.silent_before_talk_ms;
      if (silent) {
        result.exit_code = end_program(pid, limits.kill_grace_ms);
        result.why = talked ? argv[0] + " stopped talking" : argv[0] + " never started talking";
        close(child_fd);
        return true;
      }
    }
  }
  close(child_fd);
  if (!exited) {
    result.exit_code = end_program(pid, limits.kill_grace_ms);
    result.why = error.empty() ? "the relay failed" : error;
    return true;
  }
  result.ended_by_program = true;
  result.exit_code = exit_status;
  return true;
}

int run_dsz(const DszCommand& command, const RelayLimits& limits) {
  std::string variable = "QUILL_COM" + std::to_string(command.port);
  const char* value = std::getenv(variable.c_str());
  if (value == nullptr || *value == 0) {
    std::fprintf(stderr, "dsz: no line for port %d: %s is not set\n", command.port,
                 variable.c_str());
    return DSZ_NO_LINE;
  }
  std::string host_path;
  uint16_t dos_error = dos_host_path(command.file.c_str(), host_path);
  if (dos_error != DOS_OK) {
    std::fprintf(stderr, "dsz: cannot find %s (DOS error %u)\n", command.file.c_str(), dos_error);
    return DSZ_CANNOT_RUN;
  }
  struct stat st {};
  if (!command.receive && (stat(host_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))) {
    std::fprintf(stderr, "dsz: no file %s to send\n", command.file.c_str());
    return DSZ_CANNOT_RUN;
  }
  std::string work;
  if (command.receive) {
    // The program receives into a directory of its own; the file is put in
    // place only after a good transfer.
    std::string pattern = parent_of(host_path) + "/.dsz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      std::fprintf(stderr, "dsz: cannot receive into %s: %s\n", parent_of(host_path).c_str(),
                   std::strerror(errno));
      return DSZ_CANNOT_RUN;
    }
    work = pattern;
  }

  bool owned = false;
  std::string error;
  int line = serial_line_open(value, true, owned, error);
  if (line < 0) {
    std::fprintf(stderr, "dsz: cannot open the line of port %d (%s=%s): %s\n", command.port,
                 variable.c_str(), value, error.c_str());
    if (!work.empty()) remove_tree(work);
    return DSZ_NO_LINE;
  }
  int line_flags = owned ? -1 : fcntl(line, F_GETFL);

  RelayResult result;
  std::vector<std::string> argv = lrzsz_arguments(command, host_path, "received");
  bool started = run_relayed(argv, work, line, limits, result, error);

  if (owned)
    close(line);
  else if (line_flags >= 0)
    fcntl(line, F_SETFL, line_flags & ~O_NONBLOCK);

  int code = DSZ_GOOD;
  if (!started) {
    std::fprintf(stderr, "dsz: %s\n", error.c_str());
    code = DSZ_CANNOT_RUN;
  } else if (!result.ended_by_program) {
    std::fprintf(stderr, "dsz: %s failed: %s\n", command.protocol.c_str(), result.why.c_str());
    code = DSZ_FAILED;
  } else if (result.exit_code != 0) {
    std::fprintf(stderr, "dsz: %s failed (%s%s ended with code %d)\n", command.protocol.c_str(),
                 result.line_lost ? "the caller hung up, " : "", command.program.c_str(),
                 result.exit_code);
    code = DSZ_FAILED;
  } else if (!command.receive && result.to_line < static_cast<long long>(st.st_size)) {
    // The program ends well also when the caller's side declined the file.
    std::fprintf(stderr, "dsz: %s did not send %s (the caller skipped it)\n",
                 command.protocol.c_str(), command.file.c_str());
    code = DSZ_FAILED;
  } else if (command.receive) {
    std::vector<std::string> names = files_in(work);
    if (names.size() != 1) {
      std::fprintf(stderr, "dsz: %s received %zu files, expected one\n", command.protocol.c_str(),
                   names.size());
      code = DSZ_FAILED;
    } else if (rename((work + "/" + names[0]).c_str(), host_path.c_str()) != 0) {
      std::fprintf(stderr, "dsz: cannot store %s: %s\n", command.file.c_str(),
                   std::strerror(errno));
      code = DSZ_FAILED;
    }
  }
  if (!work.empty()) remove_tree(work);
  return code;
}
