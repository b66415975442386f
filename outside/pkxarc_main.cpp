// pkxarc: extracts every member of an ARC archive into a directory ("pkxarc
// [-bBYTES] [-nCOUNT] ARCHIVE DIRECTORY", the current one when none is given) or
// lists the archive ("pkxarc v ARCHIVE"). Exit code 0 on success; a failure is
// one line on standard error and exit code 1, and leaves no member file behind.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "arc/arc_archive.h"
#include "common/helpers.h"
#include "outside/arc_program.h"

namespace {

int finish(bool ok, const std::string& error) { return arc_program_finish("pkxarc", ok, error); }

const char USAGE[] =
    "usage: pkxarc [-bBYTES] [-nCOUNT] ARCHIVE [DIRECTORY] | pkxarc v ARCHIVE"
    " (-b: most bytes all members may expand to, with K or M, default 64M and never more"
    " than the free space; -n: most members, default 4000)";

const char HELP[] =
    "Usage: pkxarc [-bBYTES] [-nCOUNT] ARCHIVE [DIRECTORY] | pkxarc v ARCHIVE\n"
    "Extracts every member of the ARC archive ARCHIVE into DIRECTORY (the current\n"
    "one when none is given), or lists the archive's members (v). A failure leaves\n"
    "no member file behind.\n"
    "  -bBYTES  the most bytes all members may expand to, with K or M (default 64M,\n"
    "           and never more than the free space)\n"
    "  -nCOUNT  the most members (default 4000)\n"
    "Names are DOS names: relative to the current directory, or on a drive that\n"
    "QUILL_DRIVE_X maps. Exit code 0 on success; a failure is one line on standard\n"
    "error and exit code 1.\n";

// A count of the option: digits, then K or M (times 1024 or 1048576).
bool parse_count(const char* text, uint64_t& value) {
  if (*text < '0' || *text > '9') return false;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text, &end, 10);
  uint64_t scale = 1;
  if (*end == 'k' || *end == 'K') scale = uint64_t{1} << 10;
  if (*end == 'm' || *end == 'M') scale = uint64_t{1} << 20;
  if (scale != 1) ++end;
  if (*end != '\0' || v == 0 || v > (~uint64_t{0}) / scale) return false;
  value = v * scale;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && is_help_parameter(argv[1])) {
    std::fputs(HELP, stdout);
    return 0;
  }
  arc_program_start(argc, argv);
  std::string error;
  if (argc == 3 && (std::string(argv[1]) == "v" || std::string(argv[1]) == "V")) {
    bool ok = arc_list(argv[2], stdout, error);
    return finish(ok, error);
  }
  ArcExtractLimits limits;
  int first = 1;
  for (; first < argc && argv[first][0] == '-'; ++first) {
    uint64_t value = 0;
    char letter = argv[first][1];
    if ((letter != 'b' && letter != 'B' && letter != 'n' && letter != 'N') ||
        !parse_count(argv[first] + 2, value))
      return finish(false, USAGE);
    if (letter == 'b' || letter == 'B') {
      limits.output_bound = value;
    } else {
      limits.member_bound = static_cast<size_t>(value);
    }
  }
  int left = argc - first;
  if (left == 1 || left == 2) {
    bool ok = arc_extract_all(argv[first], left == 2 ? argv[first + 1] : ".", limits, error);
    return finish(ok, error);
  }
  return finish(false, USAGE);
}
