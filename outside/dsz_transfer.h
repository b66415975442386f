// dsz: runs an lrzsz program for a transfer on the caller's line. The program
// talks on a socket pair; dsz relays between it and the line, so it sees when
// the program has stopped talking or the caller has hung up, and bounds how
// long it waits for a program that lingers.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

struct RelayLimits {
  int silent_after_talk_ms = 30000;   // the program talked, then said nothing this long
  int silent_before_talk_ms = 90000;  // the program never talked this long
  int drain_ms = 10000;               // after it ended: writing out what it said, without progress
  int kill_grace_ms = 2000;           // between the polite end and the forced one
};

struct RelayResult {
  bool ended_by_program = false;  // the program ended by itself
  int exit_code = -1;             // its exit code (128 + signal when killed)
  long long to_line = 0;          // bytes it sent onto the line
  bool line_lost = false;         // the line dropped (hung up) before the relay ended
  std::string why;                // otherwise: why dsz ended it
};

// Starts argv (searched in PATH) in directory dir ("" keeps the current one)
// with standard input and output on a socket pair that is relayed to line_fd.
// Returns false with error set when the program cannot be started.
bool run_relayed(const std::vector<std::string>& argv, const std::string& dir, int line_fd,
                 const RelayLimits& limits, RelayResult& result, std::string& error);

// The whole transfer of a parsed command: opens the line, translates the file
// name, runs the program, puts a received file in place. Returns the exit code
// of dsz and writes what went wrong to standard error.
struct DszCommand;
int run_dsz(const DszCommand& command, const RelayLimits& limits);
