// ZIP archives made member by member for tests: any name, flags and stated size,
// stored or deflated (zlib), so that hostile archives can be made as easily as
// good ones. Header only; the program links zlib (through the qwk library).
#pragma once
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

inline void zip_put_le(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += char((value >> (8 * i)) & 0xFF);
}

// One member as any packer (or an attacker) writes it.
struct ZipImageMember {
  std::string name;
  std::string data;
  bool deflate = true;
  uint16_t flags = 0;
  int64_t stated = -1;  // the uncompressed size the archive states; -1: the true one
};

inline std::string zip_deflated(const std::string& data) {
  z_stream z{};
  EXPECT_EQ(Z_OK, deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY));
  std::string out(deflateBound(&z, uLong(data.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = uInt(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  EXPECT_EQ(Z_STREAM_END, deflate(&z, Z_FINISH));
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline std::string zip_image(const std::vector<ZipImageMember>& members) {
  std::string out, directory;
  for (const ZipImageMember& m : members) {
    const std::string body = m.deflate ? zip_deflated(m.data) : m.data;
    const uint32_t crc =
        uint32_t(crc32(0, reinterpret_cast<const Bytef*>(m.data.data()), uInt(m.data.size())));
    const uint32_t size = m.stated < 0 ? uint32_t(m.data.size()) : uint32_t(m.stated);
    auto common = [&](std::string& h) {
      zip_put_le(h, 20, 2);                         // version needed
      zip_put_le(h, m.flags, 2);                    //
      zip_put_le(h, m.deflate ? 8 : 0, 2);          // method
      zip_put_le(h, 10 << 11, 2);                   // 10:00
      zip_put_le(h, (11 << 9) | (6 << 5) | 14, 2);  // 06-14-91
      zip_put_le(h, crc, 4);
      zip_put_le(h, uint32_t(body.size()), 4);
      zip_put_le(h, size, 4);
      zip_put_le(h, uint32_t(m.name.size()), 2);
      zip_put_le(h, 0, 2);  // extra
    };
    std::string central;
    zip_put_le(central, 0x02014b50, 4);
    zip_put_le(central, 20, 2);  // made by MS-DOS
    common(central);
    zip_put_le(central, 0, 2);  // comment
    zip_put_le(central, 0, 2);  // disk
    zip_put_le(central, 0, 2);  // internal
    zip_put_le(central, 0, 4);  // external
    zip_put_le(central, uint32_t(out.size()), 4);
    directory += central + m.name;
    zip_put_le(out, 0x04034b50, 4);
    common(out);
    out += m.name + body;
  }
  const uint32_t at = uint32_t(out.size());
  out += directory;
  zip_put_le(out, 0x06054b50, 4);
  zip_put_le(out, 0, 4);
  zip_put_le(out, uint32_t(members.size()), 2);
  zip_put_le(out, uint32_t(members.size()), 2);
  zip_put_le(out, uint32_t(directory.size()), 4);
  zip_put_le(out, at, 4);
  zip_put_le(out, 0, 2);
  return out;
}
