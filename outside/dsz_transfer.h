// dsz: runs an lrzsz program for a transfer on the caller's line. The program
// talks on a socket pair; dsz relays between it and the line, watching what
// crosses both ways, so it knows when the receiver has acknowledged the whole
// file, sees when the program has stopped talking or the caller has hung up,
// and bounds how long it waits for a program that lingers.
#pragma once
#include <string>
#include <vector>

#include "outside/dsz_watch.h"

struct RelayLimits {
  int silent_after_talk_ms = 30000;   // the program talked, then said nothing this long
  int silent_before_talk_ms = 90000;  // the program never talked this long
  int drain_ms = 10000;               // after it ended: writing out what it said, without progress
  int kill_grace_ms = 2000;           // between the polite end and the forced one
  // Once the receiver has acknowledged the whole file, the program has this
  // long to finish the session's goodbye and end by itself (a Ymodem receiver
  // takes a second before it asks for the batch's end) ...
  int after_ack_ms = 1500;
  // ... and this long once the goodbye has crossed both ways.
  int after_goodbye_ms = 200;
  // A program that lingers after the acknowledgement has this long between
  // the polite end and the forced one (its file is complete; some take
  // seconds over their own cancel).
  int after_ack_grace_ms = 200;
  // Once either side has cancelled, the program has this long to end.
  int after_cancel_ms = 2000;
  // A telnet caller asked to take binary has this long to answer before the
  // program's first bytes go (coded for a network terminal if it has not).
  int negotiate_ms = 5000;
};

struct RelaySetup {
  std::vector<std::string> argv;  // the program (searched in PATH) and its arguments
  std::string dir;                // its directory ("" keeps the current one)
  int line_fd = -1;
  bool telnet = false;  // the line speaks telnet: decoded from it, encoded to it
  // Its options as the door negotiated them (QUILL_COM<N>_TELNET), "" when
  // unknown: then the door's offers are taken as accepted.
  std::string telnet_state;
  TransferWatch* watch = nullptr;  // fed with what crosses, when given
  bool program_sends = true;       // the program is the sender (else the receiver)
};

struct RelayResult {
  bool ended_by_program = false;  // the program ended by itself
  int exit_code = -1;             // its exit code (128 + signal when killed)
  long long to_line = 0;          // bytes it sent onto the line
  bool line_lost = false;         // the line dropped (hung up) before the relay ended
  std::string why;                // otherwise: why dsz ended it
  int after_ack_ms = -1;          // how long the relay went on after the file was acknowledged
  bool stopped = false;           // a termination request to dsz ended it
};

// Starts the program with standard input and output on a socket pair that is
// relayed to the line. On a telnet line whose caller does not send or take
// binary, it asks for binary first, codes the bytes as a network terminal's
// while it is off, and puts the options back as the door left them at the
// end. Returns false with error set when it cannot be started.
bool run_relayed(const RelaySetup& setup, const RelayLimits& limits, RelayResult& result,
                 std::string& error);

// From here on, a termination request to dsz (SIGHUP, as a hang-up is reported,
// SIGTERM or SIGINT; one that is ignored stays ignored) is noted and the
// transfer stops at once: the relay ends the protocol program (by its pid) and
// waits for its end, run_dsz removes the receiving directory with what it holds,
// and dsz then ends by that signal.
void dsz_catch_stop_requests();

// The whole transfer of a parsed command: opens the line, translates the file
// name, runs the program, judges the transfer by what crossed, puts a received
// file in place. Returns the exit code of dsz and writes what went wrong to
// standard error.
struct DszCommand;
int run_dsz(const DszCommand& command, const RelayLimits& limits);
