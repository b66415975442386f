// dsz: the DSZ command lines the door's node configuration holds
// ("DSZ port N handshake both sz FILE" and the others) and the lrzsz program
// and options that mean the same.
#pragma once
#include <string>
#include <vector>

// Exit codes of dsz.
constexpr int DSZ_GOOD = 0;         // the transfer was good
constexpr int DSZ_FAILED = 1;       // the transfer failed or was cancelled
constexpr int DSZ_BAD_COMMAND = 2;  // the command line is not one dsz knows
constexpr int DSZ_NO_LINE = 3;      // QUILL_COM<N> names no line, or it cannot be opened
constexpr int DSZ_CANNOT_RUN = 4;   // the protocol program or the file cannot be used

struct DszCommand {
  int port = 0;                      // N of "port N": the line is QUILL_COM<N>
  std::string protocol;              // the DSZ word: sx, rx, sz, rz, sb, rb
  std::string program;               // the lrzsz program to run
  std::vector<std::string> options;  // its options (besides quiet and binary)
  bool receive = false;              // the file comes from the caller
  std::string file;                  // the file name as given (a DOS name)
};

// Reads the words of a DSZ command line (a leading "DSZ" is allowed; words are
// compared without regard to case). False with error set when it is not one
// of the command lines dsz carries out.
bool parse_dsz_command(const std::vector<std::string>& words, DszCommand& command,
                       std::string& error);

// The argument vector of the lrzsz program for a command: program, options,
// then the file to send (sending) or, for Xmodem receiving, received_name.
std::vector<std::string> lrzsz_arguments(const DszCommand& command, const std::string& send_path,
                                         const std::string& received_name);

// The command lines dsz knows, for its usage message.
extern const char* const DSZ_USAGE;
