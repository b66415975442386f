// makeboard: writes the sample PCBoard 14 board for the demo and the tests.
#include <cstdio>
#include <string>

#include "sampleboard/sample_board.h"

// Turns the command line into options and writes the board from them. The exit code is 0 for
// success or help, 1 when writing fails and 2 for a bad command line, with the reason on stderr.
int main(int argc, char** argv) {
  BoardOptions options;
  std::string error;
  switch (parse_board_options(argc, argv, options, error)) {
    case BoardCommand::help:
      std::fputs(board_usage().c_str(), stdout);
      return 0;
    case BoardCommand::error:
      std::fprintf(stderr, "%s\n", error.c_str());
      return 2;
    case BoardCommand::write:
      break;
  }
  if (!write_sample_board(options, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::printf("makeboard: sample board written to %s (drive C:), caller %d on node %d\n",
              options.directory.c_str(), options.caller, options.node);
  return 0;
}
