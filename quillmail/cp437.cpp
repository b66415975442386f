// Code page 437 shown as UTF-8.
#include "quillmail/cp437.h"

#include <cstdint>

#include "pc/cp437.h"

// Converts byte by byte: apart from tab, line feed and carriage return, each byte's character
// comes from cp437_unicode and is appended as UTF-8.
std::string cp437_to_utf8(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (char ch : bytes) {
    const uint8_t b = uint8_t(ch);
    if (b == '\t' || b == '\n') {
      out += ch;
    } else if (b != '\r') {
      append_utf8(out, cp437_unicode(b));
    }
  }
  return out;
}
