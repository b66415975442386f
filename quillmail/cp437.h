// Code page 437, the character set of the board's messages, shown as UTF-8.
#pragma once
#include <string>

// Each byte as its code page 437 character in UTF-8. Control bytes become their
// code page 437 pictures (so no terminal control reaches the screen), except tab
// and line feed, which stay, carriage return, which is dropped, and 0, which
// becomes a blank.
std::string cp437_to_utf8(const std::string& bytes);
