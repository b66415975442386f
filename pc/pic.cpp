// The 8259 interrupt controller model (see pic.h).
#include "pc/pic.h"

#include "pc/ports.h"

namespace {

struct Pic {
  uint8_t mask = 0xB8;           // the PC's start-up mask: COM1 and COM2 masked
  uint8_t requests = 0;          // interrupt request register
  uint8_t in_service = 0;        // in-service register
  bool read_in_service = false;  // OCW3 chose the in-service register for reads of 20h
};
Pic pic;

void (*poll_devices)() = nullptr;

}  // namespace

uint8_t pic_line_levels = 0;

namespace {

uint8_t pic_read(uint16_t port) {
  if (port == 0x21) return pic.mask;
  return pic.read_in_service ? pic.in_service : pic.requests;
}

// The highest-priority bit (IRQ 0 first) of a set, or -1.
int highest(uint8_t bits) {
  for (int i = 0; i < 8; ++i)
    if (bits & (1 << i)) return i;
  return -1;
}

void pic_write(uint16_t port, uint8_t value) {
  if (port == 0x21) {
    pic.mask = value;
    return;
  }
  if ((value & 0x18) == 0x08) {  // OCW3: register to read
    if (value & 0x02) pic.read_in_service = (value & 0x01) != 0;
    return;
  }
  if ((value & 0x18) != 0) return;  // initialisation words: the PC's set-up is kept
  int command = value >> 5;
  if (command == 1) {  // non-specific end of interrupt
    int i = highest(pic.in_service);
    if (i >= 0) pic.in_service = uint8_t(pic.in_service & ~(1 << i));
  } else if (command == 3) {  // specific end of interrupt
    pic.in_service = uint8_t(pic.in_service & ~(1 << (value & 7)));
  }
}

void pic_poll() {
  if (poll_devices) poll_devices();
}

// The acknowledge cycle: the vector of the request to serve now, or -1.
int pic_pending() {
  for (;;) {
    int i = highest(uint8_t(pic.requests & ~pic.mask));
    if (i < 0) return -1;
    int busy = highest(pic.in_service);
    if (busy >= 0 && busy <= i) return -1;
    pic.requests = uint8_t(pic.requests & ~(1 << i));
    // Without a handler the BIOS's default one ends the interrupt at once.
    if (get_interrupt_vector(uint8_t(8 + i)) == nullptr) continue;
    pic.in_service = uint8_t(pic.in_service | (1 << i));
    return 8 + i;
  }
}

}  // namespace

void pic_set_line(int irq, bool high) {
  if (irq < 0 || irq > 7) return;
  uint8_t bit = uint8_t(1 << irq);
  bool was = (pic_line_levels & bit) != 0;
  if (high && !was) pic.requests |= bit;  // edge triggered
  if (!high) pic.requests = uint8_t(pic.requests & ~bit);
  pic_line_levels = high ? uint8_t(pic_line_levels | bit) : uint8_t(pic_line_levels & ~bit);
}

uint8_t pic_mask() { return pic.mask; }
uint8_t pic_requests() { return pic.requests; }
uint8_t pic_in_service() { return pic.in_service; }

void pic_reset(uint8_t mask) {
  pic = Pic{};
  pic.mask = mask;
  pic_line_levels = 0;
}

void pic_install(void (*poll)()) {
  static bool installed = false;
  if (poll) poll_devices = poll;
  if (installed) return;
  installed = true;
  PortDevice device;
  device.first_port = 0x20;
  device.last_port = 0x21;
  device.read = pic_read;
  device.write = pic_write;
  device.poll = pic_poll;
  device.pending_interrupt = pic_pending;
  register_port_device(device);
}
