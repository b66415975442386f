// dsz: carries out a DSZ command line of the door's node configuration with
// the matching lrzsz program on the line QUILL_COM<N> names. Exit code 0
// exactly for a good transfer.
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/helpers.h"
#include "outside/dsz_command.h"
#include "outside/dsz_transfer.h"

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> words(argv + 1, argv + argc);
  if (words.size() == 1 && is_help_parameter(words[0])) {
    std::fputs(DSZ_USAGE, stdout);
    return 0;
  }
  DszCommand command;
  std::string error;
  if (!parse_dsz_command(words, command, error)) {
    std::fprintf(stderr, "dsz: %s\n%s", error.c_str(), DSZ_USAGE);
    return DSZ_BAD_COMMAND;
  }
  dsz_catch_stop_requests();
  return run_dsz(command, RelayLimits{});
}
