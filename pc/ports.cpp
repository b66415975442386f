// The emulated PC's bus: I/O ports of the registered devices, the interrupt flag,
// the interrupt vectors, synchronous delivery of interrupts, and the idle wait.
#include "pc/ports.h"

#include <poll.h>

#include <cerrno>
#include <vector>

#include "pc/clock.h"
#include "pc/machine.h"

namespace {

struct Bus {
  std::vector<PortDevice> devices;
  bool interrupts_on = true;
  bool delivering = false;  // a handler runs: no nested delivery
  InterruptHandler vectors[256] = {};
};
// Constant-initialized, so a device may register before main (and no guard
// is looked at on every port access).
constinit Bus the_bus;
inline Bus& bus() { return the_bus; }

constexpr int MAX_HANDLER_CALLS = 64;  // per delivery point, against a device that never quiets

}  // namespace

void register_port_device(const PortDevice& device) { bus().devices.push_back(device); }

uint8_t port_in(uint16_t port) {
  uint8_t value = 0xFF;  // nothing on the bus reads as all ones
  for (const PortDevice& d : bus().devices) {
    if (port >= d.first_port && port <= d.last_port && d.read) {
      value = d.read(port);
      break;
    }
  }
  deliver_interrupts();
  return value;
}

void port_out(uint16_t port, uint8_t value) {
  for (const PortDevice& d : bus().devices) {
    if (port >= d.first_port && port <= d.last_port && d.write) {
      d.write(port, value);
      break;
    }
  }
  deliver_interrupts();
}

void disable_interrupts() { bus().interrupts_on = false; }

void enable_interrupts() {
  bus().interrupts_on = true;
  deliver_interrupts();
}

bool interrupts_enabled() { return bus().interrupts_on; }

InterruptHandler get_interrupt_vector(uint8_t number) { return bus().vectors[number]; }

void set_interrupt_vector(uint8_t number, InterruptHandler handler) {
  bus().vectors[number] = handler;
}

void deliver_interrupts() {
  if (bus().delivering) return;
  bus().delivering = true;
  for (size_t i = 0; i < bus().devices.size(); ++i)
    if (bus().devices[i].poll) bus().devices[i].poll();
  for (int calls = 0; calls < MAX_HANDLER_CALLS && bus().interrupts_on;) {
    int vector = -1;
    for (size_t i = 0; i < bus().devices.size() && vector < 0; ++i)
      if (bus().devices[i].pending_interrupt) vector = bus().devices[i].pending_interrupt();
    if (vector < 0 || vector > 255) break;
    InterruptHandler handler = bus().vectors[vector];
    if (!handler) break;
    // The processor clears the interrupt flag on entry; the return restores it.
    bus().interrupts_on = false;
    handler();
    bus().interrupts_on = true;
    ++calls;
  }
  bus().delivering = false;
}

void suspend_devices(bool child_running) {
  for (const PortDevice& d : bus().devices)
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
  const int wake_fd = terminal_wake_fd();
  if (wake_fd >= 0) fds[n++] = pollfd{wake_fd, POLLIN, 0};
  for (const PortDevice& d : bus().devices)
    if (d.wait_fds && n < ROOM) n += d.wait_fds(fds + n, ROOM - n);
  if (pc_clock_is_virtual()) {
    // Virtual time: the wait passes at once.
    if (n > 0) ::poll(fds, nfds_t(n), 0);
    pc_clock_advance(max_ms);
  } else if (n > 0) {
    while (::poll(fds, nfds_t(n), pc_clock_host_wait_ms(max_ms)) < 0 && errno == EINTR &&
           !terminal_wants_drawing()) {
    }
  } else if (max_ms > 0) {
    ::poll(nullptr, 0, pc_clock_host_wait_ms(max_ms));
  }
  if (wake_fd >= 0) terminal_drain_wake();
  if (key_fd >= 0) terminal_keys_seen(fds[0].revents != 0);
  terminal_pump_keys();
  deliver_interrupts();
}
