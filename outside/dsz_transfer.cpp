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

// One relay between the program and the line: the program, what waits to go
// to it, and the moments the relay's bounds are measured from.
struct Relay {
  Relay(const RelaySetup& s, const RelayLimits& l, RelayResult& out, LineCoding& c, Pending& line)
      : setup(s), limits(l), result(out), coding(c), to_line(line) {}
  const RelaySetup& setup;
  const RelayLimits& limits;
  RelayResult& result;
  LineCoding& coding;
  Pending& to_line;
  std::string name;  // the program's, for the reasons given
  HostProcess process;
  int child_fd = -1;
  bool line_socket = false;
  Pending to_child;
  bool child_open = true;
  int64_t start = 0;
  bool talked = false;
  int64_t last_talk = 0;
  int64_t last_progress = 0;
  int64_t ack_at = -1;      // when the receiver had acknowledged the whole file
  int64_t goodbye_at = -1;  // when the session's goodbye had crossed both ways
  int64_t cancel_at = -1;   // when either side had cancelled
  char buffer[RELAY_BUFFER];
  std::string answer;
};

// How long the relay went on after the file was acknowledged, when it was.
void note_end(Relay& r, int64_t at) {
  if (r.ack_at >= 0) r.result.after_ack_ms = int(at - r.ack_at);
}

// Starts the program on a socket pair whose other end the relay keeps.
bool start_program(Relay& r, std::string& error) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    error = std::string("socketpair: ") + std::strerror(errno);
    return false;
  }
  HostLaunch launch;
  launch.argv = r.setup.argv;
  launch.search_path = true;
  launch.dir = r.setup.dir;
  launch.descriptors = {{0, pair[1]}, {1, pair[1]}};
  int start_errno = 0;
  bool started = host_process_start(launch, r.process, start_errno);
  close(pair[1]);
  if (!started) {
    close(pair[0]);
    error = "cannot run " + (r.setup.argv.empty() ? std::string("nothing") : r.setup.argv[0]) +
            ": " + std::strerror(start_errno);
    return false;
  }
  r.name = r.setup.argv[0];
  r.child_fd = pair[0];
  fcntl(r.child_fd, F_SETFL, fcntl(r.child_fd, F_GETFL) | O_NONBLOCK);
  r.line_socket = is_socket(r.setup.line_fd);
  r.start = now_ms();
  r.last_talk = r.start;
  r.last_progress = r.start;
  return true;
}

// A termination request to dsz ends the program first, so that nothing writes
// into its directory once that is removed. True when the relay is over.
bool ended_on_request(Relay& r) {
  if (stop_signal == 0) return false;
  r.result.exit_code = host_process_end(r.process, r.limits.kill_grace_ms);
  r.result.stopped = true;
  r.result.why = "stopped by " + signal_name(stop_signal);
  close(r.child_fd);
  note_end(r, now_ms());
  return true;
}

// What the watch saw: the file acknowledged, the session's goodbye.
void note_watch(Relay& r, int64_t now) {
  TransferWatch* watch = r.setup.watch;
  if (watch != nullptr && watch->complete && r.ack_at < 0) r.ack_at = now;
  if (watch != nullptr && watch->session_over && r.goodbye_at < 0) r.goodbye_at = now;
}

enum class Round { go_on, program_done, relay_over };

