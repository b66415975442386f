// The emulated PC's bus: I/O ports of the registered devices, the interrupt flag,
// the interrupt vectors, synchronous delivery of interrupts, and the idle wait.
#include <cerrno>
#include <poll.h>
#include <vector>

#include "pc/clock.h"
#include "pc/machine.h"
#include "pc/ports.h"

namespace {

struct Bus {
  std::vector<PortDevice> devices;
  bool interrupts_on = true;
  bool delivering = false;  // a handler runs: no nested delivery
  InterruptHandler vectors[256] = {};
};
Bus g_bus;

constexpr int MAX_HANDLER_CALLS = 64;  // per delivery point, against a device that never quiets

}  // namespace

void register_port_device(const PortDevice& device) { g_bus.devices.push_back(device); }

uint8_t port_in(uint16_t port) {
  uint8_t value = 0xFF;  // nothing on the bus reads as all ones
  for (const PortDevice& d : g_bus.devices) {
    if (port >= d.first_port && port <= d.last_port && d.read) {
      value = d.read(port);
      break;
    }
  }
  deliver_interrupts();
  return value;
}

void port_out(uint16_t port, uint8_t value) {
  for (const PortDevice& d : g_bus.devices) {
    if (port >= d.first_port && port <= d.last_port && d.write) {
      d.write(port, value);
      break;
    }
  }
  deliver_interrupts();
}

void disable_interrupts() { g_bus.interrupts_on = false; }

void enable_interrupts() {
  g_bus.interrupts_on = true;
  deliver_interrupts();
}

bool interrupts_enabled() { return g_bus.interrupts_on; }

InterruptHandler get_interrupt_vector(uint8_t number) { return g_bus.vectors[number]; }

void set_interrupt_vector(uint8_t number, InterruptHandler handler) { g_bus.vectors[number] = handler; }

void deliver_interrupts() {
  if (g_bus.delivering) return;
  g_bus.delivering = true;
  for (size_t i = 0; i < g_bus.devices.size(); ++i)
    if (g_bus.devices[i].poll) g_bus.devices[i].poll();
  for (int calls = 0; calls < MAX_HANDLER_CALLS && g_bus.interrupts_on;) {
    int vector = -1;
    for (size_t i = 0; i < g_bus.devices.size() && vector < 0; ++i)
      if (g_bus.devices[i].pending_interrupt) vector = g_bus.devices[i].pending_interrupt();
    if (vector < 0 || vector > 255) break;
    InterruptHandler handler = g_bus.vectors[vector];
    if (!handler) break;
    // The processor clears the interrupt flag on entry; the return restores it.
    g_bus.interrupts_on = false;
    handler();
    g_bus.interrupts_on = true;
    ++calls;
  }
  g_bus.delivering = false;
}

void suspend_devices(bool child_running) {
  for (const PortDevice& d : g_bus.devices)
    if (d.suspend) d.suspend(child_running);
}

void pc_idle_wait(int max_ms) {
  if (max_ms < 0) max_ms = 0;
  terminal_refresh();
  constexpr int ROOM = 16;
  pollfd fds[ROOM];
  int n = 0;
  int key_fd = terminal_key_fd();
  if (key_fd >= 0) fds[n++] = pollfd{key_fd, POLLIN, 0};
  for (const PortDevice& d : g_bus.devices)
    if (d.wait_fds && n < ROOM) n += d.wait_fds(fds + n, ROOM - n);
  if (pc_clock_is_virtual()) {
    // Virtual time: the wait passes at once.
    if (n > 0) ::poll(fds, nfds_t(n), 0);
    pc_clock_advance(max_ms);
  } else if (n > 0) {
    while (::poll(fds, nfds_t(n), max_ms) < 0 && errno == EINTR) {
    }
  } else if (max_ms > 0) {
    ::poll(nullptr, 0, max_ms);
  }
  terminal_pump_keys();
  deliver_interrupts();
}
