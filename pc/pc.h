// Start and stop of the emulated PC: the program's parameters and environment,
// the local terminal (ncurses mirror of the screen, or headless), and the
// printers. Every program built on pc/ calls pc_start first.
#pragma once

void pc_start(int argc, char** argv);
// The start of a plain console program (QUILLSET, dosbatch): as pc_start, but
// standard input and output stay the host's own; no screen mirror is started.
void pc_start_console(int argc, char** argv);
// Restores the terminal; dos_exit calls it. Safe to call more than once.
void pc_stop();
