// dosbatch FILE [ARGS]: runs a DOS batch file with its parameters.
#include <cstdio>
#include <string>
#include <vector>

#include "outside/dosbatch_run.h"
#include "pc/pc.h"

int main(int argc, char** argv) {
  pc_start_console(argc, argv);
  if (argc < 2) {
    fprintf(stderr, "Usage: dosbatch FILE [ARGS]\n");
    pc_stop();
    return BATCH_USAGE;
  }
  std::vector<std::string> args(argv + 2, argv + argc);
  int code = run_batch_file(argv[1], args);
  fflush(stdout);
  pc_stop();
  return code;
}
