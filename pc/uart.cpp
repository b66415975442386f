// The 8250 UART models of COM1 and COM2 and the installation of the serial
// hardware on the bus (see uart.h). A UART opens its host line on the first
// access to one of its registers, so programs that never touch a port never
// open the line.
#include "pc/uart.h"

#include <poll.h>

#include <cstdlib>

#include "pc/pic.h"
#include "pc/ports.h"

Uart uart_com1;
Uart uart_com2;

namespace {

// A delivery point looks for received bytes (a system call) only after a write
// to the host line, after an idle wait, or else at every so many delivery
// points; reading a received byte looks for the next one at once.
constexpr int RECEIVE_CHECK_POLLS = 1024;

constexpr uint8_t IER_RECEIVED = 0x01;
constexpr uint8_t IER_TRANSMIT = 0x02;
constexpr uint8_t IER_MODEM = 0x08;
constexpr uint8_t MCR_DTR_BIT = 0x01;
constexpr uint8_t MCR_RTS_BIT = 0x02;
constexpr uint8_t MCR_OUT2_BIT = 0x08;
constexpr uint8_t LCR_DLAB = 0x80;

void init_uart(Uart& uart, uint16_t base, int irq, int com) {
  uart = Uart{};
  uart.base = base;
  uart.irq = irq;
  uart.host.com = com;
}

Uart& uart_at(uint16_t port) { return (port & 0xFF00) == 0x0300 ? uart_com1 : uart_com2; }

int com_of(const Uart& uart) { return &uart == &uart_com2 ? 2 : 1; }

void attach(Uart& uart) {
  if (uart.host.tried) return;
  serial_host_attach(uart.host, com_of(uart));
  bool dtr = true;
  bool rts = true;
  serial_host_modem_control(uart.host, dtr, rts);
  uart.modem_control = uint8_t((dtr ? MCR_DTR_BIT : 0) | (rts ? MCR_RTS_BIT : 0));
}

uint8_t modem_status_lines(Uart& uart) {
  if (!serial_host_connected(uart.host)) return 0;
  uint8_t status = 0x30;  // CTS and DSR
  if (serial_host_carrier(uart.host)) status |= 0x80;
  return status;
}

inline bool interrupt_pending(const Uart& uart) {
  return ((uart.interrupt_enable & IER_RECEIVED) && uart.data_ready) ||
         ((uart.interrupt_enable & IER_TRANSMIT) && uart.transmit_interrupt) ||
         ((uart.interrupt_enable & IER_MODEM) && uart.modem_status_delta);
}

inline void update_line(Uart& uart) {
  pic_drive_line(uart.irq, (uart.modem_control & MCR_OUT2_BIT) && interrupt_pending(uart));
}

// The transmitter hands the holding register's byte to the line when it can.
inline void move_holding(Uart& uart) {
  if (!uart.holding_full) return;
  SerialHost& host = uart.host;
  if (host.fd >= 0 && !host.hung_up && host.out_count < SERIAL_HOST_OUT_SIZE - 1) {
    // The common case, kept here: room on the line.
    if (host.out_count == 0) host.out_polls = 0;
    host.out[host.out_count++] = uart.transmit_holding;
  } else {
    if (!serial_host_can_take(host)) return;
    serial_host_put(host, uart.transmit_holding);
  }
  uart.holding_full = false;
  uart.holding_fresh = false;
  uart.transmit_interrupt = true;
}

void fetch_received(Uart& uart, bool throttled) {
  if (uart.data_ready || !uart.host.tried) return;
  if (throttled && !uart.look_next && uart.host.writes == uart.writes_seen &&
      ++uart.polls_since_receive_check < RECEIVE_CHECK_POLLS)
    return;
  uart.polls_since_receive_check = 0;
  uart.look_next = false;
  uart.writes_seen = uart.host.writes;
  uint8_t byte = 0;
  if (serial_host_read(uart.host, byte) == 1) {
    uart.receive_buffer = byte;
    uart.data_ready = true;
  }
}

void poll_uart(Uart& uart) {
  if (!uart.host.tried) return;
  if (uart.holding_fresh)
    uart.holding_fresh = false;
  else
    move_holding(uart);
  serial_host_flush_if_due(uart.host);
  fetch_received(uart, true);
  if (uart.interrupt_enable & IER_MODEM) {
    uint8_t lines = modem_status_lines(uart);
    if ((lines ^ uart.last_modem_status) & 0xB0) uart.modem_status_delta = true;
  }
  update_line(uart);
}

uint8_t read_line_status(Uart& uart);

uint8_t read_register(Uart& uart, int offset) {
  switch (offset) {
    case 0:
      if (uart.line_control & LCR_DLAB) return uint8_t(uart.divisor & 0xFF);
      {
        uint8_t byte = uart.receive_buffer;
        uart.data_ready = false;
        fetch_received(uart, false);
        return byte;
      }
    case 1:
      if (uart.line_control & LCR_DLAB) return uint8_t(uart.divisor >> 8);
      return uart.interrupt_enable;
    case 2:
      move_holding(uart);
      if ((uart.interrupt_enable & IER_RECEIVED) && uart.data_ready) return 0x04;
      if ((uart.interrupt_enable & IER_TRANSMIT) && uart.transmit_interrupt) {
        uart.transmit_interrupt = false;  // reading the identification clears it
        return 0x02;
      }
      if ((uart.interrupt_enable & IER_MODEM) && uart.modem_status_delta) return 0x00;
      return 0x01;
    case 3:
      return uart.line_control;
    case 4:
      return uart.modem_control;
    case 5:
      return read_line_status(uart);
    case 6: {
      uint8_t lines = modem_status_lines(uart);
      uint8_t changed = uint8_t(lines ^ uart.last_modem_status);
      uint8_t status = lines;
      if (changed & 0x10) status |= 0x01;  // delta CTS
      if (changed & 0x20) status |= 0x02;  // delta DSR
      if (changed & 0x80) status |= 0x08;  // delta DCD
      uart.last_modem_status = lines;
      uart.modem_status_delta = false;
      return status;
    }
    default:
      return uart.scratch;
  }
}

void write_register(Uart& uart, int offset, uint8_t value) {
  switch (offset) {
    case 0:
      if (uart.line_control & LCR_DLAB) {
        uart.divisor = uint16_t((uart.divisor & 0xFF00) | value);
        return;
      }
      uart.transmit_holding = value;  // a byte still waiting is overwritten, as on the chip
      uart.holding_full = true;
      uart.holding_fresh = true;
      uart.transmit_interrupt = false;
      return;
    case 1:
      if (uart.line_control & LCR_DLAB) {
        uart.divisor = uint16_t((uart.divisor & 0x00FF) | (value << 8));
        return;
      }
      // Enabling the transmitter interrupt while the holding register is
      // empty raises it at once.
      if ((value & IER_TRANSMIT) && !uart.holding_full) uart.transmit_interrupt = true;
      uart.interrupt_enable = uint8_t(value & 0x0F);
      return;
    case 2:
      return;  // no FIFO on the 8250
    case 3:
      uart.line_control = value;
      return;
    case 4: {
      uint8_t old = uart.modem_control;
      uart.modem_control = uint8_t(value & 0x1F);
      if ((old ^ uart.modem_control) & (MCR_DTR_BIT | MCR_RTS_BIT)) {
        move_holding(uart);
        serial_host_set_modem_control(uart.host, (value & MCR_DTR_BIT) != 0,
                                      (value & MCR_RTS_BIT) != 0);
      }
      return;
    }
    case 5:
    case 6:
      return;  // status registers are read only
    default:
      uart.scratch = value;
      return;
  }
}

uint8_t read_line_status(Uart& uart) {
  move_holding(uart);
  fetch_received(uart, true);
  uint8_t status = 0;
  if (uart.data_ready) status |= 0x01;
  if (!uart.holding_full) status |= 0x20;
  if (!uart.holding_full && uart.host.out_count == 0) status |= 0x40;
  return status;
}

uint8_t uart_read(uint16_t port) {
  Uart& uart = uart_at(port);
  attach(uart);
  // The line status is what a sending loop reads most.
  uint8_t value = (port & 7) == 5 ? read_line_status(uart) : read_register(uart, port & 7);
  update_line(uart);
  return value;
}

void uart_write(uint16_t port, uint8_t value) {
  Uart& uart = uart_at(port);
  attach(uart);
  write_register(uart, port & 7, value);
  update_line(uart);
}

void serial_hardware_poll() {
  poll_uart(uart_com2);
  poll_uart(uart_com1);
}

int uart_wait_fds(Uart& uart, pollfd* fds, int room) {
  if (!uart.host.tried) return 0;
  uart.look_next = true;
  move_holding(uart);
  return serial_host_wait_fds(uart.host, !uart.data_ready, fds, room);
}

int com1_wait_fds(pollfd* fds, int room) { return uart_wait_fds(uart_com1, fds, room); }
int com2_wait_fds(pollfd* fds, int room) { return uart_wait_fds(uart_com2, fds, room); }

void uart_suspend(Uart& uart, bool child_running) {
  if (!uart.host.tried) return;
  if (child_running) move_holding(uart);
  serial_host_suspend(uart.host, child_running);
  if (!child_running) update_line(uart);
}

void com1_suspend(bool child_running) { uart_suspend(uart_com1, child_running); }
void com2_suspend(bool child_running) { uart_suspend(uart_com2, child_running); }

void release_lines() {
  serial_host_release(uart_com1.host);
  serial_host_release(uart_com2.host);
}

}  // namespace

Uart* uart_of_port(int port_index) {
  if (port_index == 0) return &uart_com1;
  if (port_index == 1) return &uart_com2;
  return nullptr;
}

void uart_reset(Uart& uart) {
  serial_host_release(uart.host);
  if (&uart == &uart_com2)
    init_uart(uart, COM2_BASE, 3, 2);
  else
    init_uart(uart, COM1_BASE, 4, 1);
  update_line(uart);
}

void install_serial_hardware() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  init_uart(uart_com1, COM1_BASE, 4, 1);
  init_uart(uart_com2, COM2_BASE, 3, 2);
  PortDevice com1;
  com1.first_port = COM1_BASE;
  com1.last_port = COM1_BASE + 7;
  com1.read = uart_read;
  com1.write = uart_write;
  com1.wait_fds = com1_wait_fds;
  com1.suspend = com1_suspend;
  register_port_device(com1);
  PortDevice com2 = com1;
  com2.first_port = COM2_BASE;
  com2.last_port = COM2_BASE + 7;
  com2.wait_fds = com2_wait_fds;
  com2.suspend = com2_suspend;
  register_port_device(com2);
  pic_install(serial_hardware_poll);
  std::atexit(release_lines);
}
