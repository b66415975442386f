// The door core's file access over DOS (see door_files.h).
#include "board/door_files.h"

#include "board/record_file.h"
#include "common/run_error.h"
#include "pc/dos.h"
#include "platform/dos_services.h"

namespace {

// Reads, writes and seeks on a handle end the door with the DOS code alone: the
// name of the file was shown when it could not be opened.
void check(uint16_t dos_answer) {
  if (dos_answer != DOS_OK) run_error(dos_answer);
}

}  // namespace

// A file the door cannot open or create is a fatal run-time error, but the sysop
// is first shown the DOS error report naming the file, so the "Runtime error"
// line that follows can be traced to it.
int16_t open_record_file(std::string_view name) {
  return record_open_or_die(name, SHARED_READ_WRITE);
}

int16_t create_record_file(std::string_view name) { return record_create_or_die(name); }

int16_t open_or_create_record_file(std::string_view name) {
  int16_t handle = -1;
  const uint16_t answer = record_open(name, SHARED_READ_WRITE, handle);
  if (answer == DOS_FILE_NOT_FOUND) return create_record_file(name);
  if (answer != DOS_OK) record_failure(name, answer);
  return handle;
}

void close_record_file(int16_t handle) { check(record_close(handle)); }

uint32_t record_file_size(int16_t handle) {
  uint32_t size = 0;
  check(record_size(handle, size));
  return size;
}

void seek_record_file(int16_t handle, uint32_t offset) {
  uint32_t position = 0;
  check(dos_seek(handle, DOS_SEEK_FROM_START, int32_t(offset), position));
}

void read_record_bytes(int16_t handle, uint8_t* buffer, uint16_t count) {
  if (read_some_bytes(handle, buffer, count) != count) run_error(RUN_ERROR_DISK_READ);
}

uint16_t read_some_bytes(int16_t handle, uint8_t* buffer, uint16_t count) {
  uint16_t total = 0;
  while (total < count) {
    uint16_t done = 0;
    check(dos_read(handle, buffer + total, uint16_t(count - total), done));
    if (done == 0) break;
    total = uint16_t(total + done);
  }
  return total;
}

void write_record_bytes(int16_t handle, const uint8_t* buffer, uint16_t count) {
  uint16_t done = 0;
  check(dos_write(handle, buffer, count, done));
  if (done != count) run_error(RUN_ERROR_DISK_WRITE);
}

// Text files.

namespace {

// The next character without taking it; -1 at the end of the file.
int peek_char(DoorText& file) {
  if (file.ended) return -1;
  if (file.position >= file.end) {
    uint16_t done = 0;
    check(dos_read(file.handle, file.buffer, sizeof file.buffer, done));
    file.position = 0;
    file.end = done;
    if (done == 0) {
      file.ended = true;
      return -1;
    }
  }
  uint8_t c = file.buffer[file.position];
  if (c == 26) {  // Ctrl-Z ends a text file
    file.ended = true;
    return -1;
  }
  return c;
}

void take_char(DoorText& file) { ++file.position; }

// Skips the rest of the line and its end (CR LF, CR or LF).
void skip_line(DoorText& file) {
  for (;;) {
    int c = peek_char(file);
    if (c < 0) return;
    take_char(file);
    if (c == '\n') return;
    if (c == '\r') {
      if (peek_char(file) == '\n') take_char(file);
      return;
    }
  }
}

}  // namespace

void text_open_read(DoorText& file, std::string_view name) {
  file = DoorText{};
  file.handle = record_open_or_die(name, SHARED_READ);
}

void text_close(DoorText& file) {
  if (file.handle >= 0) dos_close(file.handle);
  file.handle = -1;
}

bool text_at_end(DoorText& file) { return peek_char(file) < 0; }

std::string text_read_line(DoorText& file, size_t capacity) {
  std::string line;
  for (;;) {
    int c = peek_char(file);
    if (c < 0 || c == '\r' || c == '\n') break;
    if (line.size() >= capacity) break;
    line.push_back(char(c));
    take_char(file);
  }
  skip_line(file);
  return line;
}

int32_t text_read_number(DoorText& file) {
  int c = peek_char(file);
  while (c == ' ' || c == '\t') {
    take_char(file);
    c = peek_char(file);
  }
  if (c < 0) return 0;
  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    take_char(file);
    c = peek_char(file);
  }
  if (c < '0' || c > '9') run_error(RUN_ERROR_INVALID_NUMBER);
  uint32_t value = 0;
  while (c >= '0' && c <= '9') {
    value = value * 10u + uint32_t(c - '0');
    take_char(file);
    c = peek_char(file);
  }
  skip_line(file);  // whatever follows the digits is the rest of the line
  if (negative) value = 0u - value;
  return int32_t(value);
}
