// I/O ports, interrupt vectors and the interrupt flag of the emulated PC.
// Devices (the UART and interrupt controller models) register port ranges;
// interrupts are delivered synchronously at delivery points: every port access,
// enable_interrupts, give-up-time-slice and BIOS keyboard check.
#pragma once
#include <cstdint>

struct pollfd;

using InterruptHandler = void (*)();

uint8_t port_in(uint16_t port);
void port_out(uint16_t port, uint8_t value);

void disable_interrupts();
// Sets the interrupt flag and delivers what is pending.
void enable_interrupts();
bool interrupts_enabled();

InterruptHandler get_interrupt_vector(uint8_t number);
void set_interrupt_vector(uint8_t number, InterruptHandler handler);

// A device model on the bus: its ports, and its part in delivery.
struct PortDevice {
  uint16_t first_port = 0;
  uint16_t last_port = 0;
  uint8_t (*read)(uint16_t port) = nullptr;
  void (*write)(uint16_t port, uint8_t value) = nullptr;
  // Looks at the host side without blocking and updates the device's state.
  void (*poll)() = nullptr;
  // Adds the host descriptors an idle wait should wake for; returns how many.
  int (*wait_fds)(pollfd* fds, int room) = nullptr;
  // Asks for interrupt vector number when interrupts are enabled (-1: none).
  int (*pending_interrupt)() = nullptr;
  // A child program owns the host lines while it runs (true), or no longer (false).
  void (*suspend)(bool child_running) = nullptr;
};
void register_port_device(const PortDevice& device);

// One delivery point: polls every device and, when interrupts are enabled, calls
// the installed handler of each pending interrupt before returning.
void deliver_interrupts();
// Tells the devices that a child program owns the host lines (exec) or not.
void suspend_devices(bool child_running);

// The serial hardware (the 8250 UARTs of COM1 and COM2 and the 8259 controller,
// pc/uart.cpp and pc/pic.cpp): pc_start installs it on the bus. Idempotent.
void install_serial_hardware();
