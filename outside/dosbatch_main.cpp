// dosbatch FILE [ARGS]: runs a DOS batch file with its parameters.
#include <cstdio>
#include <string>
#include <vector>

#include "common/helpers.h"
#include "outside/dosbatch_run.h"
#include "pc/pc.h"

namespace {

const char HELP[] =
    "Usage: dosbatch FILE [ARGS]\n"
    "Runs the DOS batch file FILE (a DOS name; .BAT is added when needed) with ARGS\n"
    "as %1..%9, as the command interpreter does for the door's batch files: echo,\n"
    "rem, cd, a drive change, del, if exist, programs and chaining to another batch\n"
    "file. QUILL_DRIVE_X maps DOS drives to host directories. The exit code is the\n"
    "last program's error level; 1 when FILE does not exist.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && is_help_parameter(argv[1])) {
    std::fputs(HELP, stdout);
    return 0;
  }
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
