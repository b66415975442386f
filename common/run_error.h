// The run-time error hook: a run-time fault (a fatal file failure, a damaged
// heap guard, ...) ends the program through run_error, which first runs the
// cleanups of the error scopes that are open, innermost first, then calls the
// installed handler with the error code and the address of the fault.
#pragma once
#include <cstdint>

// code: the run-time error number (DOS error codes 2, 3, 5, ..., 106 invalid
// number, 200 damaged heap guard, 203 heap overflow); address: the fault's
// address as segment:offset (high 16 bits : low 16 bits), never 0.
using RunErrorHandler = void (*)(uint16_t code, uint32_t address);

// The program's way out of a run-time error. nullptr restores the default
// handler, which writes "Runtime error " + code as one line to the local screen
// and to the host's standard error and ends the program with exit code 99. The
// handler is taken out before it is called: a fault on its own way out ends
// through the default handler.
void set_run_error_handler(RunErrorHandler handler);
RunErrorHandler run_error_handler();

// What a holder of something must undo when a run-time error ends the program
// (a base it holds locked, a work directory it is filling).
using RunErrorCleanup = void (*)(uint16_t code);

// An error scope: while it is open, its cleanup runs when a run-time error ends
// the program. Scopes nest: the innermost cleanup runs first, then the ones
// around it, then the handler. Each is closed before its cleanup runs, so a
// fault inside a cleanup goes on to the scopes around it. A scope closes when it
// goes out of scope, or earlier with close().
struct RunErrorScope {
  explicit RunErrorScope(RunErrorCleanup cleanup);
  ~RunErrorScope();
  RunErrorScope(const RunErrorScope&) = delete;
  RunErrorScope& operator=(const RunErrorScope&) = delete;
  void close();

  RunErrorCleanup cleanup;
  RunErrorScope* outer = nullptr;  // the scope this one was opened in
  bool open = true;
};

// How many error scopes are open (tests).
int open_run_error_scopes();

// Runs the open scopes' cleanups and calls the handler; should it return, the
// default handler ends the program.
[[noreturn]] void run_error(uint16_t code);
