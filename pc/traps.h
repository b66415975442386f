// Fatal processor faults of the emulated PC (a bad memory access, a divide
// error, an invalid instruction) handed to one trap handler. This is the one
// place that knows the host's signals.
#pragma once
#include <cstdint>

enum class CpuFault : uint8_t {
  divide_error,      // arithmetic fault (SIGFPE)
  protection_fault,  // bad memory access (SIGSEGV, SIGBUS)
  invalid_opcode,    // illegal instruction (SIGILL)
};

// address: where the fault happened (the instruction address where the host
// tells it, else the faulting address), its low 32 bits; never 0.
using CpuFaultHandler = void (*)(CpuFault fault, uint32_t address);

// Installs the handler for every fatal fault; it runs on a stack of its own (so a
// stack overflow can be reported) and the fault's default action is restored
// before it runs, so a second fault inside the handler ends the process.
void install_fault_traps(CpuFaultHandler handler);
// Back to the host's default actions.
void remove_fault_traps();
