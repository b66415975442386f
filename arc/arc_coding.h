// The numbers of the ARC coding methods that the decoders and the encoders
// share: the RLE90 mark, the LZW code widths and special codes, and the size of
// the chunks decoded output is handed on in.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint8_t RLE_MARK = 0x90;
constexpr size_t CHUNK = 64 * 1024;
constexpr int LZW_FIRST_BITS = 9;
constexpr unsigned LZW_CLEAR = 256;
constexpr unsigned LZW_FIRST_FREE = 257;
constexpr int LZW_MOST_BITS = 13;
constexpr unsigned LZW_MOST_CODES = 1u << LZW_MOST_BITS;
