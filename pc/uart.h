// The 8250 UART models of COM1 (3F8h, IRQ 4) and COM2 (2F8h, IRQ 3) with their
// registers (data, interrupt enable and identification, line and modem control,
// line and modem status), the host line behind each (serial_host.h), and the
// installation of the serial hardware on the emulated PC's bus.
#pragma once
#include <cstdint>

#include "pc/serial_host.h"

constexpr uint16_t COM1_BASE = 0x3F8;
constexpr uint16_t COM2_BASE = 0x2F8;

struct Uart {
  uint16_t base = 0;
  int irq = 0;
  SerialHost host;
  uint8_t receive_buffer = 0;
  bool data_ready = false;
  uint8_t transmit_holding = 0;
  bool holding_full = false;  // a byte waits for the host line
  // The byte was written at this delivery point: it leaves the holding register
  // one delivery point later (a character time), or when the program reads the
  // line status or the interrupt identification.
  bool holding_fresh = false;
  uint8_t interrupt_enable = 0;     // register 1 (bits 0-3)
  uint8_t line_control = 0x03;      // register 3 (8 data bits, 1 stop, no parity)
  uint8_t modem_control = 0;        // register 4
  uint8_t scratch = 0;              // register 7
  uint16_t divisor = 12;            // the divisor latch (9600 bps); not applied to the host
  bool transmit_interrupt = false;  // the "transmitter empty" interrupt is pending
  uint8_t last_modem_status = 0;    // for the delta bits of register 6
  bool modem_status_delta = false;
  int polls_since_receive_check = 0;
  unsigned writes_seen = 0;  // the host line's write count at the last look for input
  bool look_next = false;    // an idle wait passed: look for input at the next poll
};

extern Uart uart_com1;
extern Uart uart_com2;

// Registers both UARTs and the interrupt controller on the bus; pc_start calls
// it. Calling it again does nothing.
void install_serial_hardware();
// The UART of a port index (0 COM1, 1 COM2), nullptr for another.
Uart* uart_of_port(int port_index);
// Brings a UART to its reset state and forgets its host line (tests).
void uart_reset(Uart& uart);
