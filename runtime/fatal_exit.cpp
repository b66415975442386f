// The fatal exits: fatal_error with its "$door.err" entry and its $DOOR.BAT,
// error_exit and cannot_open, and the run-time error trap that turns every
// run-time fault into a fatal exit.
#include "runtime/fatal_exit.h"

#include <new>

#include "common/helpers.h"
#include "common/run_error.h"
#include "pc/dos.h"
#include "pc/traps.h"
#include "platform/bios_screen.h"
#include "platform/dos_services.h"
#include "platform/run_tools.h"
#include "runtime/caller_io.h"
#include "runtime/door_state.h"
#include "runtime/serial_port.h"

const char* const version_number = "2.72";
const char* const version_text = "Quillpost runtime 2.72 of 12-22-26 for PCBoard 14.0";

namespace {

constexpr const char* error_log_name = "$door.err";

bool in_fatal_error = false;

void run_error_trap(uint16_t code, uint32_t address) {
  // run_error has taken the trap out already; a processor fault comes here
  // directly. Either way a fault on the fatal path ends through the default
  // handler.
  set_run_error_handler(nullptr);
  remove_fault_traps();
  fatal_error(runtime_error_text(code, address));
}

// An allocation that finds no memory is the heap-overflow run-time error.
void heap_overflow() { run_error(203); }

void cpu_fault_trap(CpuFault fault, uint32_t address) {
  // The run-time error numbers of the processor's faults.
  uint16_t code = 216;  // general protection fault
  if (fault == CpuFault::divide_error) code = 200;
  run_error_trap(code, address);
}

}  // namespace

void write_door_bat() {
  const std::string& dir = door_state.system_directory;
  HandleText file;
  assign_handle_text(file, door_state.door_bat_name);
  if (text_rewrite(file) != 0) return;
  text_write_line(file, dir.substr(0, dir.size() < 2 ? dir.size() : 2));
  text_write_line(file, "cd " + (dir.size() > 2 ? dir.substr(2) : std::string()));
  text_write_line(file, "%1");
  text_close(file);
}

void fatal_error(std::string_view text) {
  if (in_fatal_error) dos_exit(99);  // a fault on the fatal path itself
  in_fatal_error = true;
  DoorState& s = door_state;
  newline();
  close_port();

  const std::string first_line =
      date_text() + " " + time_text() + " " + s.program_name + " " + version_text;
  HandleText log;
  const bool found = file_found(error_log_name);
  assign_handle_text(log, error_log_name);
  if ((found ? text_append(log) : text_rewrite(log)) == 0) {
    text_write_line(log, first_line);
    text_write_line(log, " " + std::string(text));
    text_close(log);
  }

  screen_line(first_line);
  caller_log(text, true);
  screen_line();
  if (s.start_code == '-') write_door_bat();
  if (!s.local_login) display_line("Fatal Error!  Returning to system...");
  close_trace_file();

  screen_text("(15 second delay) Press (Enter): \x07\x07");
  for (int round = 0; round < 150; ++round) {
    if (key_pressed()) break;
    delay(100);
  }
  screen_line();
  dos_exit(99);
}

void error_exit(std::string_view text) {
  screen_text("\x07\x07");
  fatal_error("Error: " + std::string(text));
}

void cannot_open() { error_exit("Can't open: " + last_file_name_text()); }

std::string runtime_error_text(uint16_t code, uint32_t address) {
  return "Runtime error: " + std::to_string(code) + " PC=" + hex_word(address >> 16) + ":" +
         hex_word(address & 0xFFFF);
}

void install_error_trap() {
  dos_set_break(false);
  set_run_error_handler(run_error_trap);
  install_fault_traps(cpu_fault_trap);
  std::set_new_handler(heap_overflow);
}
