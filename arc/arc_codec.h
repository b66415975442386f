// The ARC compression methods on whole buffers: RLE90 packing, the dynamic LZW of
// crunching (method 8) and squashing (method 9), and the decoders of methods
// 1, 2, 3, 4, 8 and 9, on data held whole or read in pieces. Decoders hand their
// output on in large chunks, bounded by the member's original size.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "arc/arc_format.h"
#include "arc/arc_pool.h"

// RLE90 of size bytes, appended to out. Runs of 90h are written as 90 00 pairs.
void arc_rle90_encode(const uint8_t* data, size_t size, std::vector<uint8_t>& out);

// Dynamic LZW of size bytes, appended to out: max_bits 12 writes method 8's data
// (the width byte first, the input being already RLE90-packed by the caller),
// max_bits 13 writes method 9's data (no width byte). Long inputs are coded in
// segments of fixed length, each ended by a clear code, on several processors at
// once. When give_up_at is not 0 and the output would be longer than give_up_at
// bytes, nothing is appended and the result is false. written (when given)
// receives the bytes appended.
bool arc_lzw_encode(const uint8_t* data, size_t size, int max_bits, std::vector<uint8_t>& out,
                    size_t give_up_at = 0, size_t* written = nullptr);

// Crunching in pieces, for inputs that are never held whole. The RLE90 of the
// input is cut into segments of ARC_LZW_SEGMENT bytes (the last one shorter),
// each coded on its own and ended by a clear code but the last; the width byte
// 12 comes first. The result is the same as arc_lzw_encode's of the whole.
constexpr size_t ARC_LZW_SEGMENT = 256 * 1024;
// RLE90 of size bytes into out (room for 2 * size); unless final it stops before
// a run that reaches the end, which more bytes may continue. consumed receives
// the bytes coded; returns the bytes written.
size_t arc_rle90_encode_part(const uint8_t* data, size_t size, uint8_t* out, bool final,
                             size_t& consumed);
// Room the codes of a segment of size bytes may need.
size_t arc_lzw_segment_room(size_t size);
// The 9-to-12-bit codes of one segment into out; returns the bytes written.
size_t arc_lzw_encode_segment(const uint8_t* data, size_t size, bool last, uint8_t* out);
// One segment coded with others: its RLE90 bytes, whether it is the last (no
// clear code after it), where its codes go (arc_lzw_segment_room of its size)
// and, once coded, the bytes they took.
struct ArcLzwJob {
  const uint8_t* data = nullptr;
  size_t size = 0;
  bool last = false;
  uint8_t* out = nullptr;
  size_t written = 0;
};
// Up to ARC_LZW_TOGETHER segments at once, in one loop (faster than one after
// the other on one processor: their lookups wait together); the same bytes as
// arc_lzw_encode_segment of each.
constexpr size_t ARC_LZW_TOGETHER = 3;
void arc_lzw_encode_together(ArcLzwJob* jobs, size_t count);

// Chooses the smallest of stored, packed and crunched for size bytes, puts the
// member's data into out (replacing its contents) and returns the method.
uint8_t arc_pack_member(const uint8_t* data, size_t size, std::vector<uint8_t>& out);

// Where decoded bytes go: write is called with chunks of up to 64 KB; it returns
// false when the bytes could not be stored.
struct ArcOutput {
  bool (*write)(void* context, const uint8_t* data, size_t size) = nullptr;
  void* context = nullptr;
};

// Decodes one member's data of the given method. At most original_size bytes
// are handed to out: more gives ARC_ERR_TOO_LARGE at once, fewer ARC_ERR_TOO_SHORT.
// crc receives the CRC-16 of the bytes written (the caller compares it with the
// header's). Methods 5, 6, 7 and above 9 give ARC_ERR_UNKNOWN_METHOD.
ArcError arc_decode(uint8_t method, const uint8_t* data, size_t size, uint32_t original_size,
                    const ArcOutput& out, uint16_t& crc);

// Where a member's data comes from when it is not held whole: read puts up to
// size bytes at buffer and sets got (0 when the archive ends there); it returns
// false when the archive could not be read.
struct ArcInput {
  bool (*read)(void* context, uint8_t* buffer, size_t size, size_t& got) = nullptr;
  void* context = nullptr;
};

// arc_decode of a member's size bytes of data read from in, in pieces of at
// most 64 KB: the same results, and ARC_ERR_READ when in fails, ARC_ERR_TRUNCATED
// when it ends before the data does.
ArcError arc_decode_input(uint8_t method, const ArcInput& in, uint32_t size, uint32_t original_size,
                          const ArcOutput& out, uint16_t& crc);

// Decodes into a vector (for tests and small members): out gets the bytes.
ArcError arc_decode_to_vector(uint8_t method, const uint8_t* data, size_t size,
                              uint32_t original_size, std::vector<uint8_t>& out, uint16_t& crc);