// The relay's bounds at the start of a round: the program has ended and all it
// said is out (or will not go out); a program that lingers after the file was
// acknowledged, or after a cancel, is ended (the relay is then over).
Round check_bounds(Relay& r, int64_t now) {
  const RelayLimits& limits = r.limits;
  if (!r.process.ended && host_process_wait(r.process, 0)) r.last_progress = now;
  note_watch(r, now);
  // Finished: the program has ended and all it said is on the line.
  if (r.process.ended && !r.child_open && r.to_line.size() == 0) return Round::program_done;
  if (r.process.ended && now - r.last_progress > limits.drain_ms) return Round::program_done;
  if (r.ack_at >= 0) {
    // The file is acknowledged: the program's goodbye is bounded, and so is
    // writing out what it said to a caller who may no longer read.
    bool late = now - r.ack_at > limits.after_ack_ms ||
                (r.goodbye_at >= 0 && now - r.goodbye_at > limits.after_goodbye_ms);
    if (late && r.process.ended) return Round::program_done;
    if (late) {
      // What it says from now on (the cancel of a program told to end)
      // would only disturb a caller who has the file.
      close(r.child_fd);
      r.result.exit_code = host_process_end(r.process, limits.after_ack_grace_ms);
      r.result.why = r.name + " lingered after the file was acknowledged";
      write_from(r.setup.line_fd, r.line_socket, r.to_line);
      note_end(r, now_ms());
      return Round::relay_over;
    }
  }
  TransferWatch* watch = r.setup.watch;
  if (watch != nullptr && watch->cancelled && r.ack_at < 0 && !r.process.ended) {
    if (r.cancel_at < 0) r.cancel_at = now;
    if (now - r.cancel_at > limits.after_cancel_ms) {
      r.result.exit_code = host_process_end(r.process, limits.kill_grace_ms);
      r.result.why = "the transfer was cancelled";
      write_from(r.setup.line_fd, r.line_socket, r.to_line);
      close(r.child_fd);
      return Round::relay_over;
    }
  }
  return Round::go_on;
}

// Waits (a short time at most) until the line or the program can take or give
// bytes, or the program ends. held: what the program says waits for the
// caller's answer to binary. False with error set when the wait fails.
bool wait_for_traffic(Relay& r, bool held, pollfd (&fds)[3], std::string& error) {
  fds[0] = pollfd{r.setup.line_fd, 0, 0};
  if (r.to_child.room() && !r.process.ended) fds[0].events |= POLLIN;
  if (r.to_line.size() > 0) fds[0].events |= POLLOUT;
  fds[1] = pollfd{r.child_fd, 0, 0};
  if (r.child_open && r.to_line.room() && !held) fds[1].events |= POLLIN;
  if (r.child_open && r.to_child.size() > 0) fds[1].events |= POLLOUT;
  if (held && fds[1].events == 0) fds[1].fd = -1;  // a hang-up there waits too
  fds[2] = pollfd{r.process.ended ? -1 : r.process.ended_fd, POLLIN, 0};
  int n = poll(fds, 3, 50);
  if (n < 0 && errno != EINTR) {
    error = std::string("poll: ") + std::strerror(errno);
    return false;
  }
  return true;
}

// What the program said, watched and coded for the line.
void carry_from_program(Relay& r, int64_t now) {
  ssize_t got = recv(r.child_fd, r.buffer, sizeof r.buffer, MSG_DONTWAIT);
  if (got > 0) {
    if (TransferWatch* watch = r.setup.watch) {
      const uint8_t* bytes = reinterpret_cast<const uint8_t*>(r.buffer);
      if (r.setup.program_sends)
        watch_sender(*watch, bytes, size_t(got));
      else
        watch_receiver(*watch, bytes, size_t(got));
    }
    encode_to_line(r.coding, r.buffer, size_t(got), r.to_line.data);
    r.talked = true;
    r.last_talk = now;
    r.last_progress = now;
  } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    r.child_open = false;
  }
}

// Writes what waits for the line; true when the line has gone.
bool carry_to_line(Relay& r, int64_t now) {
  size_t before = r.to_line.size();
  Io io = write_from(r.setup.line_fd, r.line_socket, r.to_line);
  r.result.to_line += static_cast<long long>(before - r.to_line.size());
  if (io == Io::progress) r.last_progress = now;
  return io == Io::closed;
}

