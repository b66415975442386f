// Fatal signals of the host turned into calls of the emulated PC's fault trap.
#include "pc/traps.h"

#include <signal.h>
#include <ucontext.h>

#include <cstdint>
#include <cstdlib>

namespace {

// Null while no traps are set; on_fault must copy it before calling remove_fault_traps, which
// clears it.
CpuFaultHandler fault_handler = nullptr;
constexpr int trapped_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr size_t trap_stack_size = 256 * 1024;
// Allocated by the first install and kept for later ones, so a handler can still run when the
// ordinary stack is exhausted.
void* trap_stack = nullptr;

uint32_t fault_address(const siginfo_t* info, void* context) {
  uintptr_t pc = 0;
#if defined(__x86_64__)
  pc = uintptr_t(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  pc = uintptr_t(static_cast<ucontext_t*>(context)->uc_mcontext.pc);
#else
  (void)context;
#endif
  // Reached on other processors, or after a jump to address zero.
  if (pc == 0) pc = reinterpret_cast<uintptr_t>(info->si_addr);
  uint32_t address = uint32_t(pc & 0xFFFFFFFFu);
  // Keeps the low 32 bits, so 0x7F0012345678 gives 0x12345678; zero becomes 1, so the handler
  // never gets 0.
  return address != 0 ? address : 1;
}

void on_fault(int signal_number, siginfo_t* info, void* context) {
  // Stands for SIGSEGV and SIGBUS.
  CpuFault fault = CpuFault::protection_fault;
  if (signal_number == SIGFPE) fault = CpuFault::divide_error;
  if (signal_number == SIGILL) fault = CpuFault::invalid_opcode;
  CpuFaultHandler handler = fault_handler;
  // All four traps go before the handler runs, so a second fault inside it takes the default
  // action instead of coming back here.
  remove_fault_traps();
  if (handler) handler(fault, fault_address(info, context));
  // A handler that returns leaves the fault to the host's default action.
  raise(signal_number);
}

}  // namespace

void install_fault_traps(CpuFaultHandler handler) {
  fault_handler = handler;
  if (trap_stack == nullptr) {
    trap_stack = std::malloc(trap_stack_size);
    if (trap_stack != nullptr) {
      stack_t stack{};
      stack.ss_sp = trap_stack;
      stack.ss_size = trap_stack_size;
      sigaltstack(&stack, nullptr);
    }
  }
  struct sigaction action {};
  action.sa_sigaction = on_fault;
  // SA_NODEFER keeps the signal unblocked, so the raise in on_fault acts at once.
  action.sa_flags = static_cast<int>(SA_SIGINFO | SA_ONSTACK | SA_NODEFER | SA_RESETHAND);
  sigemptyset(&action.sa_mask);
  for (int s : trapped_signals) sigaction(s, &action, nullptr);
}

void remove_fault_traps() {
  fault_handler = nullptr;
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int s : trapped_signals) sigaction(s, &action, nullptr);
}
