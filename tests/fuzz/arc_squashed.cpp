// uses: arc
// The ARC decoder of method 9 (9-to-13-bit LZW) on any data.
#include "fuzz_arc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz_arc_decoder(ARC_SQUASHED, data, size);
}
