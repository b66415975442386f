// Code page 437, the PC's character set, as Unicode look-alikes, and UTF-8 coding:
// what the terminal mirror shows for a screen cell and the packet reader for a
// message's bytes.
#pragma once
#include <cstdint>
#include <string>

// The Unicode look-alike of a code page 437 byte; control bytes are their
// pictures and 0 is a blank.
uint16_t cp437_unicode(uint8_t byte);
// Appends a character of the basic plane as UTF-8.
void append_utf8(std::string& out, uint32_t code);
