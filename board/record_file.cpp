// The door's one way to its files of records (see record_file.h).
#include "board/record_file.h"

#include <algorithm>
#include <string>

#include "board/door_files.h"
#include "common/run_error.h"
#include "pc/host_files.h"
#include "platform/dos_services.h"

namespace {

// The most bytes one DOS read or write moves.
constexpr uint32_t DOS_PIECE = 0xFFF0;

// Every read, write and truncation here starts with this absolute seek, so none of them depends on
// where an earlier call left the file position.
uint16_t seek_to(int16_t handle, uint32_t offset) {
  uint32_t at = 0;
  return dos_seek(handle, DOS_SEEK_FROM_START, int32_t(offset), at);
}

// Returns only for DOS_OK, since record_failure does not return; the _or_die wrappers can
// therefore use their results without a further test.
void check(std::string_view name, uint16_t answer) {
  if (answer != DOS_OK) record_failure(name, answer);
}

}  // namespace

uint16_t record_open(std::string_view name, uint8_t access, int16_t& handle) {
  // The std::string copy supplies the closing zero that a string_view need not have; it lives
  // until the call is over.
  return dos_open(std::string(name).c_str(), access, handle);
}

uint16_t record_open_with_retries(std::string_view name, uint8_t access, int16_t& handle) {
  uint16_t answer = DOS_OK;
  // The tries follow each other without a pause, and any failure is retried, whatever its code.
  for (int tries = 0; tries < 3; ++tries) {
    answer = record_open(name, access, handle);
    if (answer == DOS_OK) break;
  }
  return answer;
}

uint16_t record_create(std::string_view name, int16_t& handle) {
  return dos_create(std::string(name).c_str(), 0, handle);
}

uint16_t record_read_at(int16_t handle, uint32_t offset, uint8_t* data, uint32_t count,
                        uint32_t& got) {
  // Cleared before the seek, so a failed seek reports 0 bytes; after a failure further on, got
  // still tells how many bytes the earlier pieces brought.
  got = 0;
  uint16_t answer = seek_to(handle, offset);
  while (answer == DOS_OK && got < count) {
    uint16_t done = 0;
    // A piece is at most 65520 bytes, which fits the 16-bit count: a read of 100000 bytes goes as
    // 65520 and then 34480.
    answer = dos_read(handle, data + got, uint16_t(std::min(count - got, DOS_PIECE)), done);
    // Zero bytes with DOS_OK means the end of the file; without this exit the loop would never
    // finish. The answer stays DOS_OK, so callers must compare got with count.
    if (answer != DOS_OK || done == 0) break;
    got += done;
  }
  return answer;
}

uint16_t record_write_at(int16_t handle, uint32_t offset, const uint8_t* data, uint32_t count) {
  uint16_t answer = seek_to(handle, offset);
  // With count 0 the loop body never runs. That matters because a DOS write of zero bytes would
  // cut the file at offset.
  for (uint32_t total = 0; answer == DOS_OK && total < count;) {
    const uint16_t piece = uint16_t(std::min(count - total, DOS_PIECE));
    uint16_t done = 0;
    answer = dos_write(handle, data + total, piece, done);
    // DOS reports success even when the disk took only part of the piece, so the shortfall is
    // turned into an error here, which also ends the loop.
    if (answer == DOS_OK && done != piece) answer = DOS_DISK_FULL;
    total += done;
  }
  return answer;
}

uint16_t record_truncate(int16_t handle, uint32_t size) {
  uint16_t answer = seek_to(handle, size);
  if (answer != DOS_OK) return answer;
  uint16_t done = 0;
  // In DOS a write of zero bytes sets the file's size to the current position, hence the seek to
  // size first.
  return dos_write(handle, nullptr, 0, done);
}

// The size is the position reached by seeking to the end; the old position is noted first and
// restored last.
uint16_t record_size(int16_t handle, uint32_t& size) {
  uint32_t here = 0, ignored = 0;
  uint16_t answer = dos_seek(handle, DOS_SEEK_FROM_CURRENT, 0, here);
  if (answer == DOS_OK) answer = dos_seek(handle, DOS_SEEK_FROM_END, 0, size);
  if (answer == DOS_OK) answer = dos_seek(handle, DOS_SEEK_FROM_START, int32_t(here), ignored);
  return answer;
}

uint16_t record_flush(int16_t handle) { return dos_commit(handle); }

uint16_t record_close(int16_t handle) { return dos_close(handle); }

uint32_t record_read_upto(int16_t handle, uint32_t offset, uint8_t* data, uint32_t count) {
  uint32_t got = 0;
  // The answer is dropped on purpose: got alone counts, including pieces read before a failure.
  record_read_at(handle, offset, data, count, got);
  return got;
}

uint32_t record_size_or_zero(int16_t handle) {
  uint32_t size = 0;
  // A result of 0 can mean an empty file or a failed call; record_size_or_die keeps the two apart.
  return record_size(handle, size) == DOS_OK ? size : 0;
}

void record_failure(std::string_view name, uint16_t code) {
  // The name is stored before the report is shown, because the report names the file; the zero is
  // kept as part of the string.
  last_file_name.assign(std::string(name) + '\0');
  dos_error_report(code);
  run_error(code);
}

int16_t record_open_or_die(std::string_view name, uint8_t access) {
  int16_t handle = -1;
  check(name, record_open(name, access, handle));
  return handle;
}

int16_t record_open_with_retries_or_die(std::string_view name, uint8_t access) {
  int16_t handle = -1;
  check(name, record_open_with_retries(name, access, handle));
  return handle;
}

int16_t record_create_or_die(std::string_view name) {
  int16_t handle = -1;
  check(name, record_create(name, handle));
  return handle;
}

void record_read_at_or_die(std::string_view name, int16_t handle, uint32_t offset, uint8_t* data,
                           uint32_t count) {
  // A short read is no DOS error, so it ends with the run-time error directly, without the DOS
  // report that a failed call gets.
  if (record_read_some_at_or_die(name, handle, offset, data, count) != count)
    run_error(RUN_ERROR_DISK_READ);
}

uint32_t record_read_some_at_or_die(std::string_view name, int16_t handle, uint32_t offset,
                                    uint8_t* data, uint32_t count) {
  uint32_t got = 0;
  check(name, record_read_at(handle, offset, data, count, got));
  return got;
}

void record_write_at_or_die(std::string_view name, int16_t handle, uint32_t offset,
                            const uint8_t* data, uint32_t count) {
  // A disk that fills up arrives here as DOS_DISK_FULL and is fatal like any other code.
  check(name, record_write_at(handle, offset, data, count));
}

uint32_t record_size_or_die(std::string_view name, int16_t handle) {
  uint32_t size = 0;
  check(name, record_size(handle, size));
  return size;
}
