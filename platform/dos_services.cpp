// The DOS services layer: handle operations with their reports, DOS memory
// blocks and the HandleText file.
#include "platform/dos_services.h"

#include <string>

#include "pc/dos.h"
#include "platform/bios_screen.h"

// Wraps DOS calls so that the latest answer stays in last_dos_error and the latest file name in
// last_file_name, and builds buffered text files on top of them. Calls routed through call_dos
// print a message on failure, while opening, closing and deleting just leave the code for the
// caller. Both variables are shared by all files, so the name has to be set before a call that may
// report. A HandleText passes through one buffer, which is filled from the handle for input or
// emptied to it for output.
uint16_t last_dos_error = 0;
PString<64> last_file_name;

namespace {

// Where the last successful seek ended, whichever handle it was for; reads and writes do not
// update it.
uint32_t seek_position = 0;

// last_file_name := name + NUL; the name as DOS receives it.
std::string take_dos_name(std::string_view name) {
  last_file_name = name;
  last_file_name.append(std::string_view("\0", 1));
  return last_file_name_text();
}

}  // namespace

std::string last_file_name_text() {
  std::string_view name = last_file_name.view();
  size_t nul = name.find('\0');
  // Names stored by take_dos_name carry a NUL and those stored by the text routines do not, so
  // both forms are accepted.
  return std::string(nul == std::string_view::npos ? name : name.substr(0, nul));
}

std::string dos_error_text(uint16_t code) {
  switch (code) {
    case 2:
      return "file not found";
    case 3:
      return "dir not found";
    case 4:
      return "too many open files";
    case 5:
      return "access denied";
    default:
      return std::to_string(code);
  }
}

void dos_error_report(uint16_t code) {
  screen_line("DOS error [" + dos_error_text(code) + "] on " + last_file_name_text());
}

// Success also overwrites last_dos_error, so a caller that needs an earlier code must save it
// first.
bool call_dos(uint16_t dos_answer) {
  last_dos_error = dos_answer;
  if (dos_answer == DOS_OK) return true;
  dos_error_report(dos_answer);
  return false;
}

int16_t open_handle(std::string_view name, uint8_t access_mode) {
  std::string dos_name = take_dos_name(name);
  for (int attempt = 0; attempt < 3; ++attempt) {
    int16_t handle = -1;
    last_dos_error = dos_open(dos_name.c_str(), uint8_t(DOS_DENY_NONE | access_mode), handle);
    if (last_dos_error == DOS_OK) return handle;
  }
  return -1;
}

int16_t open_handle_once(std::string_view name, uint8_t access_mode) {
  std::string dos_name = take_dos_name(name);
  int16_t handle = -1;
  last_dos_error = dos_open(dos_name.c_str(), uint8_t(DOS_DENY_NONE | access_mode), handle);
  return last_dos_error == DOS_OK ? handle : -1;
}

int16_t create_handle(std::string_view name) {
  std::string dos_name = take_dos_name(name);
  int16_t handle = -1;
  if (!call_dos(dos_create(dos_name.c_str(), 0, handle))) return -1;
  return handle;
}

// The result is wider than the count so that -1 for an error stays distinct from 65535 bytes read;
// 0 means the end of the file.
int32_t read_handle(int16_t handle, void* buffer, uint16_t count) {
  uint16_t done = 0;
  if (!call_dos(dos_read(handle, buffer, count, done))) return -1;
  return done;
}

void write_handle(int16_t handle, const void* buffer, uint16_t count) {
  uint16_t done = 0;
  call_dos(dos_write(handle, buffer, count, done));
}

void seek_handle(int16_t handle, int32_t offset, uint8_t method) {
  uint32_t position = 0;
  if (call_dos(dos_seek(handle, method, offset, position))) seek_position = position;
}

void seek_record(int16_t handle, uint16_t record, uint16_t size, uint8_t method) {
  // Multiplied in 32 bits: record 1000 of size 100 lies at 100000, which 16 bits could not hold.
  uint32_t offset = uint32_t(record) * uint32_t(size);
  seek_handle(handle, int32_t(offset), method);
}

uint32_t handle_position() { return seek_position; }

void seek_for_append(int16_t handle) {
  seek_handle(handle, 0, DOS_SEEK_FROM_END);
  int64_t last = int64_t(handle_position()) - 1;
  if (last < 0) return;  // an empty file: write from the start
  // The start of the last 128-byte block. All of the position's bits are kept:
  // cutting it to 24 bits would, in a file of 16 MB or more, search and
  // overwrite a Ctrl-Z far before the end.
  seek_handle(handle, int32_t(uint32_t(last) & ~uint32_t(0x7F)), DOS_SEEK_FROM_START);
  for (;;) {
    uint8_t byte = 0;
    if (read_handle(handle, &byte, 1) != 1) return;
    if (byte == 26) break;
  }
  seek_handle(handle, -1, DOS_SEEK_FROM_CURRENT);  // the next write replaces the Ctrl-Z
}

void close_handle(int16_t handle) { last_dos_error = dos_close(handle); }

void delete_file(std::string_view name) {
  std::string dos_name = take_dos_name(name);
  last_dos_error = dos_delete(dos_name.c_str());
}

