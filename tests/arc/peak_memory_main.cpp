// peak_memory: runs a program and writes its peak resident memory in KiB into a
// file ("peak_memory FILE PROGRAM ARGS..."). The program starts from this small
// process, so the count holds no memory of the test that runs peak_memory.
// Exits with the program's exit code (128 + the signal that ended it).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) return 125;
  pid_t pid = fork();
  if (pid < 0) return 125;
  if (pid == 0) {
    execv(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) return 125;
  FILE* f = std::fopen(argv[1], "w");
  if (f == nullptr) return 125;
  std::fprintf(f, "%ld\n", usage.ru_maxrss);
  if (std::fclose(f) != 0) return 125;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
