// Test and benchmark helper: the caller's side of a transfer with dsz, over one
// of three kinds of line. The caller's lrzsz program runs on a line of its own
// (the slave of a second pseudo-terminal, as a pty pair joined by a relay is, or
// a socket), and the link carries bytes between it and dsz's line: a
// pseudo-terminal (QUILL_COM1=/dev/pts/N), a socket (fd:N) or a socket that
// speaks telnet (telnet:fd:N, IAC commands mixed in and 0xFF doubled). The link
// watches what crosses, as dsz does, and can play a caller who cancels, hangs
// up, or stops answering. Every wait is bounded.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "outside/dsz_watch.h"
#include "pc/host_process.h"
#include "pc/telnet_codec.h"

enum class LineKind { pty, socket, telnet, telnet_text };

inline const char* line_kind_name(LineKind kind) {
  switch (kind) {
    case LineKind::pty:
      return "pty";
    case LineKind::socket:
      return "socket";
    case LineKind::telnet:
      return "telnet";
    default:
      return "telnet_text";
  }
}

// A telnet client that refuses every option, binary too: a CR it sends goes
// as CR NUL, and a CR NUL that comes is a CR, as on a network terminal.
struct TextTelnetClient {
  int state = 0;  // 0 data, 1 after IAC, 2 after a verb, 3 subnegotiation, 4 IAC in it
  uint8_t verb = 0;
  bool after_cr = false;
  std::string decode(const uint8_t* in, size_t n, std::string& answers) {
    std::string data;
    for (size_t i = 0; i < n; ++i) {
      uint8_t c = in[i];
      switch (state) {
        case 0:
          if (c == TELNET_IAC) {
            state = 1;
          } else if (!(after_cr && c == 0)) {
            data += char(c);
          }
          after_cr = c == '\r';
          break;
        case 1:
          state = c == TELNET_IAC ? 0 : c >= TELNET_WILL ? 2 : c == TELNET_SB ? 3 : 0;
          if (c == TELNET_IAC) data += char(c), after_cr = false;
          verb = c;
          break;
        case 2:
          if (verb == TELNET_DO)
            answers += std::string{char(TELNET_IAC), char(TELNET_WONT), char(c)};
          if (verb == TELNET_WILL)
            answers += std::string{char(TELNET_IAC), char(TELNET_DONT), char(c)};
          state = 0;
          break;
        case 3:
          if (c == TELNET_IAC) state = 4;
          break;
        case 4:
          state = c == TELNET_SE ? 0 : 3;
          break;
      }
    }
    return data;
  }
  static std::string encode(const std::string& data) {
    std::string out;
    for (char c : data) {
      out += c;
      if (uint8_t(c) == TELNET_IAC) out += c;
      if (c == '\r') out += '\0';
    }
    return out;
  }
};

// What the caller does.
enum class CallerAct {
  transfers,         // the whole transfer
  cancels,           // mid-file: its program is gone and the cancel sequence comes
  hangs_up,          // mid-file: the line drops
  stops_answering,   // once the file is acknowledged, nothing more comes or goes
  hangs_up_unacked,  // the receiving caller has every byte, and the line drops
                     // just before its acknowledgement of the end would go
};

struct LinkSetup {
  std::vector<std::string> dsz_argv;  // dsz and its words
  std::string dsz_dir;
  std::string dsz_errors;  // dsz's standard error goes to this file
  std::vector<std::string> caller_argv;
  std::string caller_dir;
  LineKind kind = LineKind::pty;
  CallerAct act = CallerAct::transfers;
  WatchedProtocol protocol = WatchedProtocol::zmodem;
  bool caller_sends = false;
  size_t cut_after = 20000;  // bytes crossed (both ways) before a cancel or hang-up
  // The caller's program on a pseudo-terminal of its own (as with two
  // pseudo-terminals joined by a relay) rather than a socket. lrzsz there drops
  // its input after each answer it writes, racing the next block, and now and
  // then loses its last answer as it ends: transfers that fail on the caller's
  // side, which dsz must then judge failed.
  bool caller_on_pty = false;
  int timeout_ms = 60000;
};

struct LinkResult {
  int dsz_exit = -2;
  int caller_exit = -2;
  bool acknowledged = false;  // the link saw the receiver acknowledge the whole file
  int64_t dsz_ms = 0;         // how long dsz ran
  int64_t after_ack_ms = -1;  // from the acknowledgement crossing the link to dsz's end
};

