// The start and end that pkarc and pkxarc share (see arc_program.h).
#include "outside/arc_program.h"

#include <malloc.h>

#include <cstdio>

#include "pc/host_replace.h"
#include "pc/pc.h"

void arc_program_start(int argc, char** argv) {
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  host_temp_install_cleanup();
  pc_start_console(argc, argv);
}

int arc_program_finish(const char* program, bool ok, const std::string& error) {
  host_temp_discard_all();
  fflush(stdout);
  if (!ok) fprintf(stderr, "%s: %s\n", program, error.c_str());
  pc_stop();
  return ok ? 0 : 1;
}
