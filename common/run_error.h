// The run-time error hook: a run-time fault (a fatal file failure, a damaged
// heap guard, ...) ends the program through run_error, which calls the
// installed handler with the error code and the address of the fault.
#pragma once
#include <cstdint>

// code: the run-time error number (DOS error codes 2, 3, 5, ..., 106 invalid
// number, 200 damaged heap guard, 203 heap overflow); address: the fault's
// address as segment:offset (high 16 bits : low 16 bits), never 0.
using RunErrorHandler = void (*)(uint16_t code, uint32_t address);

// nullptr restores the default handler, which writes "Runtime error " + code
// as one line to the local screen and to the host's standard error and ends
// the program with exit code 99.
void set_run_error_handler(RunErrorHandler handler);
RunErrorHandler run_error_handler();

// Calls the handler; should it return, the default handler ends the program.
[[noreturn]] void run_error(uint16_t code);
