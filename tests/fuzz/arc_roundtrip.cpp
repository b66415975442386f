// uses: arc
// The coders on any data: RLE90 in pieces of any length gives the bytes of the
// whole, two segments crunched together give the bytes of each alone, and what
// the packer writes decodes to the input with its CRC.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "arc/arc_codec.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  size_t piece = 1 + fuzz_take_u32(in) % 300;
  const uint8_t* bytes = in.data;
  const size_t n = in.size;

  // RLE90 whole and in pieces.
  std::vector<uint8_t> whole(2 * n + 1), parts(2 * n + 1);
  size_t consumed = 0;
  size_t whole_size = arc_rle90_encode_part(bytes, n, whole.data(), true, consumed);
  if (consumed != n) std::abort();
  std::vector<uint8_t> pending;
  size_t parts_size = 0;
  for (size_t at = 0; at <= n; at += piece) {
    size_t take = at < n ? std::min(piece, n - at) : 0;
    bool final = at + take >= n;
    pending.insert(pending.end(), bytes + at, bytes + at + take);
    std::vector<uint8_t> room(2 * pending.size() + 1);
    size_t used = 0;
    size_t w = arc_rle90_encode_part(pending.data(), pending.size(), room.data(), final, used);
    std::memcpy(parts.data() + parts_size, room.data(), w);
    parts_size += w;
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
    if (final) break;
  }
  if (!pending.empty() || parts_size != whole_size ||
      std::memcmp(whole.data(), parts.data(), whole_size) != 0)
    std::abort();

  // Two segments together and alone.
  if (whole_size > 0) {
    size_t half = whole_size / 2;
    const uint8_t* a = whole.data();
    const uint8_t* b = whole.data() + half;
    size_t size_a = half, size_b = whole_size - half;
    std::vector<uint8_t> out_a(arc_lzw_segment_room(size_a)), out_b(arc_lzw_segment_room(size_b));
    std::vector<uint8_t> alone_a(out_a.size()), alone_b(out_b.size());
    size_t written_a = 0, written_b = 0;
    arc_lzw_encode_segments2(a, size_a, false, out_a.data(), written_a, b, size_b, true,
                             out_b.data(), written_b);
    size_t single_a = arc_lzw_encode_segment(a, size_a, false, alone_a.data());
    size_t single_b = arc_lzw_encode_segment(b, size_b, true, alone_b.data());
    if (written_a != single_a || written_b != single_b ||
        std::memcmp(out_a.data(), alone_a.data(), single_a) != 0 ||
        std::memcmp(out_b.data(), alone_b.data(), single_b) != 0)
      std::abort();
  }

  // The packer's choice decodes to the input.
  std::vector<uint8_t> packed, back;
  uint8_t method = arc_pack_member(bytes, n, packed);
  uint16_t crc = 0;
  if (arc_decode_to_vector(method, packed.data(), packed.size(), static_cast<uint32_t>(n), back,
                           crc) != ARC_OK ||
      back.size() != n || (n > 0 && std::memcmp(back.data(), bytes, n) != 0) ||
      crc != arc_crc_update(0, bytes, n))
    std::abort();
  return 0;
}
