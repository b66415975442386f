// Time limits, carrier watch and exit: the caller's minutes, the scheduled event,
// the checks that end a call (the watch step runs them), the end-of-call lines
// and the orderly exit. The fatal exits, which the door's commands reach through
// this header too, are in fatal_exit.h.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/fatal_exit.h"

int16_t minutes_used();
int16_t minutes_left();
void show_time_left(bool with_used);
void adjust_credit(int32_t seconds);
void accounting_update();
int16_t minutes_until_event();
void event_check();
bool event_due();
void check_time_limit();
void check_carrier();
void go_off_hook();
void end_of_call();
void move_file(const std::string& from, const std::string& to);
[[noreturn]] void close_door();
