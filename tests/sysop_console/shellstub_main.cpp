// A stand-in command interpreter for the sysop shell tests: writes its argument
// count and working directory to the file SHELLSTUB_OUT names, then moves its
// own working directory away (the door must not follow) and ends with the exit
// code SHELLSTUB_EXIT gives (default 0).
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  (void)argv;
  const char* out = std::getenv("SHELLSTUB_OUT");
  if (out) {
    char cwd[PATH_MAX] = {};
    if (!getcwd(cwd, sizeof cwd)) cwd[0] = 0;
    if (FILE* f = std::fopen(out, "a")) {
      std::fprintf(f, "args=%d cwd=%s\n", argc - 1, cwd);
      std::fclose(f);
    }
  }
  if (chdir("/") != 0) return 1;
  const char* code = std::getenv("SHELLSTUB_EXIT");
  return code ? std::atoi(code) : 0;
}
