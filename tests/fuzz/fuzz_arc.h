// The ARC decoder fuzz targets share one body: the input is a 32-bit original
// size, then the member's data. The decoder must end (any verdict) without a
// fault, and never hand on more bytes than the original size; read in pieces
// (their length taken from the original size), the data must decode the same.
#pragma once
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "arc/arc_codec.h"
#include "fuzz_support.h"

namespace {

struct CountedOutput {
  size_t total = 0;
};

inline bool count_write(void* context, const uint8_t*, size_t size) {
  static_cast<CountedOutput*>(context)->total += size;
  return true;
}

// Sizes above this are cut down, so that each input decodes in a moment.
constexpr uint32_t FUZZ_MOST_ORIGINAL = 4u << 20;

struct PieceInput {
  const uint8_t* data = nullptr;
  size_t size = 0, at = 0, piece = 1;
};

inline bool piece_read(void* context, uint8_t* buffer, size_t size, size_t& got) {
  auto* p = static_cast<PieceInput*>(context);
  got = std::min({size, p->piece, p->size - p->at});
  if (got > 0) std::memcpy(buffer, p->data + p->at, got);
  p->at += got;
  return true;
}

inline int fuzz_arc_decoder(uint8_t method, const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  uint32_t original = fuzz_take_u32(in) % (FUZZ_MOST_ORIGINAL + 1);
  CountedOutput counted;
  ArcOutput out;
  out.write = count_write;
  out.context = &counted;
  uint16_t crc = 0;
  ArcError e = arc_decode(method, in.data, in.size, original, out, crc);
  if (counted.total > original) std::abort();
  if (e == ARC_OK && counted.total != original) std::abort();

  PieceInput pieces;
  pieces.data = in.data;
  pieces.size = in.size;
  pieces.piece = 1 + original % 17;
  ArcInput piecewise;
  piecewise.read = piece_read;
  piecewise.context = &pieces;
  CountedOutput again;
  out.context = &again;
  uint16_t crc_again = 0;
  ArcError e_again =
      arc_decode_input(method, piecewise, static_cast<uint32_t>(in.size), original, out, crc_again);
  if (e_again != e || (e == ARC_OK && (crc_again != crc || again.total != counted.total)))
    std::abort();
  return 0;
}

}  // namespace
