// The ARC member header, CRC-16, method names and member-name rule.
#include "arc/arc_format.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "common/helpers.h"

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
    case ARC_ERR_READ:
      return "read failed";
  }
  return "unknown error";
}

namespace {

uint16_t crc_by_table(uint16_t crc, const uint8_t* data, size_t size) {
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

#if defined(__x86_64__)

// The CRC of long inputs by carry-less multiplication. The bytes are a
// polynomial (the first byte's low bit its highest term) whose remainder
// modulo the CRC's polynomial P = x^16 + x^15 + x^2 + 1 is all that counts; a
// block of sixteen bytes D bits before the next can be folded into it: its
// first eight bytes times x^(D+64) mod P and its second eight times x^D mod P
// have the same remainder and fit in sixteen bytes. Four blocks fold at once
// over 64 bytes, then into one; that block and the rest go through the table.

// x^n mod P, the bit of x^e being bit e.
constexpr uint64_t x_power_mod(unsigned n) {
  uint32_t r = 1;
  for (unsigned i = 0; i < n; ++i) {
    r <<= 1;
    if (r & 0x10000u) r ^= 0x18005u;
  }
  return r;
}

// The bits of v in reverse order: the order of the bytes' bits.
constexpr uint64_t reflect64(uint64_t v) {
  uint64_t r = 0;
  for (int i = 0; i < 64; ++i) r |= ((v >> i) & 1) << (63 - i);
  return r;
}

// The constants that fold a block over d bits: the low half's for its first
// eight bytes, the high half's for its second (the multiplication of reflected
// values gives one x more, hence one power less).
constexpr uint64_t FOLD_64_FIRST = reflect64(x_power_mod(512 + 63));
constexpr uint64_t FOLD_64_SECOND = reflect64(x_power_mod(512 - 1));
constexpr uint64_t FOLD_16_FIRST = reflect64(x_power_mod(128 + 63));
constexpr uint64_t FOLD_16_SECOND = reflect64(x_power_mod(128 - 1));

__attribute__((target("pclmul,sse2"))) inline __m128i fold(__m128i block, __m128i k, __m128i next) {
  __m128i folded =
      _mm_xor_si128(_mm_clmulepi64_si128(block, k, 0x00), _mm_clmulepi64_si128(block, k, 0x11));
  return _mm_xor_si128(folded, next);
}

// size at least 64.
__attribute__((target("pclmul,sse2"))) uint16_t crc_by_folding(uint16_t crc, const uint8_t* data,
                                                               size_t size) {
  const __m128i over_64_bytes =
      _mm_set_epi64x(static_cast<long long>(FOLD_64_SECOND), static_cast<long long>(FOLD_64_FIRST));
  const __m128i over_16_bytes =
      _mm_set_epi64x(static_cast<long long>(FOLD_16_SECOND), static_cast<long long>(FOLD_16_FIRST));
  auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  // The CRC so far joins the first two bytes (as the table's step does).
  __m128i a0 = _mm_xor_si128(load(data), _mm_cvtsi32_si128(crc));
  __m128i a1 = load(data + 16), a2 = load(data + 32), a3 = load(data + 48);
  data += 64;
  size -= 64;
  for (; size >= 64; data += 64, size -= 64) {
    a0 = fold(a0, over_64_bytes, load(data));
    a1 = fold(a1, over_64_bytes, load(data + 16));
    a2 = fold(a2, over_64_bytes, load(data + 32));
    a3 = fold(a3, over_64_bytes, load(data + 48));
  }
  a1 = fold(a0, over_16_bytes, a1);
  a2 = fold(a1, over_16_bytes, a2);
  a3 = fold(a2, over_16_bytes, a3);
  for (; size >= 16; data += 16, size -= 16) a3 = fold(a3, over_16_bytes, load(data));
  uint8_t last[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(last), a3);
  return crc_by_table(crc_by_table(0, last, 16), data, size);
}

bool can_fold() {
  static const bool can = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
  return can;
}

#endif

}  // namespace

uint16_t arc_crc_update(uint16_t crc, const uint8_t* data, size_t size) {
#if defined(__x86_64__)
  if (size >= 64 && can_fold()) return crc_by_folding(crc, data, size);
#endif
  return crc_by_table(crc, data, size);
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
  for (size_t i = 0; i < base; ++i) upper_base[i] = upper_char(name[i]);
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
