// The method question of the mail download: the base statistics, the six
// selection options and the prompt; the settings editor asks it too.
#pragma once
#include <cstdint>

// The method question of conference c: the base statistics, the six selection
// options and the prompt, then input_line (the settings editor asks it too).
void show_method_menu(uint16_t c);
// True for the letters the method question takes (A F K L M S Y).
bool is_method_letter(char c);
