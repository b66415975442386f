// The start and end that pkarc and pkxarc share (see arc_program.h).
#include "outside/arc_program.h"

#include <malloc.h>

#include <cstdio>

#include "pc/pc.h"

void arc_program_start(int argc, char** argv) {
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  pc_start_console(argc, argv);
}

int arc_program_finish(const char* program, bool ok, const std::string& error) {
  fflush(stdout);
  if (!ok) fprintf(stderr, "%s: %s\n", program, error.c_str());
  pc_stop();
  return ok ? 0 : 1;
}
