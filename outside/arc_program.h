// The start and end that pkarc and pkxarc share: the heap set up for the coders,
// the console PC, and the exit code with its one line of error.
#pragma once
#include <string>

// Keeps the coders' large buffers in the heap (they take and give back some
// hundred kilobytes for each file, so their memory is set up once per run) and
// starts the console PC; temporary files are removed on termination signals.
void arc_program_start(int argc, char** argv);
// Removes any temporary file left, flushes standard output; on failure writes "<program>: <error>"
// as one line on standard error. Stops the PC and returns the exit code: 0 on success, else 1.
int arc_program_finish(const char* program, bool ok, const std::string& error);
