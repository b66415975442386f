// The 8250 UART models of COM1 and COM2 and the installation of the serial
// hardware on the bus (see uart.h). A UART opens its line on the first access
// to one of its registers, so programs that never touch a port never open it.
#include "pc/uart.h"

#include <poll.h>

#include <cstdlib>
#include <cstring>

#include "pc/pic.h"
#include "pc/ports.h"
#include "pc/serial_host.h"

Uart uart_com1;
Uart uart_com2;

namespace {

// A delivery point looks for received bytes (a system call) only after bytes
// went to the line, after an idle wait, or else at every so many delivery
// points; reading a received byte looks for the next one at once.
constexpr int RECEIVE_CHECK_POLLS = 1024;

void init_uart(Uart& uart, uint16_t base, int irq, int com) {
  uart = Uart{};
  uart.base = base;
  uart.irq = irq;
  uart.com = com;
}

void attach(Uart& uart) {
  if (uart.attached) return;
  uart.attached = true;
  bool dtr = true;
  bool rts = true;
  serial_host_attach(uart, uart.com, dtr, rts);
  uart.modem_control = uint8_t((dtr ? MCR_DTR : 0) | (rts ? MCR_RTS : 0));
}

inline bool interrupt_pending(const Uart& uart) {
  unsigned conditions = (uart.data_ready ? IER_RECEIVED : 0u) |
                        (uart.transmit_interrupt ? IER_TRANSMIT : 0u) |
                        (uart.modem_delta != 0 ? IER_MODEM : 0u);
  return (conditions & uart.interrupt_enable) != 0;
}

inline void update_line(Uart& uart) {
  pic_drive_line(uart.irq, (uart.modem_control & MCR_OUT2) && interrupt_pending(uart));
}

// Hands what the shift register sent to the line; what the line does not take
// stays for the next delivery point.
void flush_wire(Uart& uart) {
  if (uart.wire_count == 0) return;
  const SerialLine& line = uart.line;
  size_t taken = line.ops->send(line.self, uart.wire, size_t(uart.wire_count));
  if (taken < size_t(uart.wire_count))
    std::memmove(uart.wire, uart.wire + taken, size_t(uart.wire_count) - taken);
  uart.wire_count -= int(taken);
  uart.wire_room = 0;
}

// The transmitter moves the holding register's byte on when the line can take
// it; without a line the byte is lost.
inline void move_holding(Uart& uart) {
  if (!uart.holding_full) return;
  const SerialLine& line = uart.line;
  if (line.ops != nullptr) {
    if (uart.wire_count >= uart.wire_room) {
      flush_wire(uart);
      size_t room = line.ops->room(line.self);
      size_t free = size_t(UART_WIRE_SIZE - uart.wire_count);
      uart.wire_room = uart.wire_count + int(room < free ? room : free);
      if (uart.wire_count >= uart.wire_room) return;
    }
    uart.wire[uart.wire_count++] = uart.transmit_holding;
  }
  uart.holding_full = false;
  uart.holding_fresh = false;
  uart.shift_busy = true;
  uart.transmit_interrupt = true;
}

// When the receive buffer is free, lets the line look for input: at once, or
// when a look is due.
inline void look_for_input(Uart& uart, bool delivery_point) {
  const SerialLine& line = uart.line;
  if (uart.data_ready || line.ops == nullptr || uart.suspended) return;
  bool thorough =
      uart.look_next || (delivery_point && ++uart.polls_since_receive_check >= RECEIVE_CHECK_POLLS);
  if (!thorough && !uart.quick_look) return;
  if (thorough) {
    uart.polls_since_receive_check = 0;
    uart.look_next = false;
  }
  uart.quick_look = false;
  line.ops->look(line.self, uart, thorough);
}

void poll_uart(Uart& uart) {
  if (!uart.attached) return;
  uart.shift_busy = false;
  if (uart.holding_fresh)
    uart.holding_fresh = false;
  else
    move_holding(uart);
  if (uart.line.ops != nullptr && !uart.suspended) {
    flush_wire(uart);
    uart.line.ops->deliver(uart.line.self);
  }
  look_for_input(uart, true);
  update_line(uart);
}

uint8_t read_line_status(Uart& uart) {
  move_holding(uart);
  look_for_input(uart, false);
  uint8_t status = 0;
  if (uart.data_ready) status |= LSR_DATA_READY;
  if (!uart.holding_full) status |= LSR_TRANSMIT_EMPTY;
  if (!uart.holding_full && !uart.shift_busy) status |= LSR_TRANSMITTER_IDLE;
  return status;
}

inline uint8_t read_interrupt_id(Uart& uart) {
  move_holding(uart);
  if ((uart.interrupt_enable & IER_RECEIVED) && uart.data_ready) return IIR_RECEIVED;
  if ((uart.interrupt_enable & IER_TRANSMIT) && uart.transmit_interrupt) {
    uart.transmit_interrupt = false;  // reading the identification clears it
    return IIR_TRANSMIT;
  }
  if ((uart.interrupt_enable & IER_MODEM) && uart.modem_delta != 0) return IIR_MODEM;
  return IIR_NONE;
}

uint8_t read_register(Uart& uart, int offset) {
  switch (offset) {
    case UART_DATA:
      if (uart.line_control & LCR_DLAB) return uint8_t(uart.divisor & 0xFF);
      if (uart.data_ready) {
        uart.receive_buffer = uart.line.ops->take(uart.line.self);
        uart.data_ready = false;
        // The request line falls with the byte read; the next byte raises it again.
        update_line(uart);
        uart.look_next = true;  // the next byte may be there already
        look_for_input(uart, false);
      }
      return uart.receive_buffer;
    case UART_INTERRUPT_ENABLE:
      if (uart.line_control & LCR_DLAB) return uint8_t(uart.divisor >> 8);
      return uart.interrupt_enable;
    case UART_INTERRUPT_ID:
      return read_interrupt_id(uart);
    case UART_LINE_CONTROL:
      return uart.line_control;
    case UART_MODEM_CONTROL:
      return uart.modem_control;
    case UART_LINE_STATUS:
      return read_line_status(uart);
    case UART_MODEM_STATUS: {
      uint8_t status = uint8_t(uart.modem_lines | uart.modem_delta);
      uart.modem_delta = 0;
      return status;
    }
    default:
      return uart.scratch;
  }
}

inline void write_holding(Uart& uart, uint8_t value) {
  uart.transmit_holding = value;  // a byte still waiting is overwritten, as on the chip
  uart.holding_full = true;
  uart.holding_fresh = true;
  uart.transmit_interrupt = false;
}

void write_register(Uart& uart, int offset, uint8_t value) {
  switch (offset) {
    case UART_DATA:
      if (uart.line_control & LCR_DLAB) {
        uart.divisor = uint16_t((uart.divisor & 0xFF00) | value);
        return;
      }
      write_holding(uart, value);
      return;
    case UART_INTERRUPT_ENABLE:
      if (uart.line_control & LCR_DLAB) {
        uart.divisor = uint16_t((uart.divisor & 0x00FF) | (value << 8));
        return;
      }
      // Enabling the transmitter interrupt while the holding register is
      // empty raises it at once.
      if ((value & IER_TRANSMIT) && !uart.holding_full) uart.transmit_interrupt = true;
      uart.interrupt_enable = uint8_t(value & 0x0F);
      return;
    case UART_INTERRUPT_ID:
      return;  // no FIFO on the 8250
    case UART_LINE_CONTROL:
      uart.line_control = value;
      return;
    case UART_MODEM_CONTROL: {
      uint8_t old = uart.modem_control;
      uart.modem_control = uint8_t(value & 0x1F);
      if (((old ^ uart.modem_control) & (MCR_DTR | MCR_RTS)) && uart.line.ops != nullptr) {
        move_holding(uart);
        flush_wire(uart);
        uart.line.ops->set_modem_control(uart.line.self, (value & MCR_DTR) != 0,
                                         (value & MCR_RTS) != 0);
      }
      return;
    }
    case UART_LINE_STATUS:
    case UART_MODEM_STATUS:
      return;  // status registers are read only
    default:
      uart.scratch = value;
      return;
  }
}

inline uint8_t uart_read(Uart& uart, uint16_t port) {
  attach(uart);
  // The line status and the identification are what a sending loop reads most.
  int offset = port & 7;
  uint8_t value = offset == UART_LINE_STATUS    ? read_line_status(uart)
                  : offset == UART_INTERRUPT_ID ? read_interrupt_id(uart)
                                                : read_register(uart, offset);
  update_line(uart);
  return value;
}

inline void uart_write(Uart& uart, uint16_t port, uint8_t value) {
  attach(uart);
  if ((port & 7) == UART_DATA && !(uart.line_control & LCR_DLAB)) {
    write_holding(uart, value);  // what a sending loop writes most
  } else {
    write_register(uart, port & 7, value);
  }
  update_line(uart);
}

uint8_t com1_read(uint16_t port) { return uart_read(uart_com1, port); }
uint8_t com2_read(uint16_t port) { return uart_read(uart_com2, port); }
void com1_write(uint16_t port, uint8_t value) { uart_write(uart_com1, port, value); }
void com2_write(uint16_t port, uint8_t value) { uart_write(uart_com2, port, value); }

void serial_hardware_poll() {
  poll_uart(uart_com2);
  poll_uart(uart_com1);
}

int uart_wait_fds(Uart& uart, pollfd* fds, int room) {
  if (!uart.attached || uart.line.ops == nullptr) return 0;
  uart.look_next = true;
  move_holding(uart);
  flush_wire(uart);
  return uart.line.ops->wait_fds(uart.line.self, !uart.data_ready, fds, room);
}

int com1_wait_fds(pollfd* fds, int room) { return uart_wait_fds(uart_com1, fds, room); }
int com2_wait_fds(pollfd* fds, int room) { return uart_wait_fds(uart_com2, fds, room); }

void uart_suspend(Uart& uart, bool child_running) {
  if (!uart.attached || uart.line.ops == nullptr) return;
  if (child_running) {
    if (uart.suspended) return;
    move_holding(uart);
    flush_wire(uart);
    // A byte announced but not read is still on the line: it is the child's.
    uart.data_ready = false;
    uart.suspended = true;
    uart.line.ops->suspend(uart.line.self, true);
  } else {
    if (!uart.suspended) return;
    uart.suspended = false;
    uart.line.ops->suspend(uart.line.self, false);
    uart.look_next = true;
    update_line(uart);
  }
}

void com1_suspend(bool child_running) { uart_suspend(uart_com1, child_running); }
void com2_suspend(bool child_running) { uart_suspend(uart_com2, child_running); }

void release_line(Uart& uart) {
  if (uart.line.ops != nullptr) {
    flush_wire(uart);
    uart.line.ops->release(uart.line.self);
  }
  uart.line = SerialLine{};
  uart.wire_count = 0;
  uart.wire_room = 0;
}

void release_lines() {
  release_line(uart_com1);
  release_line(uart_com2);
}

}  // namespace

