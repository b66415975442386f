// The runtime's small tools: text and path building, heap copies of strings
// with a guard byte, number and time texts, bit sets, environment and file
// presence tests, the DOS clock in seconds and milliseconds, and the delay
// that gives the processor to a multitasker while it waits.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// Letters a-z replaced by A-Z.
void upper_in_place(std::string& text);
// directory + "\" (only when it does not already end in one; an empty
// directory gets one) + name; each cut to 45, the result cut to 45.
std::string make_path(std::string_view directory, std::string_view name);
// The three texts (each cut to 45) joined, cut to 45.
std::string make_name(std::string_view a, std::string_view b, std::string_view c);
// Every occurrence of pattern (65) replaced by replacement (65), searching from
// the start again after each, at most ten replacements; the text is kept to 255.
void replace_text(std::string& text, std::string_view pattern, std::string_view replacement);

// A saved string: a heap block of the length byte, the characters and a guard
// byte equal to the length. nullptr is nil.
using SavedString = uint8_t*;
// The variable gets a fresh saved copy of the text (cut to 255).
void savestr(SavedString& variable, std::string_view text);
// Releases the copy (nil: nothing); the variable becomes nil. A guard byte
// that differs from the length ends the program with run-time error 200.
void free_saved_string(SavedString& variable);
// The variable gets a saved copy of its old text followed by text (cut to 128).
void append_saved_string(SavedString& variable, std::string_view text);
// The text held (nil: empty).
std::string saved_text(SavedString variable);

// The number formed by the decimal digits of text (cut to 128) in order,
// every other character skipped; 0 when there are none.
int32_t digits_value(std::string_view text);
// Decimal, "-" for negatives, no blanks.
std::string int_text(int16_t number);
// The same for 32 bits, cut to its first 8 characters.
std::string long_text(int32_t number);
// The low 16 bits as four hexadecimal digits 0-9, A-F.
std::string hex_word(uint32_t number);
// (n div 10) mod 10 and n mod 10 as two digits.
std::string two_digits(uint32_t number);

// 5-byte bit sets: bit n (0..39) is bit n mod 8 of byte n div 8.
bool bit_test(const uint8_t* set, int bit);
void bit_set(uint8_t* set, int bit);

// True when the variable's value, cut to 20 characters and upper-cased, is "ON".
bool env_is_on(std::string_view name);
// last_file_name := name (cut to 45); DOS find first with attribute mask 21h;
// true when an entry is found (wildcards allowed).
bool file_found(std::string_view name);

// The DOS date (2Ah) and time (2Ch), read on each call.
std::string month_text();
std::string day_text();
std::string year_text();
std::string date_text();  // mm-dd-yy
std::string time_text();  // hh:mm
int32_t seconds_today();
int32_t milliseconds_today();
int32_t minutes_today();
// Returns after the milliseconds have passed, giving up the time slice while
// it waits; passing midnight ends the wait early.
void delay(int32_t milliseconds);

// 0 DESQview, 1 the multitasker that answers DOS function E4h, 2 none,
// 3 not yet tested (start value).
extern uint8_t multitasker;
// Lets the multitasker run others (tests for one on the first call).
void give_up_time_slice();
// The same, for a wait whose next timer is at most max_ms away: the slice ends
// with a key or a line event, or after max_ms.
void give_up_time_slice_for(int32_t max_ms);
