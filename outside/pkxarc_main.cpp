// pkxarc: extracts every member of an ARC archive into a directory ("pkxarc
// ARCHIVE DIRECTORY", the current one when none is given) or lists the archive
// ("pkxarc v ARCHIVE"). Exit code 0 on success; a failure is one line on standard
// error and exit code 1, and leaves no member file behind.
#include <cstdio>
#include <string>

#include "arc/arc_archive.h"
#include "outside/arc_program.h"

namespace {

int finish(bool ok, const std::string& error) { return arc_program_finish("pkxarc", ok, error); }

}  // namespace

int main(int argc, char** argv) {
  arc_program_start(argc, argv);
  std::string error;
  if (argc == 3 && (std::string(argv[1]) == "v" || std::string(argv[1]) == "V")) {
    std::string listing;
    bool ok = arc_list(argv[2], listing, error);
    fputs(listing.c_str(), stdout);
    return finish(ok, error);
  }
  if (argc == 2 || argc == 3) {
    bool ok = arc_extract_all(argv[1], argc == 3 ? argv[2] : ".", error);
    return finish(ok, error);
  }
  return finish(false, "usage: pkxarc ARCHIVE [DIRECTORY] | pkxarc v ARCHIVE");
}