// What came from the line, decoded (telnet's answers queued for the line) and
// watched; true when the line has gone (revents: what the wait saw on it).
bool carry_from_line(Relay& r, short revents) {
  if (!r.to_child.room()) return !(revents & POLLIN);
  const int line_fd = r.setup.line_fd;
  ssize_t got = r.line_socket ? recv(line_fd, r.buffer, sizeof r.buffer, MSG_DONTWAIT)
                              : read(line_fd, r.buffer, sizeof r.buffer);
  if (got > 0) {
    size_t before = r.to_child.size();
    r.answer.clear();
    decode_from_line(r.coding, r.buffer, size_t(got), r.to_child.data, r.answer);
    if (!r.answer.empty() && r.to_line.size() < MAX_QUEUED_FOR_ANSWERS) r.to_line.data += r.answer;
    TransferWatch* watch = r.setup.watch;
    if (watch != nullptr && r.to_child.size() > before) {
      const uint8_t* bytes = reinterpret_cast<const uint8_t*>(r.to_child.data.data() + before);
      if (r.setup.program_sends)
        watch_receiver(*watch, bytes, r.to_child.size() - before);
      else
        watch_sender(*watch, bytes, r.to_child.size() - before);
    }
    return false;
  }
  // End of file, EIO (a pseudo-terminal's other side closed), a reset.
  return got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// Writes what waits for the program.
void carry_to_program(Relay& r) {
  if (write_from(r.child_fd, true, r.to_child) == Io::closed) r.child_open = false;
}

// The caller hung up while the program runs. The caller's side may close the
// moment its program has the last bytes, while ours is still saying goodbye:
// what came from the line goes to the program, then it sees the line drop (end
// of input, a broken pipe) and has the grace time to end by itself.
void end_after_hang_up(Relay& r, int64_t now) {
  const RelayLimits& limits = r.limits;
  if (r.child_open) write_from(r.child_fd, true, r.to_child);
  close(r.child_fd);
  int grace = limits.kill_grace_ms;
  if (r.ack_at >= 0)
    grace = std::min(grace, std::max(0, limits.after_ack_ms - int(now - r.ack_at)));
  if (host_process_wait(r.process, grace)) {
    r.result.ended_by_program = true;
    r.result.exit_code = r.process.exit_code;
  } else {
    r.result.exit_code = host_process_end(
        r.process, r.ack_at >= 0 ? limits.after_ack_grace_ms : limits.kill_grace_ms);
    r.result.why = "the caller hung up";
  }
  note_end(r, now_ms());
}

// A program that stopped talking, or never started, before the file was
// acknowledged is ended. True when the relay is over.
bool ended_for_silence(Relay& r, int64_t now) {
  if (r.process.ended || r.ack_at >= 0) return false;
  const RelayLimits& limits = r.limits;
  bool silent = r.talked ? now - r.last_talk > limits.silent_after_talk_ms
                         : now - r.start > limits.silent_before_talk_ms;
  if (!silent) return false;
  r.result.exit_code = host_process_end(r.process, limits.kill_grace_ms);
  r.result.why = r.talked ? r.name + " stopped talking" : r.name + " never started talking";
  close(r.child_fd);
  return true;
}

// The relay's end once the program is done with (or the wait failed: error).
void end_relay(Relay& r, const std::string& error) {
  close(r.child_fd);
  note_end(r, now_ms());
  if (!r.process.ended) {
    r.result.exit_code = host_process_end(r.process, r.limits.kill_grace_ms);
    r.result.why = error.empty() ? "the relay failed" : error;
    return;
  }
  r.result.ended_by_program = true;
  r.result.exit_code = r.process.exit_code;
}

// Each round: a termination request, then the bounds; a wait for traffic; the
// bytes carried both ways and watched; then the caller's hang-up and the
// program's silence.
bool relay(const RelaySetup& setup, const RelayLimits& limits, RelayResult& result,
           std::string& error, LineCoding& coding, Pending& to_line) {
  Relay r{setup, limits, result, coding, to_line};
  if (!start_program(r, error)) return false;
  for (;;) {
    if (ended_on_request(r)) return true;
    int64_t now = now_ms();
    Round round = check_bounds(r, now);
    if (round == Round::program_done) break;
    if (round == Round::relay_over) return true;

    pollfd fds[3];
    const bool held = awaiting_binary_answer(coding) && now - r.start < limits.negotiate_ms;
    if (!wait_for_traffic(r, held, fds, error)) break;
    now = now_ms();
    bool hung_up = false;
    if (!held && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) carry_from_program(r, now);
    if ((fds[0].revents & POLLOUT) && carry_to_line(r, now)) hung_up = true;
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) && carry_from_line(r, fds[0].revents))
      hung_up = true;
    if (r.child_open && (fds[1].revents & POLLOUT)) carry_to_program(r);
    if (setup.watch != nullptr && setup.watch->complete && r.ack_at < 0) r.ack_at = now;
    if (hung_up) {
      result.line_lost = true;
      if (r.process.ended) break;  // nothing more can reach the caller
      end_after_hang_up(r, now);
      return true;
    }
    if (ended_for_silence(r, now)) return true;
  }
  end_relay(r, error);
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
