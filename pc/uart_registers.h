// The names of the 8250 UART's registers and bits and of the 8259 interrupt
// controller's ports, shared by the chip models, the BIOS serial service and
// the door's serial port driver.
#pragma once
#include <cstdint>

constexpr uint16_t COM1_BASE = 0x3F8;
constexpr uint16_t COM2_BASE = 0x2F8;

// Register offsets from a UART's base port.
constexpr uint16_t UART_DATA = 0;              // receive buffer / transmit holding
constexpr uint16_t UART_INTERRUPT_ENABLE = 1;  // with the divisor latch: its high byte
constexpr uint16_t UART_INTERRUPT_ID = 2;
constexpr uint16_t UART_LINE_CONTROL = 3;
constexpr uint16_t UART_MODEM_CONTROL = 4;
constexpr uint16_t UART_LINE_STATUS = 5;
constexpr uint16_t UART_MODEM_STATUS = 6;
constexpr uint16_t UART_SCRATCH = 7;

// Interrupt enable bits.
constexpr uint8_t IER_RECEIVED = 0x01;
constexpr uint8_t IER_TRANSMIT = 0x02;
constexpr uint8_t IER_LINE_STATUS = 0x04;
constexpr uint8_t IER_MODEM = 0x08;
// Interrupt identification values, highest priority first after line status.
constexpr uint8_t IIR_NONE = 0x01;
constexpr uint8_t IIR_LINE_STATUS = 0x06;
constexpr uint8_t IIR_RECEIVED = 0x04;
constexpr uint8_t IIR_TRANSMIT = 0x02;
constexpr uint8_t IIR_MODEM = 0x00;
// Line control: the divisor latch access bit.
constexpr uint8_t LCR_DLAB = 0x80;
// Modem control bits.
constexpr uint8_t MCR_DTR = 0x01;
constexpr uint8_t MCR_RTS = 0x02;
constexpr uint8_t MCR_OUT2 = 0x08;
// Line status bits.
constexpr uint8_t LSR_DATA_READY = 0x01;
constexpr uint8_t LSR_TRANSMIT_EMPTY = 0x20;    // the holding register is empty
constexpr uint8_t LSR_TRANSMITTER_IDLE = 0x40;  // holding and shift register both empty
// Modem status bits: the lines and, below them, their changes since the last read.
constexpr uint8_t MSR_DELTA_CTS = 0x01;
constexpr uint8_t MSR_DELTA_DSR = 0x02;
constexpr uint8_t MSR_DELTA_CARRIER = 0x08;
constexpr uint8_t MSR_CTS = 0x10;
constexpr uint8_t MSR_DSR = 0x20;
constexpr uint8_t MSR_CARRIER = 0x80;

// The interrupt controller: command port (end of interrupt) and mask register.
constexpr uint16_t PIC_COMMAND_PORT = 0x20;
constexpr uint16_t PIC_MASK_PORT = 0x21;
constexpr uint8_t PIC_END_OF_INTERRUPT = 0x20;
