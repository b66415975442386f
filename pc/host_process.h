// Host programs started from here: the door's DOS exec and the outside programs
// run a host program through these. An argument vector (never a shell), a
// working directory, descriptors handed over, a wait with a bound, an end by pid.
#pragma once
#include <signal.h>
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

// How to start a host program: its argument vector, directory and descriptors.
struct HostLaunch {
  std::vector<std::string> argv;  // argv[0]: a path, or a name looked up in PATH with search_path
  bool search_path = false;
  std::string dir;  // working directory ("" keeps the current one)
  // Descriptors the program gets: {its number, ours}. The rest of ours that are
  // close-on-exec stay behind; standard error is inherited unless named here.
  std::vector<std::pair<int, int>> descriptors;
  // While the program runs, Ctrl-C and Ctrl-\ on the terminal go to it alone:
  // we ignore them until it has ended, it gets them as we had them.
  bool leave_interrupts_to_it = false;
};

struct HostProcess {
  pid_t pid = -1;
  int ended_fd = -1;  // readable once the program has ended (-1 where the host has none)
  bool ended = false;
  int exit_code = -1;  // its exit code, or 128 + the signal that ended it
  bool interrupts_saved = false;
  struct sigaction saved_int {};
  struct sigaction saved_quit {};
};

// Starts the program. False when it cannot be started, with the host's error
// number in start_errno (ENOEXEC: not a program the host runs).
bool host_process_start(const HostLaunch& launch, HostProcess& process, int& start_errno);
// Waits at most max_ms (forever when negative) for the program to end; true
// once it has ended (exit_code then holds its code).
bool host_process_wait(HostProcess& process, int max_ms);
// Ends the program: asks it to (SIGTERM), and after grace_ms forces it
// (SIGKILL); returns its exit code. A program that has ended is left alone.
int host_process_end(HostProcess& process, int grace_ms);