void uart_line_data_ready(Uart& uart) {
  if (uart.suspended) return;
  uart.data_ready = true;
}

void uart_line_wrote(Uart& uart) { uart.quick_look = true; }

void uart_line_modem(Uart& uart, bool connected, bool carrier) {
  uint8_t lines = 0;
  if (connected) lines = uint8_t(MSR_CTS | MSR_DSR | (carrier ? MSR_CARRIER : 0));
  uint8_t changed = uint8_t(lines ^ uart.modem_lines);
  if (changed & MSR_CTS) uart.modem_delta |= MSR_DELTA_CTS;
  if (changed & MSR_DSR) uart.modem_delta |= MSR_DELTA_DSR;
  if (changed & MSR_CARRIER) uart.modem_delta |= MSR_DELTA_CARRIER;
  uart.modem_lines = lines;
}

Uart* uart_of_port(int port_index) {
  if (port_index == 0) return &uart_com1;
  if (port_index == 1) return &uart_com2;
  return nullptr;
}

void uart_reset(Uart& uart) {
  release_line(uart);
  if (&uart == &uart_com2)
    init_uart(uart, COM2_BASE, 3, 2);
  else
    init_uart(uart, COM1_BASE, 4, 1);
  update_line(uart);
}

void uart_attach_line(Uart& uart, SerialLine line) {
  release_line(uart);
  uart.attached = true;
  uart.line = line;
  uart.modem_control = MCR_DTR | MCR_RTS;
  if (line.ops != nullptr) line.ops->set_modem_control(line.self, true, true);
}

int serial_lines_wait_fds(pollfd* fds, int room) {
  int n = uart_wait_fds(uart_com1, fds, room);
  return n + uart_wait_fds(uart_com2, fds + n, room - n);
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
  com1.read = com1_read;
  com1.write = com1_write;
  com1.wait_fds = com1_wait_fds;
  com1.suspend = com1_suspend;
  register_port_device(com1);
  PortDevice com2 = com1;
  com2.first_port = COM2_BASE;
  com2.last_port = COM2_BASE + 7;
  com2.read = com2_read;
  com2.write = com2_write;
  com2.wait_fds = com2_wait_fds;
  com2.suspend = com2_suspend;
  register_port_device(com2);
  pic_install(serial_hardware_poll);
  std::atexit(release_lines);
}
