// quillset: the door's setup program, run once by the sysop at the console.
#include <cstdio>

#include "pc/dos.h"
#include "pc/pc.h"
#include "pc/termination.h"
#include "setup/quillset.h"

int main(int argc, char** argv) {
  pc_start_console(argc, argv);
  // Ctrl-C, a kill or a hang-up in the middle takes back what the run made.
  pc_catch_termination();
  SetupConsole console{stdin, stdout, stderr};
  int code = dos_param_count() > 0 ? setup_parameters(console, dos_param(1)) : run_setup(console);
  fflush(stdout);
  pc_stop();
  return code;
}
