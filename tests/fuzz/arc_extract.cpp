// uses: arc pc common
// A whole archive through parsing, listing and extraction into a directory, as
// pkxarc does it. A refused archive must leave the directory empty; an
// extracted one leaves its members and no temporary file.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "arc/arc_archive.h"
#include "fuzz_support.h"
#include "pc/pc.h"

namespace {

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = [] {
    static char name[] = "fuzz_arc_extract";
    static char* argv[] = {name, nullptr};
    if (chdir(fuzz_scratch_directory().c_str()) != 0) std::abort();
    mkdir("OUT", 0755);
    pc_start_console(1, argv);
    return true;
  }();
  (void)started;
  FILE* f = std::fopen("IN.ARC", "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);

  static FILE* listing = std::fopen("/dev/null", "w");
  std::string error;
  arc_list("IN.ARC", listing, error);
  ArcExtractLimits limits;
  limits.output_bound = 1u << 20;
  limits.member_bound = 64;
  bool ok = arc_extract_all("IN.ARC", "OUT", limits, error);
  std::vector<std::string> left = entries("OUT");
  if (!ok && !left.empty()) std::abort();  // a refusal writes nothing
  for (const std::string& n : left) {
    if (n[0] == '.') std::abort();  // a temporary (no member name starts with a dot)
    unlink(("OUT/" + n).c_str());
  }
  return 0;
}
