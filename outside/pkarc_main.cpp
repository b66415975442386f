// pkarc: moves files into an ARC archive ("pkarc m ARCHIVE PATTERN") or lists
// one ("pkarc v ARCHIVE"). Exit code 0 on success; a failure is one line on
// standard error and exit code 1.
#include <malloc.h>

#include <cstdio>
#include <string>

#include "outside/arc_archive.h"
#include "pc/pc.h"

namespace {

int finish(bool ok, const std::string& error) {
  fflush(stdout);
  if (!ok) fprintf(stderr, "pkarc: %s\n", error.c_str());
  pc_stop();
  return ok ? 0 : 1;
}

bool is_command(const char* arg, char letter) {
  return (arg[0] == letter || arg[0] == letter - 'a' + 'A') && arg[1] == '\0';
}

}  // namespace

int main(int argc, char** argv) {
  // The coders take and give back buffers of some hundred kilobytes for each
  // file: kept in the heap rather than mapped afresh each time, their memory is
  // set up once and used again.
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  pc_start_console(argc, argv);
  std::string error;
  if (argc == 4 && is_command(argv[1], 'm')) {
    bool ok = arc_move_files(argv[2], argv[3], error);
    return finish(ok, error);
  }
  if (argc == 3 && is_command(argv[1], 'v')) {
    std::string listing;
    bool ok = arc_list(argv[2], listing, error);
    fputs(listing.c_str(), stdout);
    return finish(ok, error);
  }
  return finish(false, "usage: pkarc m ARCHIVE PATTERN | pkarc v ARCHIVE");
}
