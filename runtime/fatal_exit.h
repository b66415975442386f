// The fatal exits: fatal_error ("$door.err", the caller log, $DOOR.BAT, the
// 15-second pause, exit code 99), error_exit and cannot_open, and the run-time
// error trap installed at start-up.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// The runtime's version line, written into "$door.err".
extern const char* const version_text;
// The version number alone (the status line's help form).
extern const char* const version_number;

[[noreturn]] void fatal_error(std::string_view text);
[[noreturn]] void error_exit(std::string_view text);
[[noreturn]] void cannot_open();
// $DOOR.BAT that returns the node to PCBoard's directory (drive, cd, %1).
void write_door_bat();
// Start-up: Ctrl-Break checking off; every run-time fault (run_error, a processor
// fault such as a bad memory access or a divide error, an allocation without
// memory: 203) then ends through fatal_error with "Runtime error: N PC=SSSS:OOOO".
void install_error_trap();
// The text the trap gives fatal_error for a run-time error code and address.
std::string runtime_error_text(uint16_t code, uint32_t address);
