// The ARC decoder fuzz targets share one body: the input is a 32-bit original
// size, then the member's data. The decoder must end (any verdict) without a
// fault, and never hand on more bytes than the original size.
#pragma once
#include <cstdlib>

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
  return 0;
}

}  // namespace
