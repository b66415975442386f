// The BIOS serial service (interrupt 14h) of the emulated PC, over the same
// UART models and host lines as the hardware. The port is a port index
// (0 = COM1, 1 = COM2); another index has no port and reports a time-out.
#pragma once
#include <cstdint>

// Line status bit of the BIOS answers: the call timed out (or there is no port).
constexpr uint8_t BIOS_SERIAL_TIMEOUT = 0x80;

// Function 1: sends the character once the transmitter is empty (raising DTR
// and RTS first). Result: AH = line status (bit 7 on a time-out), AL = the character.
uint16_t bios_serial_send(int16_t port, uint8_t character);
// Function 2: waits (bounded) for a received character. Result: AH = line
// status (bit 7 on a time-out), AL = the character.
uint16_t bios_serial_receive(int16_t port);
// Function 3: AH = line status (bit 0 data ready), AL = modem status (bit 7 carrier detect).
uint16_t bios_serial_status(int16_t port);
