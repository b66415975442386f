// Start and stop of the emulated PC; the program's parameters and environment,
// Ctrl-Break checking and program termination.
#include "pc/pc.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pc/clock.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "pc/ports.h"

namespace {

struct ProgramState {
  std::vector<std::string> params;  // 0 is the program's name
  bool started = false;
  bool break_checking = false;
  std::string reports_after_screen;  // pc_report_line's lines held for pc_stop
};
ProgramState g_program;

}  // namespace

// The parameters, the clock and the clean-up at exit: common to both starts.
static void start_program(int argc, char** argv) {
  g_program.params.clear();
  for (int i = 0; i < argc; ++i) g_program.params.emplace_back(argv[i] ? argv[i] : "");
  pc_clock_use_real();
  if (!g_program.started) {
    g_program.started = true;
    std::atexit(pc_stop);
  }
}

void pc_start(int argc, char** argv) {
  start_program(argc, argv);
  install_serial_hardware();  // the UARTs and the interrupt controller on the bus
  terminal_start();
}

void pc_start_console(int argc, char** argv) { start_program(argc, argv); }

void pc_report_line(std::string_view line) {
  std::string text(line);
  text += '\n';
  if (terminal_active() && isatty(STDERR_FILENO)) {
    g_program.reports_after_screen += text;
    return;
  }
  fwrite(text.data(), 1, text.size(), stderr);
  fflush(stderr);
}

void pc_stop() {
  terminal_stop();
  if (terminal_active() || g_program.reports_after_screen.empty()) return;
  fwrite(g_program.reports_after_screen.data(), 1, g_program.reports_after_screen.size(), stderr);
  fflush(stderr);
  g_program.reports_after_screen.clear();
}

bool dos_get_env(const char* name, std::string& value) {
  const char* v = name ? std::getenv(name) : nullptr;
  if (!v) return false;
  value = v;
  return true;
}

int dos_param_count() { return g_program.params.empty() ? 0 : int(g_program.params.size()) - 1; }

std::string dos_param(int n) {
  if (n < 0 || size_t(n) >= g_program.params.size()) return "";
  return g_program.params[size_t(n)];
}

void dos_set_break(bool on) { g_program.break_checking = on; }

void dos_exit(uint8_t code) {
  pc_stop();
  dos_close_all_files();
  std::exit(code);
}
