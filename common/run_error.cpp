// The run-time error hook and its default handler.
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

}  // namespace

void set_run_error_handler(RunErrorHandler handler) { current_handler = handler; }

RunErrorHandler run_error_handler() {
  return current_handler ? current_handler : default_run_error;
}

[[noreturn]] void run_error(uint16_t code) {
  uint32_t address = uint32_t(reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
  if (address == 0) address = 1;
  // Segment:offset form: the high and low halves of the return address.
  run_error_handler()(code, address);
  default_run_error(code, address);
  dos_exit(99);  // not reached: default_run_error ends the program
}
