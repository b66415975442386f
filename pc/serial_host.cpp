// The host side of the emulated serial lines (see serial_host.h). A received
// byte is announced to the model when the descriptor has one, and read from it
// only when the program reads the data register: nothing is read ahead, so a
// child program that takes the line gets every byte the door did not read.
#include "pc/serial_host.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "pc/serial_line.h"
#include "pc/telnet_line.h"
#include "pc/uart.h"

namespace {

// Bytes handed to the line wait at most this many delivery points before they
// are written out; the program's idle waits write them out at once.
constexpr int OUT_DUE_POLLS = 1024;

int64_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool parse_number(const std::string& text, int& number) {
  if (text.empty()) return false;
  long n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
    if (n > 1000000) return false;
  }
  number = int(n);
  return true;
}

void make_raw(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return;
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  tcsetattr(fd, TCSANOW, &t);
}

bool is_socket(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// Seconds of silence on a TCP line before the host starts asking whether the
// caller is still there; QUILL_LINE_KEEPALIVE sets it (1 to 32767,
// the most the host takes).
constexpr int LINE_KEEPALIVE_DEFAULT_S = 60;
constexpr int LINE_KEEPALIVE_PROBES = 6;

int line_keepalive_seconds() {
  const char* value = std::getenv("QUILL_LINE_KEEPALIVE");
  int seconds = 0;
  if (value == nullptr || !parse_number(value, seconds) || seconds < 1 || seconds > 32767)
    return LINE_KEEPALIVE_DEFAULT_S;
  return seconds;
}

// A caller whose connection vanished without a word (a dropped mobile or NAT
// connection) sends nothing, and a door waiting on the line would wait for
// ever. On a TCP line the host probes after a silence and gives up unanswered
// output after about as long: the socket then reports an error, which the line
// takes as a hang-up. Other sockets (a local pair) never vanish so; a failure
// to set an option leaves the line as it was.
void watch_for_vanished_peer(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return;
  if (address.ss_family != AF_INET && address.ss_family != AF_INET6) return;
  int seconds = line_keepalive_seconds();
  int on = 1;
  int interval = seconds / LINE_KEEPALIVE_PROBES > 1 ? seconds / LINE_KEEPALIVE_PROBES : 1;
  int probes = LINE_KEEPALIVE_PROBES;
  unsigned user_timeout_ms = unsigned(seconds) * 2000u;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof seconds);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
  setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout_ms, sizeof user_timeout_ms);
}

// Writes from out without blocking; false when the descriptor took nothing.
bool write_some(HostLine& line) {
  if (line.out_count == 0) return true;
  if (line.fd < 0 || line.hung_up) {
    line.out_count = 0;
    return true;
  }
  ssize_t n;
  if (line.socket)
    n = send(line.fd, line.out, size_t(line.out_count), MSG_DONTWAIT | MSG_NOSIGNAL);
  else
    n = write(line.fd, line.out, size_t(line.out_count));
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return false;
    host_line_hang_up(line);
    return true;
  }
  if (n == 0) return false;
  if (n < line.out_count) std::memmove(line.out, line.out + n, size_t(line.out_count - n));
  line.out_count -= int(n);
  line.out_polls = 0;
  if (line.uart) uart_line_wrote(*line.uart);
  return true;
}

void set_nonblocking(HostLine& line, bool on) {
  if (line.fd < 0 || line.socket || line.original_flags < 0) return;
  int flags = on ? (line.original_flags | O_NONBLOCK) : line.original_flags;
  fcntl(line.fd, F_SETFL, flags);
}

