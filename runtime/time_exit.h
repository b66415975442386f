// Time limits, carrier watch and exit: the caller's minutes, the scheduled event,
// the checks that end a call, the end-of-call lines, the orderly exit and the
// fatal exit with "$door.err", and the run-time error trap.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// The runtime's version line, written into "$door.err".
extern const char* const version_text;
// The version number alone (the status line's help form).
extern const char* const version_number;

int16_t minutes_used();
int16_t minutes_left();
void show_time_left(bool with_used);
void adjust_credit(int32_t seconds);
void accounting_update();
void set_activity(char c);
int16_t minutes_until_event();
void event_check();
bool event_due();
void check_time_limit();
void check_carrier();
void go_off_hook();
void end_of_call();
void move_file(const std::string& from, const std::string& to);
[[noreturn]] void close_door();
[[noreturn]] void fatal_error(std::string_view text);
[[noreturn]] void error_exit(std::string_view text);
[[noreturn]] void cannot_open();
// Start-up: Ctrl-Break checking off; every run-time fault (run_error, a processor
// fault such as a bad memory access or a divide error, an allocation without
// memory: 203) then ends through fatal_error with "Runtime error: N PC=SSSS:OOOO".
void install_error_trap();
// The text the trap gives fatal_error for a run-time error code and address.
std::string runtime_error_text(uint16_t code, uint32_t address);
