// The ARC member header, CRC-16, method names and member-name rule.
#include "arc/arc_format.h"

#include <cstring>

namespace {

// The CRC table, and fifteen more that let the CRC advance sixteen bytes at a time.
struct CrcTable {
  uint16_t entry[16][256];
  constexpr CrcTable() : entry() {
    for (int i = 0; i < 256; ++i) {
      uint16_t c = static_cast<uint16_t>(i);
      for (int k = 0; k < 8; ++k) c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ 0xA001) : (c >> 1);
      entry[0][i] = c;
    }
    for (int t = 1; t < 16; ++t) {
      for (int i = 0; i < 256; ++i) {
        uint16_t c = entry[t - 1][i];
        entry[t][i] = static_cast<uint16_t>((c >> 8) ^ entry[0][c & 0xFF]);
      }
    }
  }
};
constexpr CrcTable crc_table;

}  // namespace

const char* arc_error_text(ArcError error) {
  switch (error) {
    case ARC_OK:
      return "no error";
    case ARC_ERR_SHORT_HEADER:
      return "short header";
    case ARC_ERR_BAD_MARK:
      return "not an archive header";
    case ARC_ERR_TRUNCATED:
      return "truncated data";
    case ARC_ERR_BAD_CRC:
      return "bad CRC";
    case ARC_ERR_UNKNOWN_METHOD:
      return "unknown method";
    case ARC_ERR_BAD_CODE:
      return "compressed data does not decode";
    case ARC_ERR_TOO_LARGE:
      return "member larger than its header claims";
    case ARC_ERR_TOO_SHORT:
      return "member shorter than its header claims";
    case ARC_ERR_BAD_NAME:
      return "unsafe member name";
    case ARC_ERR_WRITE:
      return "write failed";
  }
  return "unknown error";
}

uint16_t arc_crc_update(uint16_t crc, const uint8_t* data, size_t size) {
  const auto& t = crc_table.entry;
  while (size >= 16) {
    unsigned c = crc ^ (data[0] | (static_cast<unsigned>(data[1]) << 8));
    crc = static_cast<uint16_t>(t[15][c & 0xFF] ^ t[14][c >> 8] ^ t[13][data[2]] ^ t[12][data[3]] ^
                                t[11][data[4]] ^ t[10][data[5]] ^ t[9][data[6]] ^ t[8][data[7]] ^
                                t[7][data[8]] ^ t[6][data[9]] ^ t[5][data[10]] ^ t[4][data[11]] ^
                                t[3][data[12]] ^ t[2][data[13]] ^ t[1][data[14]] ^ t[0][data[15]]);
    data += 16;
    size -= 16;
  }
  for (size_t i = 0; i < size; ++i)
    crc = static_cast<uint16_t>((crc >> 8) ^ t[0][(crc ^ data[i]) & 0xFF]);
  return crc;
}

size_t arc_header_write(const ArcHeader& header, uint8_t* out) {
  ArcMemberHeader image{};
  image.mark = ARC_MARK;
  image.method = header.method;
  std::memcpy(image.name, header.name, strnlen(header.name, 12));
  image.compressed_size = header.compressed_size;
  image.date = header.date;
  image.time = header.time;
  image.crc = header.crc;
  image.original_size = header.original_size;
  uint8_t bytes[ARC_MEMBER_HEADER_SIZE];
  encode_record(image, bytes);
  // The old header of method 1 is the image without its original size.
  const size_t size =
      header.method == ARC_STORED_OLD ? ARC_OLD_MEMBER_HEADER_SIZE : ARC_MEMBER_HEADER_SIZE;
  std::memcpy(out, bytes, size);
  return size;
}

void arc_end_write(uint8_t* out) {
  out[0] = ARC_MARK;
  out[1] = ARC_END;
}

ArcError arc_header_read(const uint8_t* data, size_t available, ArcHeader& header,
                         size_t& header_size) {
  header = ArcHeader{};
  header_size = 0;
  if (available < ARC_END_SIZE) return ARC_ERR_SHORT_HEADER;
  if (data[0] != ARC_MARK) return ARC_ERR_BAD_MARK;
  header.method = data[1];
  if (header.method == ARC_END) {
    header_size = ARC_END_SIZE;
    return ARC_OK;
  }
  size_t need = header.method == ARC_STORED_OLD ? ARC_OLD_HEADER_SIZE : ARC_HEADER_SIZE;
  if (available < need) return ARC_ERR_SHORT_HEADER;
  // The old header of method 1 fills the image up to its original size.
  uint8_t bytes[ARC_MEMBER_HEADER_SIZE] = {};
  std::memcpy(bytes, data, need);
  const ArcMemberHeader image = decode_record<ArcMemberHeader>(bytes);
  std::memcpy(header.name, image.name, sizeof image.name);
  header.compressed_size = image.compressed_size;
  header.date = image.date;
  header.time = image.time;
  header.crc = image.crc;
  header.original_size =
      header.method == ARC_STORED_OLD ? header.compressed_size : uint32_t(image.original_size);
  header_size = need;
  // The name field must hold its terminating NUL: 13 characters are no DOS name.
  if (std::memchr(image.name, 0, sizeof image.name) == nullptr) {
    header.name[12] = '\0';
    return ARC_ERR_BAD_NAME;
  }
  return ARC_OK;
}

const char* arc_member_name_fault(const char* name) {
  size_t n = strnlen(name, 13);
  if (n == 0) return "empty name";
  if (n > 12) return "name longer than 8.3";
  size_t base = n, extension = 0;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c == '.') {
      if (base != n) return "more than one dot in the name";
      base = i;
      continue;
    }
    if (c < 0x20 || c == 0x7F) return "control character in the name";
    if (c == '/' || c == '\\' || c == ':') return "path in the name";
    if (c == '*' || c == '?') return "wildcard in the name";
    if (c >= 0x80) continue;
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
    if (!plain) return "character DOS names cannot hold";
  }
  if (base == 0) return "name starts with a dot";
  if (base != n) {
    extension = n - base - 1;
    if (extension == 0) return "name ends with a dot";
  }
  if (base > 8 || extension > 3) return "name longer than 8.3";
  if (static_cast<unsigned char>(name[0]) == 0xE5) return "character DOS names cannot hold";
  char upper_base[9] = {};
  for (size_t i = 0; i < base; ++i) {
    char c = name[i];
    upper_base[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  static const char* const devices[] = {"CON", "AUX", "PRN", "NUL", "CLOCK$"};
  for (const char* d : devices)
    if (std::strcmp(upper_base, d) == 0) return "device name";
  if (base == 4 &&
      (std::memcmp(upper_base, "COM", 3) == 0 || std::memcmp(upper_base, "LPT", 3) == 0) &&
      upper_base[3] >= '1' && upper_base[3] <= '9')
    return "device name";
  return nullptr;
}

bool arc_member_name_ok(const char* name) { return arc_member_name_fault(name) == nullptr; }

const char* arc_method_name(uint8_t method) {
  switch (method) {
    case ARC_STORED_OLD:
    case ARC_STORED:
      return "Stored";
    case ARC_PACKED:
      return "Packed";
    case ARC_SQUEEZED:
      return "Squeezed";
    case ARC_CRUNCHED_OLD5:
    case ARC_CRUNCHED_OLD6:
    case ARC_CRUNCHED_OLD7:
    case ARC_CRUNCHED:
      return "Crunched";
    case ARC_SQUASHED:
      return "Squashed";
  }
  return "Unknown";
}
