// The BIOS serial service (interrupt 14h, functions 1, 2 and 3) over the UART
// models, as the PC's BIOS does it: through the UART's registers, polling.
#include "pc/bios_serial.h"

#include "pc/clock.h"
#include "pc/ports.h"
#include "pc/uart.h"

namespace {

// How long functions 1 and 2 wait for the transmitter or for a character.
constexpr int64_t BIOS_SERIAL_WAIT_MS = 1000;

// Waits (giving up the time slice) until the line status shows one of the bits.
bool wait_for_status(uint16_t base, uint8_t bits, uint8_t& status) {
  int64_t start = pc_clock_now_ms();
  for (;;) {
    status = port_in(uint16_t(base + UART_LINE_STATUS));
    if (status & bits) return true;
    int64_t waited = pc_clock_now_ms() - start;
    if (waited < 0 || waited >= BIOS_SERIAL_WAIT_MS) return false;
    pc_idle_wait(5);
  }
}

}  // namespace

uint16_t bios_serial_send(int16_t port, uint8_t character) {
  Uart* uart = uart_of_port(port);
  if (uart == nullptr) return uint16_t((BIOS_SERIAL_TIMEOUT << 8) | character);
  install_serial_hardware();
  uint16_t base = uart->base;
  uint16_t mcr = uint16_t(base + UART_MODEM_CONTROL);
  port_out(mcr, uint8_t(port_in(mcr) | MCR_DTR | MCR_RTS));
  uint8_t status = 0;
  if (!wait_for_status(base, LSR_TRANSMIT_EMPTY, status))
    return uint16_t(((status | BIOS_SERIAL_TIMEOUT) << 8) | character);
  port_out(uint16_t(base + UART_DATA), character);
  status = port_in(uint16_t(base + UART_LINE_STATUS));
  return uint16_t(((status & 0x7F) << 8) | character);
}

uint16_t bios_serial_receive(int16_t port) {
  Uart* uart = uart_of_port(port);
  if (uart == nullptr) return uint16_t(BIOS_SERIAL_TIMEOUT << 8);
  install_serial_hardware();
  uint16_t base = uart->base;
  uint16_t mcr = uint16_t(base + UART_MODEM_CONTROL);
  port_out(mcr, uint8_t(port_in(mcr) | MCR_DTR));
  uint8_t status = 0;
  if (!wait_for_status(base, LSR_DATA_READY, status))
    return uint16_t((status | BIOS_SERIAL_TIMEOUT) << 8);
  uint8_t character = port_in(uint16_t(base + UART_DATA));
  // The error bits only (overrun, parity, framing, break), as the BIOS gives them.
  return uint16_t(((status & 0x1E) << 8) | character);
}

uint16_t bios_serial_status(int16_t port) {
  Uart* uart = uart_of_port(port);
  if (uart == nullptr) return uint16_t(BIOS_SERIAL_TIMEOUT << 8);
  install_serial_hardware();
  uint16_t base = uart->base;
  uint8_t line = port_in(uint16_t(base + UART_LINE_STATUS));
  uint8_t modem = port_in(uint16_t(base + UART_MODEM_STATUS));
  return uint16_t((line << 8) | modem);
}
