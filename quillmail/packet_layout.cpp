// The text and number fields of the packet records.
#include "quillmail/packet_layout.h"

// Turns fixed-width record fields into strings and numbers and back: reading drops trailing spaces
// and NULs, writing cuts the text or pads it with spaces.
std::string field_trimmed(const char* field, size_t width) {
  std::string s(field, width);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

void set_field(char* field, size_t width, const std::string& text) {
  for (size_t i = 0; i < width; ++i) field[i] = i < text.size() ? text[i] : ' ';
}

long field_number(const char* field, size_t width) {
  long value = 0;
  int digits = 0;
  for (size_t i = 0; i < width; ++i) {
    if (field[i] < '0' || field[i] > '9') continue;
    // Counts digits, leading zeros too, so value stays within a 32-bit long.
    if (++digits > 9) return -1;
    value = value * 10 + (field[i] - '0');
  }
  return digits == 0 ? -1 : value;
}
