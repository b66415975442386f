// The host side of the emulated serial lines (see serial_host.h).
#include "pc/serial_host.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

// Bytes handed to the line wait at most this many delivery points before they
// are written out; the program's idle waits write them out at once.
constexpr int OUT_DUE_POLLS = 1024;

struct HostExtra {
  termios saved{};
  bool socket = false;
};
HostExtra host_extra[3];

HostExtra& extra_of(const SerialHost& host) { return host_extra[host.com == 2 ? 2 : 1]; }

bool parse_fd(const std::string& value, int& fd) {
  if (value.size() < 4 || value.compare(0, 3, "fd:") != 0) return false;
  long n = 0;
  for (size_t i = 3; i < value.size(); ++i) {
    if (value[i] < '0' || value[i] > '9') return false;
    n = n * 10 + (value[i] - '0');
    if (n > 1000000) return false;
  }
  fd = int(n);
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

void mark_hung_up(SerialHost& host) {
  host.hung_up = true;
  host.out_count = 0;
}

// Writes from out without blocking; false when the descriptor took nothing.
bool write_some(SerialHost& host) {
  if (host.out_count == 0) return true;
  if (host.fd < 0 || host.hung_up) {
    host.out_count = 0;
    return true;
  }
  ssize_t n;
  if (extra_of(host).socket)
    n = send(host.fd, host.out, size_t(host.out_count), MSG_DONTWAIT | MSG_NOSIGNAL);
  else
    n = write(host.fd, host.out, size_t(host.out_count));
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return false;
    mark_hung_up(host);
    return true;
  }
  if (n == 0) return false;
  if (n < host.out_count) std::memmove(host.out, host.out + n, size_t(host.out_count - n));
  host.out_count -= int(n);
  host.out_polls = 0;
  ++host.writes;
  return true;
}

void set_nonblocking(SerialHost& host, bool on) {
  if (host.fd < 0 || extra_of(host).socket || host.original_flags < 0) return;
  int flags = on ? (host.original_flags | O_NONBLOCK) : host.original_flags;
  fcntl(host.fd, F_SETFL, flags);
}

}  // namespace

int64_t serial_host_now_us() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

bool serial_line_is_fd(const std::string& value) {
  int fd = 0;
  return parse_fd(value, fd);
}

