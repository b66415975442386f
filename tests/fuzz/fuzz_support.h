// Shared pieces of the fuzz targets: reading the fuzzer's bytes as fields, and
// a scratch directory that lives as long as the fuzzing process.
#pragma once
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

// The fuzzer's input, taken from the front.
struct FuzzInput {
  const uint8_t* data;
  size_t size;
};

// A 32-bit little-endian number from the front (0 when the input is shorter).
inline uint32_t fuzz_take_u32(FuzzInput& in) {
  uint32_t v = 0;
  for (int i = 0; i < 4 && in.size > 0; ++i) {
    v |= static_cast<uint32_t>(in.data[0]) << (8 * i);
    ++in.data;
    --in.size;
  }
  return v;
}

// A fresh directory under TMPDIR (or /tmp) for the whole run.
inline const std::string& fuzz_scratch_directory() {
  static const std::string path = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quill_fuzz.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }();
  return path;
}
