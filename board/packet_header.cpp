// The packet message header and its conversions (see packet_header.h).
#include "board/packet_header.h"

#include <cstring>

#include "board/message_base_format.h"
#include "common/helpers.h"
#include "common/mbf.h"

const char* const password_mask = "^^          ";

namespace {

// The first width characters of text, padded with blanks to width.
void put_text(uint8_t* out, size_t offset, std::string_view text, size_t width) {
  for (size_t i = 0; i < width; ++i) out[offset + i] = i < text.size() ? uint8_t(text[i]) : ' ';
}

bool is_further_private(uint8_t status) {
  return status == '!' || status == '#' || status == '$' || status == '%' || status == '^';
}

}  // namespace

void decode_packet_header(const uint8_t* bytes, PacketHeader& header) {
  header.status = char(bytes[0]);
  get_bytes(bytes, 1, header.number, 7);
  get_bytes(bytes, 8, header.date, 8);
  get_bytes(bytes, 16, header.time, 5);
  get_bytes(bytes, 21, header.to, 25);
  get_bytes(bytes, 46, header.from, 25);
  get_bytes(bytes, 71, header.subject, 25);
  get_bytes(bytes, 96, header.password, 12);
  get_bytes(bytes, 108, header.reference, 8);
  get_bytes(bytes, 116, header.blocks, 6);
  header.active = bytes[122];
  header.origin_mark = bytes[123];
  get_bytes(bytes, 124, header.kept_124, 4);
}

void encode_packet_header(const PacketHeader& header, uint8_t* bytes) {
  bytes[0] = uint8_t(header.status);
  put_bytes(bytes, 1, header.number, 7);
  put_bytes(bytes, 8, header.date, 8);
  put_bytes(bytes, 16, header.time, 5);
  put_bytes(bytes, 21, header.to, 25);
  put_bytes(bytes, 46, header.from, 25);
  put_bytes(bytes, 71, header.subject, 25);
  put_bytes(bytes, 96, header.password, 12);
  put_bytes(bytes, 108, header.reference, 8);
  put_bytes(bytes, 116, header.blocks, 6);
  bytes[122] = header.active;
  bytes[123] = header.origin_mark;
  put_bytes(bytes, 124, header.kept_124, 4);
}

std::string packet_number_text(double number, size_t width) {
  return pad_right(number_text(number), width);
}

int32_t packet_number_value(const char* field, size_t width) {
  // The fields hold at most 8 characters, so the value always fits; it is kept
  // modulo 2^32 all the same.
  uint32_t value = 0;
  for (size_t i = 0; i < width; ++i)
    if (field[i] >= '0' && field[i] <= '9') value = value * 10 + uint32_t(field[i] - '0');
  return int32_t(value);
}

void to_packet_header(uint8_t* block) {
  uint8_t s[MESSAGE_BLOCK_SIZE];
  std::memcpy(s, block, sizeof s);
  uint8_t* p = block;

  uint8_t status = s[0];
  if (is_further_private(status)) status = STATUS_PRIVATE;
  p[0] = status;
  put_text(p, 1, packet_number_text(mbf_to_real(read_mbf_single(s + 1)), 12), 7);
  put_bytes(p, 8, s + 10, 8);
  put_bytes(p, 16, s + 18, 5);
  put_bytes(p, 21, s + 23, 25);
  put_bytes(p, 46, s + 58, 25);
  put_bytes(p, 71, s + 83, 25);
  put_bytes(p, 96, s + 108, 12);
  if (status == STATUS_PRIVATE || status == STATUS_PRIVATE_READ)
    put_bytes(p, 96, password_mask, 12);
  put_text(p, 108, packet_number_text(mbf_to_real(read_mbf_single(s + 5)), 8), 8);
  put_text(p, 116, packet_number_text(s[9], 6), 6);
  p[122] = s[120];
  std::memset(p + 123, ' ', 5);
  if (s[121] == 'N') p[123] = PACKET_ORIGIN_MARK;
}

void to_base_header(uint8_t* block) {
  uint8_t p[PACKET_HEADER_SIZE];
  std::memcpy(p, block, sizeof p);
  uint8_t o[MESSAGE_BLOCK_SIZE];

  o[0] = p[0];
  write_mbf_single(real_to_mbf(packet_number_value(reinterpret_cast<const char*>(p + 1), 7)),
                   o + 1);
  write_mbf_single(real_to_mbf(packet_number_value(reinterpret_cast<const char*>(p + 108), 8)),
                   o + 5);
  o[9] = uint8_t(packet_number_value(reinterpret_cast<const char*>(p + 116), 6) & 0xFF);
  put_bytes(o, 10, p + 8, 8);
  put_bytes(o, 18, p + 16, 5);
  put_bytes(o, 23, p + 21, 25);
  std::memset(o + 48, ' ', 10);
  put_bytes(o, 58, p + 46, 25);
  put_bytes(o, 83, p + 71, 25);
  put_bytes(o, 108, p + 96, 12);
  o[120] = MESSAGE_ACTIVE;
  o[121] = 'N';
  std::memset(o + 122, ' ', 6);  // nothing reads them
  std::memcpy(block, o, sizeof o);
}
