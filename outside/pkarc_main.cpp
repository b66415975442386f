// pkarc: moves files into an ARC archive ("pkarc m ARCHIVE PATTERN") or lists
// one ("pkarc v ARCHIVE"). Exit code 0 on success; a failure is one line on
// standard error and exit code 1.
#include <cstdio>
#include <string>

#include "arc/arc_archive.h"
#include "common/helpers.h"
#include "outside/arc_program.h"

namespace {

const char HELP[] =
    "Usage: pkarc m ARCHIVE PATTERN | pkarc v ARCHIVE\n"
    "m moves the files that match PATTERN (DOS wildcards * and ?) into the ARC\n"
    "archive ARCHIVE (made when missing; members of the same name are replaced)\n"
    "and deletes them; v lists the archive's members. Names are DOS names:\n"
    "relative to the current directory, or on a drive that QUILL_DRIVE_X maps.\n"
    "Exit code 0 on success; a failure is one line on standard error and exit\n"
    "code 1.\n";

int finish(bool ok, const std::string& error) { return arc_program_finish("pkarc", ok, error); }

bool is_command(const char* arg, char letter) {
  return upper_char(arg[0]) == upper_char(letter) && arg[1] == '\0';
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && is_help_parameter(argv[1])) {
    std::fputs(HELP, stdout);
    return 0;
  }
  arc_program_start(argc, argv);
  std::string error;
  if (argc == 4 && is_command(argv[1], 'm')) {
    bool ok = arc_move_files(argv[2], argv[3], error);
    return finish(ok, error);
  }
  if (argc == 3 && is_command(argv[1], 'v')) {
    bool ok = arc_list(argv[2], stdout, error);
    return finish(ok, error);
  }
  return finish(false, "usage: pkarc m ARCHIVE PATTERN | pkarc v ARCHIVE");
}
