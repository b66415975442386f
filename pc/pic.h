// The 8259 interrupt controller model at ports 20h (command: end of interrupt)
// and 21h (the mask register). IRQ n raises vector 8 + n; a request is taken
// on the rising edge of the line and held in service until end of interrupt.
#pragma once
#include <cstdint>

// Registers the controller on the bus (install_serial_hardware does it);
// poll_lines runs first at every delivery point, so the devices behind the
// request lines bring them up to date before the controller is asked.
void pic_install(void (*poll_lines)() = nullptr);
// A device drives its interrupt line high or low.
void pic_set_line(int irq, bool high);
// The level of each request line (bit n: IRQ n).
extern uint8_t pic_line_levels;
// pic_set_line, skipped when the line is already at that level (devices call
// it at every register access).
inline void pic_drive_line(int irq, bool high) {
  if (((pic_line_levels >> irq) & 1) != (high ? 1 : 0)) pic_set_line(irq, high);
}
// The mask register (bit n set: IRQ n masked).
uint8_t pic_mask();
// Requests waiting and in service (bit n: IRQ n), for tests.
uint8_t pic_requests();
uint8_t pic_in_service();
// Back to power-on: all lines low, nothing requested, mask as given.
void pic_reset(uint8_t mask = 0xB8);
