// The method question of the mail download and its follow-up questions (the
// count, the last-read pointer): the base statistics, the six selection options
// and the prompt; the settings editor asks them too.
#pragma once
#include <cstdint>

// The method question of conference c: the base statistics, the six selection
// options and the prompt, then input_line (the settings editor asks it too).
void show_method_menu(uint16_t c);
// True for the letters the method question takes (A F K L M S Y).
bool is_method_letter(char c);

// Whether the methods A and S can use conference c's last-read pointer; each
// command has its own test.
using PointerUsable = bool (*)(uint16_t c);
// The method question of conference c, asked (when no typed-ahead word is
// waiting) until one of its letters comes or the call ends; gives the first
// character of the last answer. An A or S that pointer_usable refuses gets
// "Sorry, cannot use that option until you have reset your last-read pointer."
// and "Try the (L)ast option.", and counts as '*' (no letter).
char ask_method(uint16_t c, PointerUsable pointer_usable);
// True for the methods that ask a count: F and L (message numbers), K and M
// (kilobytes).
bool method_takes_count(char method);
// The count question of such a method; gives the number answered, the command
// word then cleared.
uint16_t ask_count(char method);
// "Would you like your last-read pointer updated in this conference? ->", asked
// until Y or N comes or the call ends; gives the first character of the last
// answer. The command word is then " ", so that an N here does not end the
// dialogue that asked.
char ask_pointer_update();
