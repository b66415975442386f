// quillset: the door's setup program, run once by the sysop at the console.
#include <cstdio>

#include "pc/pc.h"
#include "setup/quillset.h"

int main(int argc, char** argv) {
  pc_start_console(argc, argv);
  SetupConsole console{stdin, stdout, stderr};
  int code = run_setup(console);
  fflush(stdout);
  pc_stop();
  return code;
}