namespace {

// The descriptor a QUILL_COM<n> value names, as found (modes untouched).
int open_line(const std::string& value, bool& owned, std::string& error) {
  owned = false;
  int fd = -1;
  if (value.empty()) {
    error = "no device named";
    return -1;
  }
  if (value.compare(0, 3, "fd:") == 0) {
    if (!parse_fd(value, fd)) {
      error = "\"" + value + "\" is not fd: followed by a descriptor number";
      return -1;
    }
    if (fcntl(fd, F_GETFL) < 0) {
      error = "descriptor " + std::to_string(fd) + " is not open";
      return -1;
    }
    return fd;
  }
  fd = open(value.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = value + ": " + std::strerror(errno);
    return -1;
  }
  owned = true;
  // Opened without waiting for carrier; used blocking unless asked otherwise.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

bool is_socket(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

int serial_line_open(const std::string& value, bool nonblocking, bool& owned, std::string& error) {
  int fd = open_line(value, owned, error);
  if (fd < 0) return -1;
  if (isatty(fd)) make_raw(fd);
  if (nonblocking && !is_socket(fd)) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

void serial_host_attach(SerialHost& host, int com) {
  if (host.tried) return;
  host.tried = true;
  host.com = com;
  const char* value = std::getenv(com == 2 ? "QUILL_COM2" : "QUILL_COM1");
  if (value == nullptr || *value == 0) return;
  bool owned = false;
  int fd = open_line(value, owned, host.error);
  if (fd < 0) return;
  HostExtra& extra = extra_of(host);
  host.fd = fd;
  host.owned = owned;
  host.original_flags = fcntl(fd, F_GETFL);
  host.is_tty = isatty(fd);
  host.termios_saved = host.is_tty && tcgetattr(fd, &extra.saved) == 0;
  if (host.is_tty) make_raw(fd);
  extra.socket = is_socket(fd);
  int lines = 0;
  host.modem_lines = host.is_tty && ioctl(fd, TIOCMGET, &lines) == 0;
  set_nonblocking(host, true);
}

bool serial_host_connected(const SerialHost& host) { return host.fd >= 0 && !host.hung_up; }

int serial_host_read(SerialHost& host, uint8_t& byte) {
  if (host.fd < 0 || host.hung_up) return -1;
  if (host.suspended) return 0;
  ssize_t n;
  if (extra_of(host).socket)
    n = recv(host.fd, &byte, 1, MSG_DONTWAIT);
  else
    n = read(host.fd, &byte, 1);
  if (n == 1) return 1;
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
  // End of file, EIO (the other side of a pseudo-terminal closed), a reset.
  mark_hung_up(host);
  return -1;
}

bool serial_host_can_take(SerialHost& host) {
  if (host.fd < 0 || host.hung_up) return true;
  if (host.out_count < SERIAL_HOST_OUT_SIZE) return true;
  if (host.suspended) return false;
  write_some(host);
  return host.out_count < SERIAL_HOST_OUT_SIZE;
}

void serial_host_put(SerialHost& host, uint8_t byte) {
  if (host.fd < 0 || host.hung_up) return;
  if (host.out_count >= SERIAL_HOST_OUT_SIZE) return;
  if (host.out_count == 0) host.out_polls = 0;
  host.out[host.out_count++] = byte;
  if (host.out_count == SERIAL_HOST_OUT_SIZE && !host.suspended) write_some(host);
}

void serial_host_flush(SerialHost& host, bool force_all, int max_ms) {
  if (host.suspended && !force_all) return;
  write_some(host);
  if (!force_all) return;
  int64_t end = serial_host_now_us() + int64_t(max_ms) * 1000;
  while (host.out_count > 0 && host.fd >= 0 && !host.hung_up) {
    int64_t left = end - serial_host_now_us();
    if (left <= 0) break;
    pollfd p{host.fd, POLLOUT, 0};
    int wait = int(left / 1000) + 1;
    if (wait > 50) wait = 50;
    if (poll(&p, 1, wait) < 0 && errno != EINTR) break;
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
      mark_hung_up(host);
      break;
    }
    write_some(host);
  }
}

void serial_host_flush_if_due(SerialHost& host) {
  if (host.out_count == 0 || host.suspended) return;
  if (host.out_count >= SERIAL_HOST_OUT_SIZE || ++host.out_polls >= OUT_DUE_POLLS) write_some(host);
}

bool serial_host_carrier(SerialHost& host) {
  if (host.fd < 0 || host.hung_up) return false;
  if (host.modem_lines) {
    int lines = 0;
    if (ioctl(host.fd, TIOCMGET, &lines) == 0) return (lines & TIOCM_CAR) != 0;
  }
  return true;
}

void serial_host_set_modem_control(SerialHost& host, bool dtr, bool rts) {
  if (host.fd < 0 || !host.modem_lines) return;
  if (!dtr) serial_host_flush(host, true, 1000);
  int set = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
  int clear = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
  if (set) ioctl(host.fd, TIOCMBIS, &set);
  if (clear) ioctl(host.fd, TIOCMBIC, &clear);
}

void serial_host_modem_control(SerialHost& host, bool& dtr, bool& rts) {
  dtr = true;
  rts = true;
  if (host.fd < 0 || !host.modem_lines) return;
  int lines = 0;
  if (ioctl(host.fd, TIOCMGET, &lines) != 0) return;
  dtr = (lines & TIOCM_DTR) != 0;
  rts = (lines & TIOCM_RTS) != 0;
}

void serial_host_suspend(SerialHost& host, bool child_running) {
  if (host.fd < 0) return;
  if (child_running) {
    if (host.suspended) return;
    serial_host_flush(host, true, 2000);
    host.out_count = 0;
    set_nonblocking(host, false);
    host.suspended = true;
  } else {
    if (!host.suspended) return;
    host.suspended = false;
    set_nonblocking(host, true);
    // The child may have left the terminal in its own modes.
    if (host.is_tty) make_raw(host.fd);
  }
}

int serial_host_wait_fds(SerialHost& host, bool want_input, pollfd* fds, int room) {
  if (room <= 0 || host.fd < 0 || host.hung_up || host.suspended) return 0;
  write_some(host);
  short events = 0;
  if (want_input) events |= POLLIN;
  if (host.out_count > 0) events |= POLLOUT;
  if (events == 0) return 0;
  fds[0].fd = host.fd;
  fds[0].events = events;
  fds[0].revents = 0;
  return 1;
}

void serial_host_release(SerialHost& host) {
  if (host.fd < 0) return;
  if (!host.suspended) serial_host_flush(host, true, 2000);
  HostExtra& extra = extra_of(host);
  if (host.termios_saved) tcsetattr(host.fd, TCSANOW, &extra.saved);
  if (host.original_flags >= 0 && !extra.socket) fcntl(host.fd, F_SETFL, host.original_flags);
  if (host.owned) close(host.fd);
  host.fd = -1;
  host.out_count = 0;
}
