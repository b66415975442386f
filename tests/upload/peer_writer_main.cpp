// A stand-in for another program that writes a message base as the board itself
// does, without any region lock: it marks the lock field "LOCKED", reads the
// base's numbers and says "locked"; at a line on standard input it appends one
// message (its header, one text block of 'p', its index record, then the
// counts), frees the field and says "free".
// Usage: peer_writer BASE (a host path; the index is BASE.NDX).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "common/mbf.h"
#include "records/message_base_records.h"

namespace {

bool read_at(int fd, off_t at, void* data, size_t count) {
  return ::pread(fd, data, count, at) == ssize_t(count);
}

bool write_at(int fd, off_t at, const void* data, size_t count) {
  return ::pwrite(fd, data, count, at) == ssize_t(count);
}

int fail(const char* what) {
  std::perror(what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: peer_writer BASE\n");
    return 2;
  }
  const std::string base_name = argv[1];
  const int base = ::open(base_name.c_str(), O_RDWR);
  const int index = ::open(message_index_file_name(base_name).c_str(), O_RDWR);
  if (base < 0 || index < 0) return fail(base_name.c_str());

  uint8_t zero[MESSAGE_BLOCK_SIZE];
  if (!read_at(base, 0, zero, sizeof zero)) return fail("block 0");
  BaseHeader header = decode_record<BaseHeader>(zero);
  header.lock_field.set(BASE_LOCKED);
  encode_record(header, zero);
  if (!write_at(base, 0, zero, sizeof zero)) return fail("lock field");
  std::printf("locked\n");
  std::fflush(stdout);

  // The numbers are the ones read at the lock: a writer that trusts the lock
  // field reads them once, as nobody else may change them until it frees it.
  char line[16];
  if (!std::fgets(line, sizeof line, stdin)) return fail("standard input");
  const int32_t high = whole_number(header.high_number);
  const int32_t low = whole_number(header.low_number);
  const off_t end = ::lseek(base, 0, SEEK_END) / off_t(MESSAGE_BLOCK_SIZE);
  MessageHeader message{};
  message.status = ' ';
  message.number = real_to_mbf(high + 1);
  message.reference = real_to_mbf(0);
  message.block_count = 2;
  message.date.set("06-14-91");
  message.time.set("10:30");
  message.to.set("ALL");
  message.from.set("THE BOARD");
  message.subject.set("WRITTEN BY THE BOARD");
  message.password.set("");
  message.active_flag = MESSAGE_ACTIVE;
  message.origin_flag = 'N';
  uint8_t blocks[2 * MESSAGE_BLOCK_SIZE];
  encode_record(message, blocks);
  for (size_t i = MESSAGE_BLOCK_SIZE; i < sizeof blocks; ++i) blocks[i] = 'p';
  if (!write_at(base, end * off_t(MESSAGE_BLOCK_SIZE), blocks, sizeof blocks))
    return fail("message");
  uint8_t record[MESSAGE_INDEX_RECORD_SIZE];
  encode_record(make_message_index(int32_t(end)), record);
  if (!write_at(index, off_t(high + 1 - low) * off_t(MESSAGE_INDEX_RECORD_SIZE), record,
                sizeof record))
    return fail("index");
  header.high_number = real_to_mbf(high + 1);
  header.active_count = real_to_mbf(mbf_to_real(header.active_count) + 1);
  encode_record(header, zero);
  if (!write_at(base, 0, zero, sizeof zero)) return fail("counts");

  header.lock_field.set(BASE_UNLOCKED);
  encode_record(header, zero);
  if (!write_at(base, 0, zero, sizeof zero)) return fail("lock field");
  std::printf("free\n");
  std::fflush(stdout);
  ::close(index);
  ::close(base);
  return 0;
}
