// The telnet line (see telnet_line.h). Like a plain host line it reads a data
// byte off the socket only when the program reads the data register: the line
// looks at the next byte without taking it, and takes at once only what is
// telnet's own (commands, negotiation, the second half of a line end).
#include "pc/telnet_line.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "pc/serial_host.h"
#include "pc/serial_line.h"
#include "pc/telnet_codec.h"
#include "pc/uart.h"

namespace {

// Telnet's own bytes taken in one look at most, against a flood of commands.
constexpr int MAX_COMMAND_BYTES = 4096;
// Replies kept at most while the caller reads nothing (more are dropped whole).
constexpr size_t MAX_UNSENT_REPLIES = 4096;

struct TelnetLine {
  HostLine host;
  int com = 1;
  TelnetCodec codec;
  bool have_pending = false;  // a data byte already taken off the socket (IAC IAC)
  uint8_t pending = 0;
  // Replies the output buffer had no room for: they go out whole before any
  // more data, so that no data byte lands inside a command.
  std::string unsent;
};
// COM1's and COM2's, made when a line is first attached: a run without one
// never touches their buffers.
TelnetLine& telnet_line(int com) {
  static TelnetLine lines[2];
  return lines[com == 2 ? 1 : 0];
}

// Hands the unsent replies to the output buffer; true when none are left.
bool queue_unsent(TelnetLine& line) {
  if (line.unsent.empty()) return true;
  size_t n = host_line_queue(line.host, reinterpret_cast<const uint8_t*>(line.unsent.data()),
                             line.unsent.size());
  line.unsent.erase(0, n);
  return line.unsent.empty();
}

void queue_replies(TelnetLine& line, const std::string& replies) {
  if (replies.empty()) return;
  if (line.unsent.size() + replies.size() <= MAX_UNSENT_REPLIES) line.unsent += replies;
  queue_unsent(line);
  host_line_flush(line.host, 0);
}

// Reads one byte: peeking leaves it on the socket. 1 a byte, 0 nothing yet, -1 gone.
int read_byte(HostLine& host, uint8_t& byte, bool peek) {
  ssize_t n;
  if (host.socket)
    n = recv(host.fd, &byte, 1, MSG_DONTWAIT | (peek ? MSG_PEEK : 0));
  else
    n = read(host.fd, &byte, 1);
  if (n == 1) return 1;
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
  host_line_hang_up(host);
  return -1;
}

// True when the byte, next on the connection, is a data byte as it stands.
bool plain_data(const TelnetCodec& codec, uint8_t byte) {
  if (codec.parse != TelnetParse::data || byte == TELNET_IAC) return false;
  bool line_end_half = codec.after_cr && (byte == 0 || byte == '\n');
  return !line_end_half || telnet_him(codec, TELNET_BINARY);
}

// Feeds one byte taken off the socket to the decoder; true with a data byte.
bool decode_one(TelnetLine& line, uint8_t byte, uint8_t& data) {
  std::string replies;
  size_t n = telnet_decode(line.codec, &byte, 1, &data, replies);
  queue_replies(line, replies);
  return n == 1;
}

// Looks for the next data byte, taking telnet's own bytes on the way.
bool has_input(TelnetLine& line) {
  if (line.have_pending) return true;
  HostLine& host = line.host;
  for (int i = 0; i < MAX_COMMAND_BYTES; ++i) {
    uint8_t byte = 0;
    // A descriptor that is not a socket cannot be peeked: its bytes are taken.
    if (read_byte(host, byte, host.socket) != 1) return false;
    if (host.socket && plain_data(line.codec, byte)) return true;
    if (host.socket) read_byte(host, byte, false);
    uint8_t data = 0;
    if (decode_one(line, byte, data)) {
      line.have_pending = true;
      line.pending = data;
      return true;
    }
  }
  return false;
}

size_t telnet_send(void* self, const uint8_t* bytes, size_t count) {
  TelnetLine& line = *static_cast<TelnetLine*>(self);
  HostLine& host = line.host;
  if (host.fd < 0 || host.hung_up) return count;
  if (!queue_unsent(line)) return 0;
  size_t room = host_line_room(host);
  if (host.out_count == 0) host.out_polls = 0;
  size_t taken = 0;
  while (taken < count) {
    size_t need = bytes[taken] == TELNET_IAC ? 2 : 1;
    if (need > room) break;
    host.out[host.out_count++] = bytes[taken];
    if (need == 2) host.out[host.out_count++] = TELNET_IAC;
    room -= need;
    ++taken;
  }
  return taken;
}

size_t telnet_room(void* self) {
  TelnetLine& line = *static_cast<TelnetLine*>(self);
  HostLine& host = line.host;
  if (host.fd < 0 || host.hung_up) return SERIAL_HOST_OUT_SIZE;
  size_t room = host_line_room(host);
  if (room <= line.unsent.size()) return 0;
  return (room - line.unsent.size()) / 2;  // each byte may go doubled
}

void telnet_set_modem_control(void*, bool, bool) {}

void telnet_deliver(void* self) {
  TelnetLine& line = *static_cast<TelnetLine*>(self);
  if (!line.unsent.empty() && !line.host.suspended) {
    host_line_flush(line.host, 0);
    queue_unsent(line);
  }
  host_line_service_output(line.host);
}

void telnet_look(void* self, Uart& uart, bool thorough) {
  (void)thorough;  // one peek at the socket sees data and the end alike
  TelnetLine& line = *static_cast<TelnetLine*>(self);
  HostLine& host = line.host;
  if (host.fd < 0 || host.hung_up || host.suspended) return;
  if (has_input(line)) uart_line_data_ready(uart);
}

uint8_t telnet_take(void* self) {
  TelnetLine& line = *static_cast<TelnetLine*>(self);
  if (line.have_pending) {
    line.have_pending = false;
    return line.pending;
  }
  uint8_t byte = 0;
  uint8_t data = 0;
  if (read_byte(line.host, byte, false) == 1 && decode_one(line, byte, data)) return data;
  return 0;
}

int telnet_wait_fds(void* self, bool want_input, pollfd* fds, int room) {
  TelnetLine& line = *static_cast<TelnetLine*>(self);
  return host_line_wait_fds(line.host, want_input && !line.have_pending, fds, room);
}

void telnet_suspend(void* self, bool child_running) {
  TelnetLine& line = *static_cast<TelnetLine*>(self);
  if (child_running) queue_unsent(line);  // what the door owes goes before the child's
  host_line_suspend(line.host, child_running);
  std::string variable = "QUILL_COM" + std::to_string(line.com) + "_TELNET";
  if (child_running)
    setenv(variable.c_str(), telnet_state_text(line.codec).c_str(), 1);
  else
    unsetenv(variable.c_str());
}

void telnet_release(void* self) {
  TelnetLine& line = *static_cast<TelnetLine*>(self);
  if (!line.host.suspended) queue_unsent(line);
  host_line_release(line.host);
  line = TelnetLine{};
}

const SerialLineOps TELNET_LINE_OPS = {telnet_send,     telnet_room,    telnet_set_modem_control,
                                       telnet_deliver,  telnet_look,    telnet_take,
                                       telnet_wait_fds, telnet_suspend, telnet_release};

}  // namespace

void telnet_line_attach(Uart& uart, int com, int fd) {
  TelnetLine& line = telnet_line(com);
  line = TelnetLine{};
  line.com = com == 2 ? 2 : 1;
  line.host.uart = &uart;
  host_line_take(line.host, fd, false);
  std::string offers;
  telnet_start(line.codec, offers);
  queue_replies(line, offers);
  uart.line = SerialLine{&TELNET_LINE_OPS, &line};
}
