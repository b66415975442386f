// What quillmail adds to the packet records of records/: the block size, the
// killed mark and the text's line end, and the copying of a record image onto
// the end of a file being built.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "records/fields.h"

constexpr size_t PACKET_BLOCK_SIZE = 128;
// The active byte of a killed message.
constexpr uint8_t PACKET_KILLED = 226;
// Message text lines end with this byte, in both packet kinds.
constexpr uint8_t PACKET_LINE_END = 0xE3;

// The record's image appended to out.
template <typename Record>
void append_record(std::string& out, const Record& record) {
  uint8_t bytes[sizeof(Record)];
  encode_record(record, bytes);
  out.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// True when a number field holds at least one digit.
template <size_t N>
bool has_digits(const NumberText<N>& field) {
  for (char c : field.chars)
    if (c >= '0' && c <= '9') return true;
  return false;
}
