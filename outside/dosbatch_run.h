// dosbatch: runs a DOS batch file as the command interpreter does, for the
// commands the door's generated batch files and hand-off files use: echo, rem,
// cd, a bare drive change, del, if exist, %0..%9, programs found as DOS exec
// finds them, and chaining to another batch file. No line ever reaches a shell.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The batch file being run and the interpreter's own state.
struct BatchState {
  std::string file_name;            // the DOS name the batch file was opened under
  std::vector<std::string> params;  // %0 (as named) .. %9; missing ones are empty
  uint32_t position = 0;            // offset of the next line in the file
  bool at_end = false;              // a Ctrl-Z was met: nothing more is read
  bool echo_on = true;              // ECHO ON shows each line after the prompt
  uint8_t error_level = 0;          // exit code of the last program run
};

// Exit codes of run_batch_file beyond a program's own error level.
enum : int {
  BATCH_NOT_FOUND = 1,  // the batch file named on the command line does not exist
  BATCH_USAGE = 2,      // dosbatch was started without a batch file
};

// Runs the batch file (the name as given, then with ".BAT") with parameters
// %1.. = args, following chains to other batch files, until the last one ends.
// Returns the error level of the last program run, or BATCH_NOT_FOUND.
int run_batch_file(const std::string& name, const std::vector<std::string>& args);

// One line with %0..%9 replaced by the parameters and %% by %; any other % stays.
std::string batch_expand_line(const std::string& line, const std::vector<std::string>& params);
// Splits a command tail into batch parameters as the interpreter does (blanks,
// tabs, commas, semicolons and equals signs separate them).
std::vector<std::string> batch_split_parameters(const std::string& tail);
// What running one line did.
enum class BatchStep { next_line, chained };
// Runs one (already expanded) line in the state. chained: control has passed to
// another batch file for good, and the state now describes that file.
BatchStep batch_run_line(BatchState& state, const std::string& line);
// The prompt shown before an echoed line: drive, directory and ">" ("C:\PCB>").
std::string batch_prompt();
