// The end a console program asks for when it is told to stop (SIGINT, SIGTERM,
// SIGHUP) in the middle of its work, so that it can take back what it made
// first: the request is noted, the program finishes its step, undoes its work
// and then ends as the signal would have ended it, the terminal put back.
#pragma once

// Catches SIGINT, SIGTERM and SIGHUP (one the program was started ignoring
// stays ignored) and remembers the terminal's modes. A caught signal is noted
// and standard input becomes an empty one, so that a read waiting for input
// ends at once and every later read sees the input's end. Call once at start.
void pc_catch_termination();
// The signal that asked the program to end; 0 while none has.
int pc_termination_signal();
// Puts the terminal's modes back as they were at pc_catch_termination, stops
// the PC and ends the program by the signal, as if it had not been caught.
[[noreturn]] void pc_end_by_signal(int signal_number);