inline int64_t link_now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A pseudo-terminal in raw 8-bit mode: master (ours, non-blocking) and slave.
inline bool link_pty(int& master, int& slave, std::string& slave_name) {
  master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
  slave_name = ptsname(master);
  slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) return false;
  termios t{};
  tcgetattr(slave, &t);
  cfmakeraw(&t);
  tcsetattr(slave, TCSANOW, &t);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  return true;
}

inline LinkResult run_link(const LinkSetup& setup) {
  LinkResult result;
  // dsz's line: door_end is ours, dsz_line what QUILL_COM1 names.
  int door_end = -1, dsz_line = -1;
  std::string com1;
  if (setup.kind == LineKind::pty) {
    std::string name;
    link_pty(door_end, dsz_line, name);
    com1 = name;  // dsz opens it by name; ours stays open as the door's does
  } else {
    int pair[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
    door_end = pair[0];
    dsz_line = pair[1];
    fcntl(door_end, F_SETFL, fcntl(door_end, F_GETFL) | O_NONBLOCK);
    com1 = std::string(setup.kind == LineKind::socket ? "" : "telnet:") + "fd:3";
  }
  // The door tells dsz how the caller answered its offers: this one refused
  // every option. (Of the binary client the door says nothing: dsz takes
  // the offers as accepted.)
  if (setup.kind == LineKind::telnet_text) setenv("QUILL_COM1_TELNET", "will: do:", 1);
  // The caller's line.
  int caller_end = -1, caller_line = -1;
  if (setup.caller_on_pty) {
    std::string name;
    link_pty(caller_end, caller_line, name);
  } else {
    int pair[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
    caller_end = pair[0];
    caller_line = pair[1];
    fcntl(caller_end, F_SETFL, fcntl(caller_end, F_GETFL) | O_NONBLOCK);
  }

  int errors = open(setup.dsz_errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  setenv("QUILL_COM1", com1.c_str(), 1);
  HostLaunch dsz_launch;
  dsz_launch.argv = setup.dsz_argv;
  dsz_launch.dir = setup.dsz_dir;
  dsz_launch.descriptors = {{2, errors}};
  if (setup.kind != LineKind::pty) dsz_launch.descriptors.push_back({3, dsz_line});
  HostLaunch caller_launch;
  caller_launch.argv = setup.caller_argv;
  caller_launch.search_path = true;
  caller_launch.dir = setup.caller_dir;
  caller_launch.descriptors = {{0, caller_line}, {1, caller_line}, {2, errors}};
  int64_t start = link_now_ms();
  HostProcess dsz, caller;
  int start_errno = 0;
  bool started = host_process_start(dsz_launch, dsz, start_errno) &&
                 host_process_start(caller_launch, caller, start_errno);
  unsetenv("QUILL_COM1");
  unsetenv("QUILL_COM1_TELNET");
  close(errors);
  if (setup.kind != LineKind::pty) close(dsz_line), dsz_line = -1;
  close(caller_line);
  if (!started) {
    host_process_end(dsz, 0);
    close(door_end);
    close(caller_end);
    if (dsz_line >= 0) close(dsz_line);
    return result;
  }

  TransferWatch watch = transfer_watch(setup.protocol, -1);
  TelnetCodec from_dsz;
  telnet_resume(from_dsz);
  TextTelnetClient text_client;
  std::string to_caller, to_door, replies;
  bool line_up = true;    // door_end is open
  bool door_eof = false;  // dsz's side of the line has closed
  bool caller_up = true;  // the caller's program is connected
  bool mute = false;      // the caller stops answering
  size_t crossed = 0;
  int64_t ack_at = -1;
  int64_t end = start + setup.timeout_ms;
  auto drop_line = [&] {
    if (door_end >= 0) close(door_end);
    door_end = -1;
    if (dsz_line >= 0) close(dsz_line);
    dsz_line = -1;
    line_up = false;
  };
  auto drop_caller = [&] {
    host_process_end(caller, 0);
    caller_up = false;
    to_caller.clear();
  };
  uint8_t buf[16384], data[16384];
  while (link_now_ms() < end) {
    host_process_wait(dsz, 0);
    host_process_wait(caller, 0);
    if (dsz.ended && result.dsz_ms == 0) result.dsz_ms = link_now_ms() - start;
    // A caller who has gone quiet or been cut off is not waited for.
    bool caller_done = caller.ended || !caller_up || mute;
    if (dsz.ended && (caller_done || link_now_ms() - start - result.dsz_ms > 3000)) break;
    pollfd fds[4] = {{line_up && !door_eof ? door_end : -1, POLLIN, 0},
                     {caller_up ? caller_end : -1, POLLIN, 0},
                     {dsz.ended ? -1 : dsz.ended_fd, POLLIN, 0},
                     {caller.ended ? -1 : caller.ended_fd, POLLIN, 0}};
    if (!to_door.empty() && line_up) fds[0].fd = door_end, fds[0].events |= POLLOUT;
    if (!to_caller.empty()) fds[1].events |= POLLOUT;
    poll(fds, 4, 100);
    if (line_up && !door_eof && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t n = read(door_end, buf, sizeof buf);
      if (n > 0) {
        crossed += size_t(n);
        size_t got = size_t(n);
        const uint8_t* in = buf;
        if (setup.kind == LineKind::telnet) {
          got = telnet_decode(from_dsz, buf, size_t(n), data, replies);
          in = data;
        }
        std::string text_data;
        if (setup.kind == LineKind::telnet_text) {
          std::string answers;
          text_data = text_client.decode(buf, size_t(n), answers);
          to_door += answers;
          in = reinterpret_cast<const uint8_t*>(text_data.data());
          got = text_data.size();
        }
        if (!mute) {
          if (setup.caller_sends)
            watch_receiver(watch, in, got);
          else
            watch_sender(watch, in, got);
          if (caller_up) to_caller.append(reinterpret_cast<const char*>(in), got);
        }
      } else if (n == 0 || errno != EAGAIN) {
        door_eof = true;
      }
    }
    if (caller_up && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t n = read(caller_end, buf, sizeof buf);
      if (n == 0 || (n < 0 && errno != EAGAIN)) caller_up = false;  // its program has gone
      if (n > 0 && !mute) {
        crossed += size_t(n);
        std::string out;
        for (ssize_t i = 0; i < n && line_up && !mute; ++i) {
          TransferWatch before = watch;
          if (setup.caller_sends)
            watch_sender(watch, buf + i, 1);
          else
            watch_receiver(watch, buf + i, 1);
          if (watch.complete && !before.complete) {
            if (setup.act == CallerAct::hangs_up_unacked) {
              watch = before;
              drop_caller();
              drop_line();
              break;
            }
          }
          out += char(buf[i]);
        }
        if (setup.kind == LineKind::telnet && !out.empty()) {
          // A telnet client: 0xFF doubled, and commands between the data.
          std::string coded(2 * out.size(), '\0');
          size_t m = telnet_encode(reinterpret_cast<const uint8_t*>(out.data()), out.size(),
                                   reinterpret_cast<uint8_t*>(coded.data()));
          coded.resize(m);
          to_door += "\xff\xf1";  // IAC NOP
          to_door += coded;
        } else if (setup.kind == LineKind::telnet_text && !out.empty()) {
          to_door += "\xff\xf1";
          to_door += TextTelnetClient::encode(out);
        } else {
          to_door += out;
        }
      }
    }
    if (watch.complete && ack_at < 0) {
      ack_at = link_now_ms();
      result.acknowledged = true;
      if (setup.act == CallerAct::stops_answering) {
        mute = true;
        to_caller.clear();
      }
    }
    if (caller_up && !to_caller.empty()) {
      ssize_t n = write(caller_end, to_caller.data(), to_caller.size());
      if (n > 0) to_caller.erase(0, size_t(n));
    }
    if (line_up && !to_door.empty()) {
      ssize_t n = setup.kind == LineKind::pty
                      ? write(door_end, to_door.data(), to_door.size())
                      : send(door_end, to_door.data(), to_door.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) to_door.erase(0, size_t(n));
    }
    bool cutting = setup.act == CallerAct::cancels || setup.act == CallerAct::hangs_up;
    if (cutting && caller_up && crossed >= setup.cut_after) {
      drop_caller();
      if (setup.act == CallerAct::hangs_up)
        drop_line();
      else
        to_door = std::string(10, '\x18') + std::string(10, '\b');
    }
  }
  host_process_end(dsz, 0);
  host_process_end(caller, 0);
  if (result.dsz_ms == 0) result.dsz_ms = link_now_ms() - start;
  result.dsz_exit = dsz.exit_code;
  result.caller_exit = caller.exit_code;
  if (ack_at >= 0) result.after_ack_ms = start + result.dsz_ms - ack_at;
  if (door_end >= 0) close(door_end);
  if (dsz_line >= 0) close(dsz_line);
  close(caller_end);
  return result;
}
