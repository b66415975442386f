// uses: arc
// The coders on any data: RLE90 in pieces of any length gives the bytes of the
// whole, three segments crunched together give the bytes of each alone, and what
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

  // Three segments together and alone.
  if (whole_size > 0) {
    const size_t third = whole_size / 3;
    const size_t starts[] = {0, third, 2 * third, whole_size};
    ArcLzwJob jobs[3];
    std::vector<uint8_t> together[3], alone[3];
    for (size_t q = 0; q < 3; ++q) {
      jobs[q].data = whole.data() + starts[q];
      jobs[q].size = starts[q + 1] - starts[q];
      jobs[q].last = q == 2;
      together[q].resize(arc_lzw_segment_room(jobs[q].size));
      alone[q].resize(together[q].size());
      jobs[q].out = together[q].data();
    }
    arc_lzw_encode_together(jobs, 3);
    for (size_t q = 0; q < 3; ++q) {
      size_t single =
          arc_lzw_encode_segment(jobs[q].data, jobs[q].size, jobs[q].last, alone[q].data());
      if (jobs[q].written != single ||
          std::memcmp(together[q].data(), alone[q].data(), single) != 0)
        std::abort();
    }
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
