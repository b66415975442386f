// uses: arc
// The ARC decoder of method 2 (stored) on any data.
#include "fuzz_arc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz_arc_decoder(ARC_STORED, data, size);
}
