// A line behind a UART model: the small table of operations the model calls
// (send bytes, set DTR and RTS, say how much more it can take, hand over a
// received byte), and the calls by which a line tells the model that a byte
// has arrived or that its modem lines changed. Host lines (serial_host.h,
// telnet_line.h) and the in-memory line of tests (memory_line.h) implement it.
#pragma once
#include <cstddef>
#include <cstdint>

struct pollfd;
struct Uart;

struct SerialLineOps {
  // Takes up to count bytes to send; returns how many it took.
  size_t (*send)(void* line, const uint8_t* bytes, size_t count);
  // How many more bytes the line takes now (at least). A line that lost its
  // connection takes everything (and loses it).
  size_t (*room)(void* line);
  // DTR and RTS as the program drives them.
  void (*set_modem_control)(void* line, bool dtr, bool rts);
  // A delivery point passed: the line writes out what is due.
  void (*deliver)(void* line);
  // The receive buffer is free and a look is due: the line looks for a
  // received byte (and, when thorough, for a lost connection) and tells the
  // model (uart_line_data_ready, uart_line_modem).
  void (*look)(void* line, Uart& uart, bool thorough);
  // The program reads the byte the line announced: the line hands it over
  // (only now does it leave the host side).
  uint8_t (*take)(void* line);
  // Adds the descriptor an idle wait should wake for; returns how many (0 or 1).
  int (*wait_fds)(void* line, bool want_input, pollfd* fds, int room);
  // A child program owns the line (true: what waits is written out first), or no longer.
  void (*suspend)(void* line, bool child_running);
  // Writes out what is left (bounded) and gives the host side back as found.
  void (*release)(void* line);
};

// No line (an unset QUILL_COMn) is a null ops pointer.
struct SerialLine {
  const SerialLineOps* ops = nullptr;
  void* self = nullptr;
};

// A byte has arrived and waits to be taken (the line calls it only when the
// model asked it to look for input, so the receive buffer is free).
void uart_line_data_ready(Uart& uart);
// The line wrote to its host side: an answer may come, so the model has it
// look for input at the next delivery point (quickly).
void uart_line_wrote(Uart& uart);
// The line's modem lines now: connected (CTS and DSR) and carrier (DCD).
void uart_line_modem(Uart& uart, bool connected, bool carrier);
