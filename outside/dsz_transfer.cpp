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

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/helpers.h"
#include "outside/dsz_command.h"
#include "pc/dos.h"
#include "pc/host_process.h"
#include "pc/serial_host.h"
#include "pc/telnet_codec.h"

namespace {

constexpr size_t RELAY_BUFFER = 16384;
// Telnet answers are queued only while less than this waits for the line: a
// caller who sends commands without reading cannot make the queue grow.
constexpr size_t MAX_QUEUED_FOR_ANSWERS = 4 * RELAY_BUFFER;

// The termination request that arrived (a signal number), 0 while none has.
volatile sig_atomic_t stop_signal = 0;

void note_stop_request(int signal_number) { stop_signal = signal_number; }

std::string signal_name(int signal_number) {
  switch (signal_number) {
    case SIGHUP:
      return "SIGHUP";
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    default:
      return "signal " + std::to_string(signal_number);
  }
}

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
  std::string data;
  size_t size() const { return data.size(); }
  bool room() const { return data.size() < RELAY_BUFFER; }
};

enum class Io { progress, nothing, closed };

Io write_from(int fd, bool socket, Pending& from) {
  if (from.data.empty()) return Io::nothing;
  ssize_t n = socket ? send(fd, from.data.data(), from.data.size(), MSG_DONTWAIT | MSG_NOSIGNAL)
                     : write(fd, from.data.data(), from.data.size());
  if (n > 0) {
    from.data.erase(0, size_t(n));
    return Io::progress;
  }
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return Io::nothing;
  return Io::closed;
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

// The regular files a receiving program left in its directory, in the folders
// it made there too (a sender may name its file with a path), as paths below it.
std::vector<std::string> files_in(const std::string& path, const std::string& below = "",
                                  int depth = 0) {
  std::vector<std::string> names;
  DIR* dir = opendir((below.empty() ? path : path + "/" + below).c_str());
  if (dir == nullptr) return names;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string relative = below.empty() ? name : below + "/" + name;
    struct stat st {};
    if (lstat((path + "/" + relative).c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      names.push_back(relative);
    } else if (S_ISDIR(st.st_mode) && depth < 16) {
      for (std::string& inner : files_in(path, relative, depth + 1))
        names.push_back(std::move(inner));
    }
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

// The line's coding: raw bytes, or telnet's (commands taken out of what comes
// in and answered, 0xFF doubled in what goes out, CR NUL for a CR while the
// caller does not take binary). The door negotiated the connection before;
// the codec takes up where it stands, and binary is asked for both ways.
struct LineCoding {
  bool telnet = false;
  TelnetCodec codec;
  bool given_us_binary = true;  // binary as the door left it, put back at the end
  bool given_him_binary = true;
};

void start_coding(LineCoding& coding, const RelaySetup& setup, std::string& to_line) {
  coding.telnet = setup.telnet;
  if (!coding.telnet) return;
  if (setup.telnet_state.empty() || !telnet_take_over(coding.codec, setup.telnet_state)) {
    telnet_resume(coding.codec);
    return;
  }
  coding.given_us_binary = telnet_us(coding.codec, TELNET_BINARY);
  coding.given_him_binary = telnet_him(coding.codec, TELNET_BINARY);
  telnet_ask_us(coding.codec, TELNET_BINARY, true, to_line);
  telnet_ask_him(coding.codec, TELNET_BINARY, true, to_line);
}

// Our request to send binary is unanswered: what the program says waits, as
// the caller's end reads it one way before its answer and the other after.
bool awaiting_binary_answer(const LineCoding& coding) {
  return coding.telnet && coding.codec.options[TELNET_BINARY].us == TelnetSide::want_yes;
}

// The options back as the door left them, so that its view of the connection
// holds again; written while the line takes them, for a short time at most.
void end_coding(LineCoding& coding, int line_fd, bool line_socket, std::string& to_line) {
  if (!coding.telnet) return;
  std::string back;
  telnet_ask_us(coding.codec, TELNET_BINARY, coding.given_us_binary, back);
  telnet_ask_him(coding.codec, TELNET_BINARY, coding.given_him_binary, back);
  if (back.empty() || !to_line.empty()) return;  // what is left unsent stays so
  to_line = back;
  int64_t end = now_ms() + 500;
  while (!to_line.empty() && now_ms() < end) {
    ssize_t n = line_socket
                    ? send(line_fd, to_line.data(), to_line.size(), MSG_DONTWAIT | MSG_NOSIGNAL)
                    : write(line_fd, to_line.data(), to_line.size());
    if (n > 0) {
      to_line.erase(0, size_t(n));
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return;
    pollfd p{line_fd, POLLOUT, 0};
    poll(&p, 1, 20);
  }
}

void decode_from_line(LineCoding& coding, const char* data, size_t size, std::string& to_program,
                      std::string& answer) {
  if (!coding.telnet) {
    to_program.append(data, size);
    return;
  }
  size_t at = to_program.size();
  to_program.resize(at + size);
  size_t n = telnet_decode(coding.codec, reinterpret_cast<const uint8_t*>(data), size,
                           reinterpret_cast<uint8_t*>(to_program.data() + at), answer);
  to_program.resize(at + n);
}

void encode_to_line(LineCoding& coding, const char* data, size_t size, std::string& to_line) {
  if (!coding.telnet) {
    to_line.append(data, size);
    return;
  }
  size_t at = to_line.size();
  to_line.resize(at + 2 * size);
  size_t n = telnet_encode_data(coding.codec, reinterpret_cast<const uint8_t*>(data), size,
                                reinterpret_cast<uint8_t*>(to_line.data() + at));
  to_line.resize(at + n);
}

}  // namespace

namespace {

bool relay(const RelaySetup& setup, const RelayLimits& limits, RelayResult& result,
           std::string& error, LineCoding& coding, Pending& to_line) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    error = std::string("socketpair: ") + std::strerror(errno);
    return false;
  }
  HostLaunch launch;
  launch.argv = setup.argv;
  launch.search_path = true;
  launch.dir = setup.dir;
  launch.descriptors = {{0, pair[1]}, {1, pair[1]}};
  HostProcess process;
  int start_errno = 0;
  bool started = host_process_start(launch, process, start_errno);
  close(pair[1]);
  if (!started) {
    close(pair[0]);
    error = "cannot run " + (setup.argv.empty() ? std::string("nothing") : setup.argv[0]) + ": " +
            std::strerror(start_errno);
    return false;
  }
  const std::string& name = setup.argv[0];
  const int line_fd = setup.line_fd;
  const int child_fd = pair[0];
  fcntl(child_fd, F_SETFL, fcntl(child_fd, F_GETFL) | O_NONBLOCK);
  const bool line_socket = is_socket(line_fd);
  TransferWatch* watch = setup.watch;
  Pending to_child;
  bool child_open = true;
  const int64_t start = now_ms();
  bool talked = false;
  int64_t last_talk = start;
  int64_t last_progress = start;
  int64_t ack_at = -1;
  int64_t goodbye_at = -1;
  int64_t cancel_at = -1;
  char buffer[RELAY_BUFFER];
  std::string answer;
  auto finish = [&](int64_t at) {
    if (ack_at >= 0) result.after_ack_ms = int(at - ack_at);
  };

  for (;;) {
    if (stop_signal != 0) {
      // dsz is asked to end: the program first, so that nothing writes into
      // its directory once that is removed.
      result.exit_code = host_process_end(process, limits.kill_grace_ms);
      result.stopped = true;
      result.why = "stopped by " + signal_name(stop_signal);
      close(child_fd);
      finish(now_ms());
      return true;
    }
    int64_t now = now_ms();
    if (!process.ended && host_process_wait(process, 0)) last_progress = now;
    if (watch != nullptr && watch->complete && ack_at < 0) ack_at = now;
    if (watch != nullptr && watch->session_over && goodbye_at < 0) goodbye_at = now;
    // Finished: the program has ended and all it said is on the line.
    if (process.ended && !child_open && to_line.size() == 0) break;
    if (process.ended && now - last_progress > limits.drain_ms) break;
    if (ack_at >= 0) {
      // The file is acknowledged: the program's goodbye is bounded, and so is
      // writing out what it said to a caller who may no longer read.
      bool late = now - ack_at > limits.after_ack_ms ||
                  (goodbye_at >= 0 && now - goodbye_at > limits.after_goodbye_ms);
      if (late && process.ended) break;
      if (late) {
        // What it says from now on (the cancel of a program told to end)
        // would only disturb a caller who has the file.
        close(child_fd);
        result.exit_code = host_process_end(process, limits.after_ack_grace_ms);
        result.why = name + " lingered after the file was acknowledged";
        write_from(line_fd, line_socket, to_line);
        finish(now_ms());
        return true;
      }
    }
    if (watch != nullptr && watch->cancelled && ack_at < 0 && !process.ended) {
      if (cancel_at < 0) cancel_at = now;
      if (now - cancel_at > limits.after_cancel_ms) {
        result.exit_code = host_process_end(process, limits.kill_grace_ms);
        result.why = "the transfer was cancelled";
        write_from(line_fd, line_socket, to_line);
        close(child_fd);
        return true;
      }
    }

    pollfd fds[3];
    fds[0] = pollfd{line_fd, 0, 0};
    if (to_child.room() && !process.ended) fds[0].events |= POLLIN;
    if (to_line.size() > 0) fds[0].events |= POLLOUT;
    fds[1] = pollfd{child_fd, 0, 0};
    bool held = awaiting_binary_answer(coding) && now - start < limits.negotiate_ms;
    if (child_open && to_line.room() && !held) fds[1].events |= POLLIN;
    if (child_open && to_child.size() > 0) fds[1].events |= POLLOUT;
    if (held && fds[1].events == 0) fds[1].fd = -1;  // a hang-up there waits too
    fds[2] = pollfd{process.ended ? -1 : process.ended_fd, POLLIN, 0};
    int n = poll(fds, 3, 50);
    if (n < 0 && errno != EINTR) {
      error = std::string("poll: ") + std::strerror(errno);
      break;
    }
    now = now_ms();
    bool hung_up = false;
    if (!held && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t got = recv(child_fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got > 0) {
        if (watch != nullptr) {
          const uint8_t* bytes = reinterpret_cast<const uint8_t*>(buffer);
          if (setup.program_sends)
            watch_sender(*watch, bytes, size_t(got));
          else
            watch_receiver(*watch, bytes, size_t(got));
        }
        encode_to_line(coding, buffer, size_t(got), to_line.data);
        talked = true;
        last_talk = now;
        last_progress = now;
      } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        child_open = false;
      }
    }
    if (fds[0].revents & POLLOUT) {
      size_t before = to_line.size();
      Io io = write_from(line_fd, line_socket, to_line);
      result.to_line += static_cast<long long>(before - to_line.size());
      if (io == Io::progress) last_progress = now;
      if (io == Io::closed) hung_up = true;
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      if (to_child.room()) {
        ssize_t got = line_socket ? recv(line_fd, buffer, sizeof buffer, MSG_DONTWAIT)
                                  : read(line_fd, buffer, sizeof buffer);
        if (got > 0) {
          size_t before = to_child.size();
          answer.clear();
          decode_from_line(coding, buffer, size_t(got), to_child.data, answer);
          if (!answer.empty() && to_line.size() < MAX_QUEUED_FOR_ANSWERS) to_line.data += answer;
          if (watch != nullptr && to_child.size() > before) {
            const uint8_t* bytes = reinterpret_cast<const uint8_t*>(to_child.data.data() + before);
            if (setup.program_sends)
              watch_receiver(*watch, bytes, to_child.size() - before);
            else
              watch_sender(*watch, bytes, to_child.size() - before);
          }
        } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
          hung_up = true;  // end of file, EIO (a pseudo-terminal's other side closed), a reset
        }
      } else if (!(fds[0].revents & POLLIN)) {
        hung_up = true;
      }
    }
    if (child_open && (fds[1].revents & POLLOUT)) {
      if (write_from(child_fd, true, to_child) == Io::closed) child_open = false;
    }
    if (watch != nullptr && watch->complete && ack_at < 0) ack_at = now;
    if (hung_up) {
      result.line_lost = true;
      if (process.ended) break;  // nothing more can reach the caller
      // The caller's side may close the moment its program has the last
      // bytes, while ours is still saying goodbye: what came from the line
      // goes to the program, then it sees the line drop (end of input, a
      // broken pipe) and has the grace time to end by itself.
      if (child_open) write_from(child_fd, true, to_child);
      close(child_fd);
      int grace = limits.kill_grace_ms;
      if (ack_at >= 0)
        grace = std::min(grace, std::max(0, limits.after_ack_ms - int(now - ack_at)));
      if (host_process_wait(process, grace)) {
        result.ended_by_program = true;
        result.exit_code = process.exit_code;
      } else {
        result.exit_code = host_process_end(
            process, ack_at >= 0 ? limits.after_ack_grace_ms : limits.kill_grace_ms);
        result.why = "the caller hung up";
      }
      finish(now_ms());
      return true;
    }
    if (!process.ended && ack_at < 0) {
      bool silent = talked ? now - last_talk > limits.silent_after_talk_ms
                           : now - start > limits.silent_before_talk_ms;
      if (silent) {
        result.exit_code = host_process_end(process, limits.kill_grace_ms);
        result.why = talked ? name + " stopped talking" : name + " never started talking";
        close(child_fd);
        return true;
      }
    }
  }
  close(child_fd);
  finish(now_ms());
  if (!process.ended) {
    result.exit_code = host_process_end(process, limits.kill_grace_ms);
    result.why = error.empty() ? "the relay failed" : error;
    return true;
  }
  result.ended_by_program = true;
  result.exit_code = process.exit_code;
  return true;
}

}  // namespace