// The descriptor a parsed name stands for, as found (modes untouched).
int open_name(const SerialLineName& name, bool& owned, std::string& error) {
  owned = false;
  if (name.kind != SerialLineKind::path) {
    if (fcntl(name.fd, F_GETFL) < 0) {
      error = "descriptor " + std::to_string(name.fd) + " is not open";
      return -1;
    }
    if (is_socket(name.fd)) watch_for_vanished_peer(name.fd);
    return name.fd;
  }
  int fd = open(name.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = name.path + ": " + std::strerror(errno);
    return -1;
  }
  owned = true;
  // Opened without waiting for carrier; used blocking unless asked otherwise.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// ---- the plain host line: a device, a pseudo-terminal or a raw socket ----

struct PlainLine {
  HostLine host;
  // Where the descriptor cannot say how much it holds, one byte is read ahead.
  bool have_pending = false;
  uint8_t pending = 0;
};
// COM1's and COM2's, made when a line is first attached: a run without one
// never touches their buffers.
PlainLine& plain_line(int com) {
  static PlainLine lines[2];
  return lines[com == 2 ? 1 : 0];
}

// True when the descriptor holds a byte. A thorough look also notices the end
// of the connection; a quick one (after a write) only asks for the count.
bool has_input(PlainLine& line, bool thorough) {
  HostLine& host = line.host;
  if (line.have_pending) return true;
  int available = 0;
  bool counted = ioctl(host.fd, FIONREAD, &available) == 0;
  if (counted && available > 0) return true;
  if (!thorough) return false;
  pollfd p{host.fd, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0) return false;
  if (counted && (p.revents & POLLIN) && ioctl(host.fd, FIONREAD, &available) == 0 && available > 0)
    return true;
  if (!counted && (p.revents & POLLIN)) {
    // A descriptor without a count: the byte is read now and kept.
    ssize_t n = read(host.fd, &line.pending, 1);
    if (n == 1) {
      line.have_pending = true;
      return true;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return false;
  }
  // Readable without a byte (end of file), a pseudo-terminal's other side
  // closed, an error: the caller is gone.
  host_line_hang_up(host);
  return false;
}

size_t plain_send(void* self, const uint8_t* bytes, size_t count) {
  return host_line_queue(static_cast<PlainLine*>(self)->host, bytes, count);
}

size_t plain_room(void* self) {
  HostLine& host = static_cast<PlainLine*>(self)->host;
  if (host.fd < 0 || host.hung_up) return SERIAL_HOST_OUT_SIZE;
  return host_line_room(host);
}

void plain_set_modem_control(void* self, bool dtr, bool rts) {
  HostLine& host = static_cast<PlainLine*>(self)->host;
  if (host.fd < 0 || !host.modem_lines) return;
  if (!dtr) host_line_flush(host, 1000);
  int set = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
  int clear = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
  if (set) ioctl(host.fd, TIOCMBIS, &set);
  if (clear) ioctl(host.fd, TIOCMBIC, &clear);
}

void plain_deliver(void* self) { host_line_service_output(static_cast<PlainLine*>(self)->host); }

void plain_look(void* self, Uart& uart, bool thorough) {
  PlainLine& line = *static_cast<PlainLine*>(self);
  HostLine& host = line.host;
  if (host.fd < 0 || host.hung_up || host.suspended) return;
  if (thorough) host_line_check_carrier(host);
  if (has_input(line, thorough)) uart_line_data_ready(uart);
}

uint8_t plain_take(void* self) {
  PlainLine& line = *static_cast<PlainLine*>(self);
  HostLine& host = line.host;
  if (line.have_pending) {
    line.have_pending = false;
    return line.pending;
  }
  if (host.fd < 0 || host.hung_up) return 0;
  uint8_t byte = 0;
  ssize_t n = host.socket ? recv(host.fd, &byte, 1, MSG_DONTWAIT) : read(host.fd, &byte, 1);
  if (n == 1) return byte;
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
  host_line_hang_up(host);
  return 0;
}

int plain_wait_fds(void* self, bool want_input, pollfd* fds, int room) {
  PlainLine& line = *static_cast<PlainLine*>(self);
  return host_line_wait_fds(line.host, want_input && !line.have_pending, fds, room);
}

void plain_suspend(void* self, bool child_running) {
  host_line_suspend(static_cast<PlainLine*>(self)->host, child_running);
}

void plain_release(void* self) {
  PlainLine& line = *static_cast<PlainLine*>(self);
  host_line_release(line.host);
  line = PlainLine{};
}

const SerialLineOps PLAIN_LINE_OPS = {plain_send,     plain_room,    plain_set_modem_control,
                                      plain_deliver,  plain_look,    plain_take,
                                      plain_wait_fds, plain_suspend, plain_release};

}  // namespace

bool serial_line_parse(const std::string& value, SerialLineName& name, std::string& error) {
  name = SerialLineName{};
  if (value.empty()) {
    error = "no device named";
    return false;
  }
  const std::string telnet = "telnet:";
  bool is_telnet = value.compare(0, telnet.size(), telnet) == 0;
  std::string rest = is_telnet ? value.substr(telnet.size()) : value;
  if (rest.compare(0, 3, "fd:") == 0) {
    if (!parse_number(rest.substr(3), name.fd)) {
      error = "\"" + value + "\" is not " + (is_telnet ? "telnet:" : "") +
              "fd: followed by a descriptor number";
      return false;
    }
    name.kind = is_telnet ? SerialLineKind::telnet_fd : SerialLineKind::fd;
    return true;
  }
  if (is_telnet) {
    error = "\"" + value + "\" is not telnet:fd: followed by a descriptor number";
    return false;
  }
  name.path = value;
  return true;
}

int serial_line_open(const std::string& value, bool nonblocking, bool& owned, std::string& error,
                     bool* telnet) {
  owned = false;
  SerialLineName name;
  if (!serial_line_parse(value, name, error)) return -1;
  int fd = open_name(name, owned, error);
  if (fd < 0) return -1;
  if (telnet) *telnet = name.kind == SerialLineKind::telnet_fd;
  if (isatty(fd)) make_raw(fd);
  if (nonblocking && !is_socket(fd)) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

void serial_host_attach(Uart& uart, int com, bool& dtr, bool& rts) {
  dtr = true;
  rts = true;
  const char* value = std::getenv(com == 2 ? "QUILL_COM2" : "QUILL_COM1");
  if (value == nullptr || *value == 0) return;
  SerialLineName name;
  std::string error;
  if (!serial_line_parse(value, name, error)) return;
  bool owned = false;
  int fd = open_name(name, owned, error);
  if (fd < 0) return;
  if (name.kind == SerialLineKind::telnet_fd) {
    telnet_line_attach(uart, com, fd);
    return;
  }
  PlainLine& line = plain_line(com);
  line = PlainLine{};
  line.host.uart = &uart;
  host_line_take(line.host, fd, owned);
  uart.line = SerialLine{&PLAIN_LINE_OPS, &line};
  if (line.host.modem_lines) {
    int lines = 0;
    if (ioctl(fd, TIOCMGET, &lines) == 0) {
      dtr = (lines & TIOCM_DTR) != 0;
      rts = (lines & TIOCM_RTS) != 0;
    }
  }
}

void host_line_take(HostLine& line, int fd, bool owned) {
  line.fd = fd;
  line.owned = owned;
  line.original_flags = fcntl(fd, F_GETFL);
  line.is_tty = isatty(fd);
  line.termios_saved = line.is_tty && tcgetattr(fd, &line.saved) == 0;
  if (line.is_tty) make_raw(fd);
  line.socket = is_socket(fd);
  int lines = 0;
  line.modem_lines = line.is_tty && ioctl(fd, TIOCMGET, &lines) == 0;
  line.out_limit = line.modem_lines ? SERIAL_DEVICE_OUT_SIZE : SERIAL_HOST_OUT_SIZE;
  set_nonblocking(line, true);
  line.carrier = line.modem_lines ? (lines & TIOCM_CAR) != 0 : true;
  uart_line_modem(*line.uart, true, line.carrier);
}

size_t host_line_room(HostLine& line) {
  if (line.out_count >= line.out_limit && !line.suspended) write_some(line);
  return size_t(line.out_limit - line.out_count);
}

size_t host_line_queue(HostLine& line, const uint8_t* bytes, size_t count) {
  if (line.fd < 0 || line.hung_up) return count;
  if (line.out_count == 0) line.out_polls = 0;
  if (count == 1 && line.out_count < line.out_limit) {
    // What the transmitter hands over, byte by byte.
    line.out[line.out_count++] = *bytes;
  } else {
    if (line.out_count >= line.out_limit && !line.suspended) write_some(line);
    size_t room = size_t(line.out_limit - line.out_count);
    if (count > room) count = room;
    std::memcpy(line.out + line.out_count, bytes, count);
    line.out_count += int(count);
  }
  if (line.out_count == line.out_limit && !line.suspended) write_some(line);
  return count;
}

void host_line_flush(HostLine& line, int max_ms) {
  write_some(line);
  if (max_ms <= 0) return;
  int64_t end = now_ms() + max_ms;
  while (line.out_count > 0 && line.fd >= 0 && !line.hung_up) {
    int64_t left = end - now_ms();
    if (left <= 0) break;
    pollfd p{line.fd, POLLOUT, 0};
    int wait = left > 50 ? 50 : int(left);
    if (poll(&p, 1, wait) < 0 && errno != EINTR) break;
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
      host_line_hang_up(line);
      break;
    }
    write_some(line);
  }
}

void host_line_hang_up(HostLine& line) {
  if (line.hung_up) return;
  line.hung_up = true;
  line.out_count = 0;
  line.carrier = false;
  if (line.uart) uart_line_modem(*line.uart, false, false);
}

void host_line_service_output(HostLine& line) {
  if (line.out_count == 0 || line.suspended) return;
  if (line.out_count >= line.out_limit || ++line.out_polls >= OUT_DUE_POLLS) write_some(line);
}

void host_line_check_carrier(HostLine& line) {
  if (!line.modem_lines || line.fd < 0 || line.hung_up) return;
  int lines = 0;
  if (ioctl(line.fd, TIOCMGET, &lines) != 0) return;
  bool carrier = (lines & TIOCM_CAR) != 0;
  if (carrier == line.carrier) return;
  line.carrier = carrier;
  uart_line_modem(*line.uart, true, carrier);
}

int host_line_wait_fds(HostLine& line, bool want_input, pollfd* fds, int room) {
  if (room <= 0 || line.fd < 0 || line.hung_up || line.suspended) return 0;
  write_some(line);
  short events = 0;
  if (want_input) events |= POLLIN;
  if (line.out_count > 0) events |= POLLOUT;
  if (events == 0) return 0;
  fds[0].fd = line.fd;
  fds[0].events = events;
  fds[0].revents = 0;
  return 1;
}

void host_line_suspend(HostLine& line, bool child_running) {
  if (line.fd < 0) return;
  if (child_running) {
    if (line.suspended) return;
    host_line_flush(line, 2000);
    line.out_count = 0;
    // The child may change the terminal's modes; the door's come back after it.
    if (line.is_tty) tcgetattr(line.fd, &line.before_child);
    set_nonblocking(line, false);
    line.suspended = true;
  } else {
    if (!line.suspended) return;
    line.suspended = false;
    set_nonblocking(line, true);
    if (line.is_tty) tcsetattr(line.fd, TCSANOW, &line.before_child);
    if (line.uart) line.uart->look_next = true;  // look at the line at once
  }
}

void host_line_release(HostLine& line) {
  if (line.fd < 0) return;
  if (!line.suspended) host_line_flush(line, 2000);
  if (line.termios_saved) tcsetattr(line.fd, TCSANOW, &line.saved);
  if (line.original_flags >= 0 && !line.socket) fcntl(line.fd, F_SETFL, line.original_flags);
  if (line.owned) close(line.fd);
  line.fd = -1;
  line.out_count = 0;
}
