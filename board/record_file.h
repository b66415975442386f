// One way to the door's files of records over DOS: open, create, read_at,
// write_at, truncate, size, flush and close, each giving the DOS answer (a code)
// and never ending the door. The door's policies are thin named wrappers over it:
// ..._or_die shows the DOS error report naming the file on the local screen and
// ends with the fatal run-time error of that code; code that must go on after a
// failure (posting, the name index) takes the codes themselves.
#pragma once
#include <cstdint>
#include <string_view>

#include "pc/dos.h"

// The sharing the door's record files are opened with: deny none, so that every
// node and PCBoard itself may have them open at once.
constexpr uint8_t SHARED_READ = DOS_ACCESS_READ | DOS_DENY_NONE;
constexpr uint8_t SHARED_READ_WRITE = DOS_ACCESS_READ_WRITE | DOS_DENY_NONE;

// Opens an existing file with the access code (SHARED_READ, SHARED_READ_WRITE).
uint16_t record_open(std::string_view name, uint8_t access, int16_t& handle);
// record_open up to three times in a row (a file another node has just
// created or renamed may need a second look): the answer of the last try.
uint16_t record_open_with_retries(std::string_view name, uint8_t access, int16_t& handle);
// Creates the file empty (or empties it), normal attributes, read/write.
uint16_t record_create(std::string_view name, int16_t& handle);
// Reads up to count bytes at offset; got receives the bytes read (fewer only at
// the end of the file).
uint16_t record_read_at(int16_t handle, uint32_t offset, uint8_t* data, uint32_t count,
                        uint32_t& got);
// Writes count bytes at offset; a short write is DOS_DISK_FULL.
uint16_t record_write_at(int16_t handle, uint32_t offset, const uint8_t* data, uint32_t count);
// Cuts the file (or lengthens it) to size bytes.
uint16_t record_truncate(int16_t handle, uint32_t size);
// The file's size in bytes; the file position is left where it was.
uint16_t record_size(int16_t handle, uint32_t& size);
// The file's data and size reach the disk before it returns.
uint16_t record_flush(int16_t handle);
uint16_t record_close(int16_t handle);

// Two policies of code that goes on after a failure (posting, the name index):
// the bytes read at offset, a failed read counting as the end of the file; the
// file's size, 0 when it cannot be had.
uint32_t record_read_upto(int16_t handle, uint32_t offset, uint8_t* data, uint32_t count);
uint32_t record_size_or_zero(int16_t handle);

// The policy of a file the door cannot do without: a failure shows the DOS
// error report naming the file on the local screen, then ends the door with the
// fatal run-time error of the DOS code; a read that ends early is run-time
// error 100, as the door's other short reads.
int16_t record_open_or_die(std::string_view name, uint8_t access);
int16_t record_open_with_retries_or_die(std::string_view name, uint8_t access);
int16_t record_create_or_die(std::string_view name);
void record_read_at_or_die(std::string_view name, int16_t handle, uint32_t offset, uint8_t* data,
                           uint32_t count);
// The same, for a read that may end early at the end of the file: the bytes read.
uint32_t record_read_some_at_or_die(std::string_view name, int16_t handle, uint32_t offset,
                                    uint8_t* data, uint32_t count);
void record_write_at_or_die(std::string_view name, int16_t handle, uint32_t offset,
                            const uint8_t* data, uint32_t count);
uint32_t record_size_or_die(std::string_view name, int16_t handle);
// The report and the fatal run-time error of a failed DOS call on the file name.
[[noreturn]] void record_failure(std::string_view name, uint16_t code);
