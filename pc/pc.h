// Start and stop of the emulated PC: the program's parameters and environment,
// the local terminal (the mirror of the screen, or headless), and the
// printers. Every program built on pc/ calls pc_start first.
#pragma once
#include <string_view>

void pc_start(int argc, char** argv);
// The start of a plain console program (QUILLSET, dosbatch): as pc_start, but
// standard input and output stay the host's own; no screen mirror is started.
void pc_start_console(int argc, char** argv);
// A line for the sysop's shell on the host's standard error (how a program was
// started wrongly). Written at once; when the screen mirror holds that terminal,
// written when the mirror gives the terminal back, so that it stays readable.
void pc_report_line(std::string_view line);
// Restores the terminal; dos_exit calls it. Safe to call more than once.
void pc_stop();
