// The 8250 UART models of COM1 (3F8h, IRQ 4) and COM2 (2F8h, IRQ 3): their
// registers (data, interrupt enable and identification, line and modem
// control, line and modem status), their interrupts through the 8259 model,
// the line behind each (serial_line.h), and the installation of the serial
// hardware on the emulated PC's bus.
#pragma once
#include <cstdint>

#include "pc/serial_line.h"
#include "pc/uart_registers.h"

constexpr int UART_WIRE_SIZE = 512;

struct Uart {
  uint16_t base = 0;
  int irq = 0;
  int com = 0;             // 1 or 2
  SerialLine line;         // no ops: no device
  bool attached = false;   // the line has been opened (on the first register access)
  bool suspended = false;  // a child program owns the line
  uint8_t receive_buffer = 0;
  bool data_ready = false;  // the line announced a byte; it is taken when the program reads it
  uint8_t transmit_holding = 0;
  bool holding_full = false;  // a byte waits for the line
  // The byte was written at this delivery point: it leaves the holding register
  // one delivery point later (a character time), or when the program reads the
  // line status or the interrupt identification.
  bool holding_fresh = false;
  // The shift register sends the byte that left the holding register until the
  // next delivery point.
  bool shift_busy = false;
  uint8_t interrupt_enable = 0;     // register 1 (bits 0-3)
  uint8_t line_control = 0x03;      // register 3 (8 data bits, 1 stop, no parity)
  uint8_t modem_control = 0;        // register 4
  uint8_t scratch = 0;              // register 7
  uint16_t divisor = 12;            // the divisor latch (9600 bps); not applied to the host
  bool transmit_interrupt = false;  // the "transmitter empty" interrupt is pending
  uint8_t modem_lines = 0;          // CTS, DSR and DCD as the line last reported them
  uint8_t modem_delta = 0;          // their changes since the modem status was last read
  int polls_since_receive_check = 0;
  bool look_next = false;   // an idle wait passed: look for input at the next poll
  bool quick_look = false;  // the line wrote: a quick look for input at the next poll
  // Bytes the shift register sent, handed to the line together at the next
  // delivery point (or when this is full); wire_room is how many the line
  // takes, asked when the first byte comes.
  int wire_count = 0;
  int wire_room = 0;
  uint8_t wire[UART_WIRE_SIZE] = {};
};

extern Uart uart_com1;
extern Uart uart_com2;

// Registers both UARTs and the interrupt controller on the bus; pc_start calls
// it. Calling it again does nothing.
void install_serial_hardware();
// The UART of a port index (0 COM1, 1 COM2), nullptr for another.
Uart* uart_of_port(int port_index);
// Brings a UART to its reset state and releases its line (tests).
void uart_reset(Uart& uart);
// Puts a line behind a UART in place of the one QUILL_COMn names (tests).
void uart_attach_line(Uart& uart, SerialLine line);
// The host descriptors of the open lines and the events an idle wait should
// wake for (input when the program has read what arrived, output while bytes
// wait); returns how many were added to fds.
int serial_lines_wait_fds(pollfd* fds, int room);
