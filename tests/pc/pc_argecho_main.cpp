// A stand-in program for the exec tests: writes its arguments, one a line, and
// then its working directory into the file PC_ARGECHO_OUT names, and ends with
// the exit code PC_ARGECHO_EXIT gives (a negative one: killed by that signal).
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const char* out = std::getenv("PC_ARGECHO_OUT");
  if (out) {
    FILE* f = std::fopen(out, "w");
    if (!f) return 200;
    for (int i = 1; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
    char cwd[4096];
    std::fprintf(f, "cwd=%s\n", getcwd(cwd, sizeof cwd) ? cwd : "?");
    std::fclose(f);
  }
  const char* code = std::getenv("PC_ARGECHO_EXIT");
  int c = code ? std::atoi(code) : 0;
  if (c < 0) std::raise(-c);
  return c;
}
