// Reading the local screen back in tests: a row as text with its trailing
// blanks removed, the cursor, the attribute of a cell, and a clean screen.
#pragma once
#include <string>

#include "pc/bios.h"
#include "platform/bios_screen.h"

// Row 1..25 as text without trailing blanks.
inline std::string screen_row(int row) {
  std::string text = bios_screen_row(row - 1);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}
// Attribute of the cell at column, row (1-based).
inline uint8_t screen_attribute(int column, int row) {
  return uint8_t(bios_read_cell(uint8_t(row - 1), uint8_t(column - 1)) >> 8);
}
// The driver at its start values on a blank screen, cursor at 1,1.
inline void fresh_screen() {
  screen_take_over();
  clear_screen();
}
