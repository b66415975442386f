// The emulated PC's clock and idle wait. Time is the host's local time, or starts
// at QUILL_CLOCK=YYYY-MM-DDTHH:MM:SS and runs at real speed; tests may switch to a
// virtual clock that moves only when told to, or when an idle wait passes.
// QUILL_CLOCK_RATE=N (1..1000) lets a QUILL_CLOCK clock run N times real speed.
#pragma once
#include <cstdint>

// Milliseconds since 1970-01-01 00:00 local time (a calendar count, not UTC).
int64_t pc_clock_now_ms();
// Virtual time for tests: the clock stands at start_ms and moves only through
// pc_clock_advance and idle waits (which advance it by their timeout at once).
void pc_clock_set_virtual(int64_t start_ms);
void pc_clock_advance(int64_t ms);
// Back to the environment's clock: QUILL_CLOCK when it is set and valid, else the
// host's local time (also the clock a program starts with).
void pc_clock_use_real();
bool pc_clock_is_virtual();
// Local-time calendar value for a date and time (for tests and QUILL_CLOCK).
int64_t pc_clock_from_parts(int year, int month, int day, int hour, int minute, int second);
// The date of a day count (days since 1970-01-01, proleptic Gregorian).
void pc_clock_civil_from_days(int64_t days, int& year, int& month, int& day);
// Reads a QUILL_CLOCK value (exactly YYYY-MM-DDTHH:MM:SS, a real date); false when malformed.
bool pc_clock_parse(const char* text, int64_t& ms);

// Gives up the time slice: blocks in poll on the keyboard and the devices' host
// descriptors for at most max_ms of the clock (or until one is ready), then
// delivers interrupts. A clock that runs faster than real time waits that much
// less on the host; the virtual clock moves by max_ms at once.
void pc_idle_wait(int max_ms);
// Host milliseconds of a wait of clock_ms on the emulated clock (at least 1 for
// any wait of at least 1).
int pc_clock_host_wait_ms(int clock_ms);
