// Encode and decode of the message base records, byte by byte.
#include "board/message_base_format.h"

#include <cmath>
#include <cstdint>
#include <cstring>

// Converts message base records between their stored bytes and the structs the program works with,
// and builds new header and index records. Decoder and encoder of a record use the same offsets
// and widths, so a change to one must be made in the other. Fields named kept_ carry bytes through
// unchanged, so a record that is decoded, altered and encoded does not lose them. Numbers are
// stored as four-byte MBF reals, and whole_number turns them into integers.
void decode_base_header(const uint8_t* bytes, BaseHeader& header) {
  header.high_number = read_mbf_single(bytes + 0);
  header.low_number = read_mbf_single(bytes + 4);
  header.active_count = read_mbf_single(bytes + 8);
  get_bytes(bytes, 12, header.kept_12, 4);
  get_bytes(bytes, 16, header.lock_field, 6);
  get_bytes(bytes, 22, header.kept_22, 106);
}

void encode_base_header(const BaseHeader& header, uint8_t* bytes) {
  write_mbf_single(header.high_number, bytes + 0);
  write_mbf_single(header.low_number, bytes + 4);
  write_mbf_single(header.active_count, bytes + 8);
  put_bytes(bytes, 12, header.kept_12, 4);
  put_bytes(bytes, 16, header.lock_field, 6);
  put_bytes(bytes, 22, header.kept_22, 106);
}

void decode_message_header(const uint8_t* bytes, MessageHeader& header) {
  header.status = static_cast<char>(bytes[0]);
  header.number = read_mbf_single(bytes + 1);
  header.reference = read_mbf_single(bytes + 5);
  // A single byte, so a message has at most 255 blocks with its header.
  header.block_count = bytes[9];
  get_bytes(bytes, 10, header.date, 8);
  get_bytes(bytes, 18, header.time, 5);
  get_bytes(bytes, 23, header.to, 25);
  get_bytes(bytes, 48, header.kept_48, 10);
  get_bytes(bytes, 58, header.from, 25);
  get_bytes(bytes, 83, header.subject, 25);
  get_bytes(bytes, 108, header.password, 12);
  header.active_flag = bytes[120];
  header.origin_flag = static_cast<char>(bytes[121]);
  get_bytes(bytes, 122, header.kept_122, 6);
}

void encode_message_header(const MessageHeader& header, uint8_t* bytes) {
  bytes[0] = static_cast<uint8_t>(header.status);
  write_mbf_single(header.number, bytes + 1);
  write_mbf_single(header.reference, bytes + 5);
  bytes[9] = header.block_count;
  put_bytes(bytes, 10, header.date, 8);
  put_bytes(bytes, 18, header.time, 5);
  put_bytes(bytes, 23, header.to, 25);
  put_bytes(bytes, 48, header.kept_48, 10);
  put_bytes(bytes, 58, header.from, 25);
  put_bytes(bytes, 83, header.subject, 25);
  put_bytes(bytes, 108, header.password, 12);
  bytes[120] = header.active_flag;
  bytes[121] = static_cast<uint8_t>(header.origin_flag);
  put_bytes(bytes, 122, header.kept_122, 6);
}

void decode_message_index(const uint8_t* bytes, MessageIndex& record) {
  record.position = read_mbf_single(bytes);
}

void encode_message_index(const MessageIndex& record, uint8_t* bytes) {
  write_mbf_single(record.position, bytes);
}

BaseHeader make_base_header(int32_t high_number, int32_t low_number, int32_t active_count) {
  // The empty braces zero the kept_ fields, so a new block has no stray bytes.
  BaseHeader header{};
  header.high_number = real_to_mbf(high_number);
  header.low_number = real_to_mbf(low_number);
  header.active_count = real_to_mbf(active_count);
  std::memcpy(header.lock_field, BASE_UNLOCKED, 6);
  return header;
}

MessageIndex make_message_index(int32_t header_block) {
  MessageIndex record{};
  // One more than the header's block: a header in block 39 is stored as 40, the block just after
  // it.
  record.position = real_to_mbf(header_block + 1);
  return record;
}

MessageIndex missing_message_index() {
  MessageIndex record{};
  // Below 1, which makes a search through the index go on to the record before it.
  record.position = real_to_mbf(-1);
  return record;
}

int32_t whole_number(const MbfSingle& value) {
  double v = std::trunc(mbf_to_real(value));
  // Converting a double outside the int32_t range is undefined in C++, so such values are held at
  // the limits first. Inside it, 2.9 gives 2 and -1.7 gives -1.
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return int32_t(v);
}

std::string message_index_file_name(std::string_view base_path) {
  return std::string(base_path) + ".NDX";
}

// Fills exactly width bytes: longer text is cut, shorter text gets blanks, and no NUL is added.
// The field must really have that width.
void set_header_text(char* field, size_t width, std::string_view text) {
  size_t n = text.size() < width ? text.size() : width;
  std::memcpy(field, text.data(), n);
  std::memset(field + n, ' ', width - n);
}
