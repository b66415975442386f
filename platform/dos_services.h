// The DOS services layer of the door runtime: file handles opened deny-none
// with three tries, reads, writes and seeks that report DOS errors on the local
// screen, DOS memory blocks for large buffers, and HandleText, the line-oriented
// text file over those handles.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "common/pstring.h"
#include "pc/dos.h"

// The DOS error code of the most recent DOS call of this layer (0: success).
extern uint16_t last_dos_error;
// The name most recently given to an operation of this layer (and to
// file_found). Operations that pass a name to DOS keep it here with a NUL
// appended, as DOS receives it.
extern PString<64> last_file_name;
// last_file_name up to (not including) its NUL: the name for messages.
std::string last_file_name_text();

// The texts of the DOS error report: "file not found", "dir not found",
// "too many open files", "access denied", else the code in decimal.
std::string dos_error_text(uint16_t code);
// Writes "DOS error [" + text + "] on " + the file name as a line on the
// local screen (never to the caller).
void dos_error_report(uint16_t code);
// Every DOS call of this layer goes through here with the DOS answer: keeps it
// as last_dos_error; a failure prints the DOS error report. True on success
// (the caller's result is then the function's, else -1).
bool call_dos(uint16_t dos_answer);

// 3Dh with access code DOS_DENY_NONE + mode (DOS_ACCESS_READ, _WRITE or
// _READ_WRITE); three tries in a row, silent.
// Returns the handle, or -1 with last_dos_error from the last try.
int16_t open_handle(std::string_view name, uint8_t access_mode);
// The same in one try, for a file that may well be missing.
int16_t open_handle_once(std::string_view name, uint8_t access_mode);
// 3Ch, normal attributes. Returns the handle, or -1 after the report.
int16_t create_handle(std::string_view name);
// 3Fh. Returns the bytes read (0 at end of file), or -1 after the report.
int32_t read_handle(int16_t handle, void* buffer, uint16_t count);
// 40h. Failures are reported only.
void write_handle(int16_t handle, const void* buffer, uint16_t count);
// 42h with the method (DOS_SEEK_FROM_START, _CURRENT or _END); the position
// reached is kept for handle_position.
void seek_handle(int16_t handle, int32_t offset, uint8_t method);
// 42h to record * size (32-bit product) with the method.
void seek_record(int16_t handle, uint16_t record, uint16_t size, uint8_t method);
// The file position reached by the last seek.
uint32_t handle_position();
// Positions a read/write handle so that writing appends, over a trailing
// Ctrl-Z in the file's last 128-byte block.
void seek_for_append(int16_t handle);
// 3Eh, silent.
void close_handle(int16_t handle);
// 41h, silent.
void delete_file(std::string_view name);

// A block of DOS memory, addressed from its start; nil (bytes == nullptr)
// when no block is held.
struct DosMemory {
  uint16_t segment = 0;
  uint8_t* bytes = nullptr;
};
// 48h for (size + 15) div 16 paragraphs. On failure "memory allocation
// failure; size=" + size on the local screen and exit code 99.
DosMemory get_dos_memory(uint16_t size);
// 49h; the block becomes nil. Nil is ignored. On failure "memory dispose
// failure" on the local screen and exit code 99.
void release_dos_memory(DosMemory& block);

// HandleText: a text file over the handles of this layer with a 128-byte buffer.
enum class TextMode : uint8_t { closed, input, output };

constexpr uint16_t TEXT_BUFFER_SIZE = 128;

struct HandleText {
  PString<64> name;
  int16_t handle = -1;
  TextMode mode = TextMode::closed;
  uint16_t position = 0;  // next byte of the buffer
  uint16_t end = 0;       // bytes held in the buffer (input)
  bool at_end = false;    // input: no more data (end of file, Ctrl-Z or read failure)
  uint8_t buffer[TEXT_BUFFER_SIZE] = {};
};

// Binds the file to a name (cut to 64): handle -1, closed; the name is also
// copied to last_file_name.
void assign_handle_text(HandleText& file, std::string_view name);
// Opens for input (open_handle, read access). Returns 0, or the DOS error code.
int16_t text_reset(HandleText& file);
// Opens for output as a new, empty file (create_handle). Returns 0, or -1
// after the create's DOS error report.
int16_t text_rewrite(HandleText& file);
// Opens for appending (open_handle read/write, then seek_for_append); the file
// is then in output mode. Returns 0, or the DOS error code.
int16_t text_append(HandleText& file);

// Reads one line (its end: CR LF, CR or LF) of at most capacity characters; the
// rest of a longer line is skipped. Ctrl-Z ends the file. False, with an empty
// line, when the file had no more data.
bool text_read_line(HandleText& file, std::string& line, size_t capacity = 255);
// One character, or -1 at the end of the file.
int text_read_char(HandleText& file);
// True when an input file has no more data (also at a Ctrl-Z).
bool text_eof(HandleText& file);

// Collects characters; a full buffer is written with write_handle.
void text_write(HandleText& file, std::string_view text);
// The text, then CR LF.
void text_write_line(HandleText& file, std::string_view text);
// Flushing does nothing: text reaches the disk in 128-byte pieces and at close.
void text_flush(HandleText& file);
// Writes a pending output buffer, closes the handle; the file is closed.
void text_close(HandleText& file);