DosMemory get_dos_memory(uint16_t size) {
  // Rounds up to 16-byte paragraphs: 100 bytes need 7. The sum is done in 32 bits because a size
  // near 65535 would wrap in 16.
  uint16_t paragraphs = uint16_t((uint32_t(size) + 15) / 16);
  uint16_t segment = 0, largest = 0;
  last_dos_error = dos_allocate(paragraphs, segment, largest);
  if (last_dos_error != DOS_OK) {
    screen_line("memory allocation failure; size=" + std::to_string(size));
    dos_exit(99);
  }
  DosMemory block;
  block.segment = segment;
  block.bytes = dos_memory(segment);
  return block;
}

void release_dos_memory(DosMemory& block) {
  // The block is cleared after a successful release, so releasing the same variable again does
  // nothing.
  if (block.bytes == nullptr) return;
  last_dos_error = dos_free(block.segment);
  if (last_dos_error != DOS_OK) {
    screen_line("memory dispose failure");
    dos_exit(99);
  }
  block = DosMemory{};
}

// HandleText

void assign_handle_text(HandleText& file, std::string_view name) {
  // Replaces the whole state without closing anything, so an open file must go through text_close
  // first.
  file = HandleText{};
  file.name = name;
  last_file_name = file.name.view();
}

namespace {

void text_start(HandleText& file, int16_t handle, TextMode mode) {
  file.handle = handle;
  // A failed open leaves the file closed, which makes later reads report the end and later writes
  // do nothing.
  file.mode = handle == -1 ? TextMode::closed : mode;
  file.position = 0;
  file.end = 0;
  file.at_end = false;
}

// An open file is closed before it is opened again.
void text_close_if_open(HandleText& file) {
  if (file.mode != TextMode::closed) text_close(file);
}

void write_buffer(HandleText& file) {
  if (file.position == 0) return;
  // Another file may have been used since this one was opened; an error report must name this one.
  last_file_name = file.name.view();
  write_handle(file.handle, file.buffer, file.position);
  file.position = 0;
}

// Input: makes a byte available; false at the end of the data or at a Ctrl-Z.
bool text_fill(HandleText& file) {
  // Once set, at_end stays until the file is closed or opened again. A failed read counts as the
  // end too, and a Ctrl-Z is left unconsumed in the buffer.
  if (file.mode != TextMode::input || file.at_end) return false;
  if (file.position >= file.end) {
    last_file_name = file.name.view();
    int32_t count = read_handle(file.handle, file.buffer, TEXT_BUFFER_SIZE);
    file.position = 0;
    file.end = count > 0 ? uint16_t(count) : 0;
    if (count <= 0) {
      file.at_end = true;
      return false;
    }
  }
  if (file.buffer[file.position] == 26) {
    file.at_end = true;
    return false;
  }
  return true;
}

}  // namespace

int16_t text_reset(HandleText& file) {
  text_close_if_open(file);
  int16_t handle = open_handle(file.name.view(), DOS_ACCESS_READ);
  text_start(file, handle, TextMode::input);
  return handle == -1 ? int16_t(last_dos_error) : 0;
}

int16_t text_rewrite(HandleText& file) {
  text_close_if_open(file);
  int16_t handle = create_handle(file.name.view());
  text_start(file, handle, TextMode::output);
  // create_handle has already reported a failure, so the result is just -1; the DOS code is in
  // last_dos_error.
  return handle == -1 ? -1 : 0;
}

int16_t text_append(HandleText& file) {
  text_close_if_open(file);
  int16_t handle = open_handle(file.name.view(), DOS_ACCESS_READ_WRITE);
  if (handle != -1) seek_for_append(handle);
  text_start(file, handle, TextMode::output);
  return handle == -1 ? int16_t(last_dos_error) : 0;
}

int text_read_char(HandleText& file) {
  if (!text_fill(file)) return -1;
  return file.buffer[file.position++];
}

bool text_eof(HandleText& file) { return !text_fill(file); }

bool text_read_line(HandleText& file, std::string& line, size_t capacity) {
  line.clear();
  if (!text_fill(file)) return false;
  for (;;) {
    int c = text_read_char(file);
    if (c < 0 || c == '\n') break;
    if (c == '\r') {
      // text_fill comes first because the line feed may be in the next buffer load. A lone CR or a
      // lone LF also ends a line.
      if (text_fill(file) && file.buffer[file.position] == '\n') ++file.position;
      break;
    }
    // Characters past the capacity are read and dropped: with capacity 3, "ABCDE" gives "ABC" and
    // the next call starts on the following line.
    if (line.size() < capacity) line += char(c);
  }
  return true;
}

void text_write(HandleText& file, std::string_view text) {
  if (file.mode != TextMode::output) return;
  for (char c : text) {
    file.buffer[file.position++] = uint8_t(c);
    // Emptied as soon as it is full, so there is room for the next byte on every pass. A partly
    // filled buffer waits until text_close.
    if (file.position == TEXT_BUFFER_SIZE) write_buffer(file);
  }
}

void text_write_line(HandleText& file, std::string_view text) {
  text_write(file, text);
  text_write(file, "\r\n");
}

void text_flush(HandleText&) {}

void text_close(HandleText& file) {
  // The buffered rest must be written while the handle is still open. A second call finds mode
  // closed and handle -1 and makes no DOS call.
  if (file.mode == TextMode::output) write_buffer(file);
  if (file.handle != -1) close_handle(file.handle);
  file.handle = -1;
  file.mode = TextMode::closed;
  file.position = 0;
  file.end = 0;
  file.at_end = false;
}
