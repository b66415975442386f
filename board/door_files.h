// The door core's file access over DOS: files of records opened with shared
// read/write access (deny none) and read and written in sequence (opened, sized
// and closed through the one record-file access, board/record_file.h), text files
// read line by line with a capacity per line. Every failure is a fatal run-time error carrying the
// DOS error code (100 for a short read, 101 for a short write, 106 for a line without a number).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "board/record_file.h"

constexpr uint16_t RUN_ERROR_DISK_READ = 100;
constexpr uint16_t RUN_ERROR_DISK_WRITE = 101;
constexpr uint16_t RUN_ERROR_INVALID_NUMBER = 106;

int16_t open_record_file(std::string_view name);
int16_t create_record_file(std::string_view name);
// Opens the file, or creates it empty when it is not there.
int16_t open_or_create_record_file(std::string_view name);
void close_record_file(int16_t handle);
uint32_t record_file_size(int16_t handle);
void seek_record_file(int16_t handle, uint32_t offset);
// Reads exactly count bytes; fewer is run-time error 100.
void read_record_bytes(int16_t handle, uint8_t* buffer, uint16_t count);
// Reads up to count bytes; the number read (0 at the end of the file).
uint16_t read_some_bytes(int16_t handle, uint8_t* buffer, uint16_t count);
void write_record_bytes(int16_t handle, const uint8_t* buffer, uint16_t count);

// A text file read with DOS's rules: lines end with CR LF (a lone CR or LF ends a
// line too), Ctrl-Z ends the file.
struct DoorText {
  int16_t handle = -1;
  uint8_t buffer[512] = {};
  uint16_t position = 0;
  uint16_t end = 0;
  bool ended = false;
};
// Opens for reading; a failure is a fatal run-time error.
void text_open_read(DoorText& file, std::string_view name);
void text_close(DoorText& file);
// True when no character is left before the end of the file.
bool text_at_end(DoorText& file);
// The next line cut to capacity; the rest of the line is skipped. At the end of
// the file the line is empty.
std::string text_read_line(DoorText& file, size_t capacity);
// The next line as an optionally signed decimal number after leading blanks; the
// rest of the line after its digits is skipped. At the end of the file 0; a line
// without a number is run-time error 106. The value is kept modulo 2^32, so its low 16 bits are
// always right.
int32_t text_read_number(DoorText& file);
