// The run-time error hook, its default handler and the stack of error scopes.
#include "common/run_error.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "pc/dos.h"
#include "pc/pc.h"

namespace {

void default_run_error(uint16_t code, uint32_t) {
  std::string line = "Runtime error " + std::to_string(code) + "\r\n";
  uint16_t done = 0;
  dos_write(DOS_STDOUT, line.data(), uint16_t(line.size()), done);
  pc_stop();  // the terminal back to normal before the host sees the line
  std::fputs(("Runtime error " + std::to_string(code) + "\n").c_str(), stderr);
  std::fflush(stderr);
  dos_exit(99);
}

RunErrorHandler current_handler = nullptr;

// The innermost open scope; each links to the one around it.
RunErrorScope* innermost_scope = nullptr;

}  // namespace

void set_run_error_handler(RunErrorHandler handler) { current_handler = handler; }

RunErrorHandler run_error_handler() {
  return current_handler ? current_handler : default_run_error;
}

RunErrorScope::RunErrorScope(RunErrorCleanup cleanup_in)
    : cleanup(cleanup_in), outer(innermost_scope) {
  innermost_scope = this;
}

RunErrorScope::~RunErrorScope() { close(); }

void RunErrorScope::close() {
  if (!open) return;
  open = false;
  // Scopes close innermost first; one closed out of turn is unlinked where it is.
  RunErrorScope** link = &innermost_scope;
  while (*link != nullptr && *link != this) link = &(*link)->outer;
  if (*link == this) *link = outer;
}

int open_run_error_scopes() {
  int n = 0;
  for (const RunErrorScope* s = innermost_scope; s != nullptr; s = s->outer) ++n;
  return n;
}

[[noreturn]] void run_error(uint16_t code) {
  uint32_t address = uint32_t(reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
  if (address == 0) address = 1;
  while (innermost_scope != nullptr) {
    RunErrorScope* scope = innermost_scope;
    scope->close();
    scope->cleanup(code);
  }
  // Segment:offset form: the high and low halves of the return address.
  const RunErrorHandler handler = run_error_handler();
  current_handler = nullptr;
  handler(code, address);
  default_run_error(code, address);
  dos_exit(99);  // not reached: default_run_error ends the program
}