bool run_relayed(const RelaySetup& setup, const RelayLimits& limits, RelayResult& result,
                 std::string& error) {
  result = RelayResult{};
  LineCoding coding;
  Pending to_line;
  start_coding(coding, setup, to_line.data);
  bool started = relay(setup, limits, result, error, coding, to_line);
  if (started && !result.line_lost && !result.stopped)
    end_coding(coding, setup.line_fd, is_socket(setup.line_fd), to_line.data);
  return started;
}

void dsz_catch_stop_requests() {
  struct sigaction action {};
  action.sa_handler = note_stop_request;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a wait in progress returns at once
  for (int s : {SIGHUP, SIGTERM, SIGINT}) {
    struct sigaction old {};
    if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(s, &action, nullptr);
  }
}

namespace {

// When a termination request has come: removes the receiving directory (work,
// when there is one), says so, and ends dsz by the signal, as it would have
// ended without the cleanup. Returns when none has come.
void stop_if_asked(const DszCommand& command, const std::string& work, long long acknowledged) {
  const int signal_number = stop_signal;
  if (signal_number == 0) return;
  if (!work.empty()) remove_tree(work);
  std::fprintf(stderr, "dsz: %s failed: stopped by %s (%lld bytes acknowledged)\n",
               command.protocol.c_str(), signal_name(signal_number).c_str(), acknowledged);
  signal(signal_number, SIG_DFL);
  raise(signal_number);
  _exit(128 + signal_number);  // should the signal not end the program
}

}  // namespace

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
    std::string pattern =
        parent_of(host_path) + "/" + std::string(TRANSFER_DIRECTORY_PREFIX) + "XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      std::fprintf(stderr, "dsz: cannot receive into %s: %s\n", parent_of(host_path).c_str(),
                   std::strerror(errno));
      return DSZ_CANNOT_RUN;
    }
    work = pattern;
  }

  // A line that speaks telnet carries the transfer in telnet's coding.
  bool telnet = false;
  bool owned = false;
  std::string error;
  int line = serial_line_open(value, true, owned, error, &telnet);
  if (line < 0) {
    std::fprintf(stderr, "dsz: cannot open the line of port %d (%s=%s): %s\n", command.port,
                 variable.c_str(), value, error.c_str());
    if (!work.empty()) remove_tree(work);
    return DSZ_NO_LINE;
  }
  int line_flags = owned ? -1 : fcntl(line, F_GETFL);
  stop_if_asked(command, work, 0);

  WatchedProtocol protocol = command.program[1] == 'z'   ? WatchedProtocol::zmodem
                             : command.program[1] == 'b' ? WatchedProtocol::ymodem
                                                         : WatchedProtocol::xmodem;
  TransferWatch watch =
      transfer_watch(protocol, command.receive ? -1 : static_cast<long long>(st.st_size));
  RelaySetup setup;
  setup.argv = lrzsz_arguments(command, host_path, "received");
  setup.dir = work;
  setup.line_fd = line;
  setup.telnet = telnet;
  if (const char* state = std::getenv((variable + "_TELNET").c_str())) setup.telnet_state = state;
  setup.watch = &watch;
  setup.program_sends = !command.receive;
  RelayResult result;
  bool started = run_relayed(setup, limits, result, error);

  if (owned)
    close(line);
  else if (line_flags >= 0)
    fcntl(line, F_SETFL, line_flags & ~O_NONBLOCK);
  stop_if_asked(command, work, watch.acknowledged);

  // Good exactly when the receiver acknowledged the whole file, whatever became
  // of the session's goodbye; the program's exit code only explains a failure.
  const char* what = command.protocol.c_str();
  int code = DSZ_GOOD;
  if (!started) {
    std::fprintf(stderr, "dsz: %s\n", error.c_str());
    code = DSZ_CANNOT_RUN;
  } else if (!watch.complete) {
    code = DSZ_FAILED;
    std::string why;
    if (watch.skipped)
      why = "the caller skipped " + command.file;
    else if (watch.cancelled)
      why = "the transfer was cancelled";
    else if (!watch.failure.empty())
      why = watch.failure;
    else if (result.line_lost)
      why = "the caller hung up";
    else if (!result.ended_by_program)
      why = result.why;
    else if (result.exit_code != 0)
      why = command.program + " ended with code " + std::to_string(result.exit_code);
    else
      why = "the receiver did not acknowledge the whole file";
    std::fprintf(stderr, "dsz: %s failed: %s (%lld bytes acknowledged)\n", what, why.c_str(),
                 watch.acknowledged);
  } else if (command.receive) {
    std::vector<std::string> names = files_in(work);
    struct stat got {};
    if (names.size() != 1) {
      std::fprintf(stderr, "dsz: %s received %zu files, expected one\n", what, names.size());
      code = DSZ_FAILED;
    } else if (stat((work + "/" + names[0]).c_str(), &got) != 0 ||
               static_cast<long long>(got.st_size) != watch.file_size) {
      std::fprintf(stderr, "dsz: %s: the received file holds %lld bytes, the sender's %lld\n", what,
                   static_cast<long long>(got.st_size), watch.file_size);
      code = DSZ_FAILED;
    } else if (rename((work + "/" + names[0]).c_str(), host_path.c_str()) != 0) {
      std::fprintf(stderr, "dsz: cannot store %s: %s\n", command.file.c_str(),
                   std::strerror(errno));
      code = DSZ_FAILED;
    }
  }
  stop_if_asked(command, work, watch.acknowledged);
  if (!work.empty()) remove_tree(work);
  return code;
}
