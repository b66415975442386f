// The ARC compression methods: RLE90, dynamic LZW (crunch and squash), the
// squeeze decoder, and the member decoder that bounds and checks the output.
#include "outside/arc_codec.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace {

constexpr uint8_t RLE_MARK = 0x90;
constexpr size_t CHUNK = 64 * 1024;
constexpr int LZW_FIRST_BITS = 9;
constexpr unsigned LZW_CLEAR = 256;
constexpr unsigned LZW_FIRST_FREE = 257;
constexpr int LZW_MOST_BITS = 13;
constexpr unsigned LZW_MOST_CODES = 1u << LZW_MOST_BITS;

// ---------------------------------------------------------------------------
// Decoding: every decoder ends in a Sink, which gathers bytes into chunks,
// keeps the CRC, refuses to go past the original size, and hands full chunks
// to the caller's ArcOutput.

struct Sink {
  const ArcOutput* out = nullptr;
  std::vector<uint8_t> buffer;
  size_t used = 0;
  uint64_t total = 0;
  uint32_t limit = 0;
  uint16_t crc = 0;
  ArcError error = ARC_OK;
};

bool sink_flush(Sink& s) {
  if (s.used == 0) return true;
  s.crc = arc_crc_update(s.crc, s.buffer.data(), s.used);
  bool ok = s.out->write == nullptr || s.out->write(s.out->context, s.buffer.data(), s.used);
  s.used = 0;
  if (!ok) s.error = ARC_ERR_WRITE;
  return ok;
}

// Room for n more bytes within the bound; records ARC_ERR_TOO_LARGE otherwise.
bool sink_allows(Sink& s, uint64_t n) {
  if (s.total + n > s.limit) {
    s.error = ARC_ERR_TOO_LARGE;
    return false;
  }
  return true;
}

bool sink_put_bytes(Sink& s, const uint8_t* p, size_t n) {
  if (!sink_allows(s, n)) return false;
  s.total += n;
  while (n > 0) {
    size_t take = std::min(n, CHUNK - s.used);
    std::memcpy(s.buffer.data() + s.used, p, take);
    s.used += take;
    p += take;
    n -= take;
    if (s.used == CHUNK && !sink_flush(s)) return false;
  }
  return true;
}

bool sink_put_run(Sink& s, uint8_t c, size_t n) {
  if (!sink_allows(s, n)) return false;
  s.total += n;
  while (n > 0) {
    size_t take = std::min(n, CHUNK - s.used);
    std::memset(s.buffer.data() + s.used, c, take);
    s.used += take;
    n -= take;
    if (s.used == CHUNK && !sink_flush(s)) return false;
  }
  return true;
}

// RLE90 expansion, fed in pieces. After a literal 90 00 the byte to repeat stays
// the one before it, as the real readers do.
struct Rle90Reader {
  int last = -1;        // the byte a repeat count applies to; -1 before any
  bool pending = false;  // a 90h was seen and its count byte has not come yet
};

bool rle90_feed(Rle90Reader& r, Sink& s, const uint8_t* p, size_t n) {
  size_t i = 0;
  while (i < n) {
    if (r.pending) {
      uint8_t count = p[i++];
      r.pending = false;
      if (count == 0) {
        if (!sink_put_bytes(s, &RLE_MARK, 1)) return false;
      } else {
        if (r.last < 0) {
          s.error = ARC_ERR_BAD_CODE;
          return false;
        }
        if (count > 1 && !sink_put_run(s, static_cast<uint8_t>(r.last), count - 1u)) return false;
      }
      continue;
    }
    const void* hit = std::memchr(p + i, RLE_MARK, n - i);
    size_t end = hit ? static_cast<size_t>(static_cast<const uint8_t*>(hit) - p) : n;
    if (end > i) {
      if (!sink_put_bytes(s, p + i, end - i)) return false;
      r.last = p[end - 1];
    }
    i = end;
    if (i < n) {
      r.pending = true;
      ++i;
    }
  }
  return true;
}

// Where an LZW or squeeze decoder sends its bytes: through RLE90 or straight on.
struct Pipe {
  Sink* sink = nullptr;
  Rle90Reader* rle = nullptr;  // null for method 9
};

bool pipe_write(Pipe& pipe, const uint8_t* p, size_t n) {
  if (pipe.rle) return rle90_feed(*pipe.rle, *pipe.sink, p, n);
  return sink_put_bytes(*pipe.sink, p, n);
}

// The LZW code reader. Codes are packed least significant bit first in groups of
// eight codes (one group is "width" bytes); a width change or a clear code makes
// the reader skip to the end of the current group.
struct CodeReader {
  const uint8_t* data = nullptr;
  size_t size = 0;
  uint64_t end_bit = 0;       // size * 8
  uint64_t bit = 0;           // where the next code starts
  uint64_t group_origin = 0;  // where the groups of the present width began
  int width = LZW_FIRST_BITS;
};

// Skips the rest of the present group of eight codes (call before the width changes).
inline void code_reader_end_group(CodeReader& r) {
  uint64_t group = 8u * static_cast<uint64_t>(r.width);
  uint64_t into = (r.bit - r.group_origin) % group;
  if (into != 0) r.bit += group - into;
  r.group_origin = r.bit;
}

// Next code, or -1 at the end of the data.
inline int code_reader_get(CodeReader& r) {
  if (r.bit + static_cast<uint64_t>(r.width) > r.end_bit) return -1;
  size_t p = static_cast<size_t>(r.bit >> 3);
  const uint8_t* d = r.data + p;
  uint32_t v;
  if (p + 4 <= r.size) {
    v = static_cast<uint32_t>(d[0]) | (static_cast<uint32_t>(d[1]) << 8) |
        (static_cast<uint32_t>(d[2]) << 16) | (static_cast<uint32_t>(d[3]) << 24);
  } else {
    v = d[0];
    if (p + 1 < r.size) v |= static_cast<uint32_t>(d[1]) << 8;
    if (p + 2 < r.size) v |= static_cast<uint32_t>(d[2]) << 16;
  }
  v >>= (r.bit & 7);
  r.bit += static_cast<uint64_t>(r.width);
  return static_cast<int>(v & ((1u << r.width) - 1));
}

// One string of the decoder's table: its last byte, the code of the rest, its
// first byte and its length.
struct LzwEntry {
  uint16_t prefix;
  uint16_t length;
  uint8_t suffix;
  uint8_t first;
  uint16_t unused;
};

ArcError lzw_decode(const uint8_t* data, size_t size, int max_bits, Pipe& pipe) {
  if (max_bits < LZW_FIRST_BITS || max_bits > LZW_MOST_BITS) return ARC_ERR_BAD_CODE;
  std::vector<LzwEntry> table(LZW_MOST_CODES);
  for (unsigned c = 0; c < 256; ++c) {
    table[c] = LzwEntry{0, 1, static_cast<uint8_t>(c), static_cast<uint8_t>(c), 0};
  }
  LzwEntry* const t = table.data();
  const unsigned most_codes = 1u << max_bits;
  // Decoded strings gather here; one more string always fits after CHUNK bytes.
  std::vector<uint8_t> stage_buffer(CHUNK + LZW_MOST_CODES + 16);
  uint8_t* const stage = stage_buffer.data();
  size_t used = 0;

  CodeReader r;
  r.data = data;
  r.size = size;
  r.end_bit = static_cast<uint64_t>(size) * 8;
  // The largest code of the first width (all codes, when that is the widest).
  const unsigned first_max_code = max_bits == LZW_FIRST_BITS ? most_codes : (1u << LZW_FIRST_BITS) - 1;
  unsigned max_code = first_max_code;
  unsigned free_entry = LZW_FIRST_FREE;
  unsigned old_code = 0;
  bool have_old = false;  // false at the start and right after a clear code

  for (;;) {
    // The width grows before the first code that needs it, at a new group.
    if (free_entry > max_code) {
      code_reader_end_group(r);
      ++r.width;
      max_code = r.width == max_bits ? most_codes : (1u << r.width) - 1;
    }
    int got = code_reader_get(r);
    if (got < 0) break;
    unsigned code = static_cast<unsigned>(got);
    if (used > CHUNK) {
      if (!pipe_write(pipe, stage, used)) return pipe.sink->error;
      used = 0;
    }
    if (!have_old) {
      // The first code, and the first after a clear, must be a plain byte.
      if (code >= 256) return ARC_ERR_BAD_CODE;
      stage[used++] = static_cast<uint8_t>(code);
      old_code = code;
      have_old = true;
      continue;
    }
    if (code == LZW_CLEAR) {
      // Back to 9 bits at a new group; the table starts afresh.
      code_reader_end_group(r);
      r.width = LZW_FIRST_BITS;
      max_code = first_max_code;
      free_entry = LZW_FIRST_FREE;
      have_old = false;
      continue;
    }
    uint8_t head;
    if (code < 256) {
      head = static_cast<uint8_t>(code);
      stage[used++] = head;
    } else {
      unsigned walk = code;
      if (code >= free_entry) {
        // Only the code being defined may be used before it is in the table:
        // it is the previous string and that string's first byte.
        if (code > free_entry || free_entry >= most_codes) return ARC_ERR_BAD_CODE;
        walk = old_code;
        stage[used + t[old_code].length] = t[old_code].first;
      }
      head = t[walk].first;
      size_t len = t[walk].length;
      size_t at = used + len;
      while (walk >= 256) {
        stage[--at] = t[walk].suffix;
        walk = t[walk].prefix;
      }
      stage[--at] = static_cast<uint8_t>(walk);
      used += len + (code >= free_entry ? 1 : 0);
    }
    if (free_entry < most_codes) {
      LzwEntry& e = t[free_entry];
      e.prefix = static_cast<uint16_t>(old_code);
      e.suffix = head;
      e.first = t[old_code].first;
      e.length = static_cast<uint16_t>(t[old_code].length + 1);
      ++free_entry;
    }
    old_code = code;
  }
  if (used > 0 && !pipe_write(pipe, stage, used)) return pipe.sink->error;
  return ARC_OK;
}

// Static Huffman of method 4: a node count, the nodes, then the bits, least
// significant first. Leaf 256 ends the data; so does the end of the bytes.
ArcError squeeze_decode(const uint8_t* data, size_t size, Pipe& pipe) {
  if (size < 2) return ARC_ERR_BAD_CODE;
  unsigned nodes = data[0] | (data[1] << 8);
  if (nodes > 256 || 2 + 4 * static_cast<size_t>(nodes) > size) return ARC_ERR_BAD_CODE;
  std::vector<int16_t> child(2 * static_cast<size_t>(nodes));
  for (size_t i = 0; i < child.size(); ++i) {
    const uint8_t* p = data + 2 + 2 * i;
    int16_t v = static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
    if (v >= 0 ? static_cast<unsigned>(v) >= nodes : -(v + 1) > 256) return ARC_ERR_BAD_CODE;
    child[i] = v;
  }
  if (nodes == 0) return ARC_OK;
  std::vector<uint8_t> stage(CHUNK);
  size_t used = 0;
  unsigned node = 0;
  for (size_t i = 2 + 4 * static_cast<size_t>(nodes); i < size; ++i) {
    unsigned byte = data[i];
    for (int b = 0; b < 8; ++b, byte >>= 1) {
      int v = child[2 * node + (byte & 1)];
      if (v >= 0) {
        node = static_cast<unsigned>(v);
        continue;
      }
      int leaf = -(v + 1);
      if (leaf == 256) {
        if (used > 0 && !pipe_write(pipe, stage.data(), used)) return pipe.sink->error;
        return ARC_OK;
      }
      stage[used++] = static_cast<uint8_t>(leaf);
      if (used == CHUNK) {
        if (!pipe_write(pipe, stage.data(), used)) return pipe.sink->error;
        used = 0;
      }
      node = 0;
    }
  }
  if (used > 0 && !pipe_write(pipe, stage.data(), used)) return pipe.sink->error;
  return ARC_OK;
}

bool vector_write(void* context, const uint8_t* data, size_t size) {
  auto* v = static_cast<std::vector<uint8_t>*>(context);
  v->insert(v->end(), data, data + size);
  return true;
}

// ---------------------------------------------------------------------------
// LZW encoding: codes go out in the same groups of eight the reader expects.

struct CodeWriter {
  uint8_t* out = nullptr;  // next byte to write (room is reserved by the caller)
  uint64_t acc = 0;
  int bits = 0;  // bits waiting in acc (below 8 between codes)
  int width = LZW_FIRST_BITS;
  int in_group = 0;
};

inline void code_writer_put(CodeWriter& w, unsigned code) {
  w.acc |= static_cast<uint64_t>(code) << w.bits;
  w.bits += w.width;
  // At most 7 + 13 bits are waiting: store two bytes, keep what is left.
  w.out[0] = static_cast<uint8_t>(w.acc);
  w.out[1] = static_cast<uint8_t>(w.acc >> 8);
  int whole = w.bits >> 3;
  w.out += whole;
  w.acc >>= 8 * whole;
  w.bits &= 7;
  w.in_group = (w.in_group + 1) & 7;
}

// Fills the rest of the group of eight codes with zero bits.
void code_writer_end_group(CodeWriter& w) {
  if (w.in_group == 0) return;
  size_t total_bits = static_cast<size_t>(w.bits) + static_cast<size_t>(8 - w.in_group) * static_cast<size_t>(w.width);
  size_t bytes = total_bits / 8;
  w.out[0] = static_cast<uint8_t>(w.acc);
  std::memset(w.out + 1, 0, bytes - 1);
  w.out += bytes;
  w.acc = 0;
  w.bits = 0;
  w.in_group = 0;
}

void code_writer_finish(CodeWriter& w) {
  if (w.bits > 0) *w.out++ = static_cast<uint8_t>(w.acc);
  w.acc = 0;
  w.bits = 0;
}

// Input bytes between two looks at the compression ratio once the table is full.
constexpr size_t CHECK_GAP = 10000;

// The coder proper for a widest width of MaxBits. Its string table is open
// addressing on (prefix code, byte), each slot holding key and code in one word
// (a code is never 0, so 0 marks a free slot). Writes at out and returns the
// bytes written, or SIZE_MAX as soon as more than give_up_at bytes (when not 0)
// are written.
template <int MaxBits>
size_t lzw_encode_core(const uint8_t* data, size_t size, uint8_t* out, size_t give_up_at) {
  using Slot = std::conditional_t<MaxBits <= 12, uint32_t, uint64_t>;
  constexpr int TABLE_BITS = MaxBits + 1;
  constexpr size_t TABLE_SIZE = size_t{1} << TABLE_BITS;
  constexpr unsigned MOST_CODES = 1u << MaxBits;
  constexpr Slot CODE_MASK = (Slot{1} << MaxBits) - 1;
  const uint8_t* const stop = give_up_at != 0 ? out + give_up_at : nullptr;
  std::vector<Slot> table(TABLE_SIZE, 0);
  Slot* const t = table.data();

  CodeWriter w;
  w.out = out;
  unsigned max_code = (1u << LZW_FIRST_BITS) - 1;
  unsigned free_entry = LZW_FIRST_FREE;
  bool clear_pending = false;
  auto emit = [&](unsigned code) {
    code_writer_put(w, code);
    if (free_entry > max_code || clear_pending) {
      code_writer_end_group(w);
      if (clear_pending) {
        w.width = LZW_FIRST_BITS;
        max_code = (1u << LZW_FIRST_BITS) - 1;
        clear_pending = false;
      } else {
        ++w.width;
        max_code = w.width == MaxBits ? MOST_CODES : (1u << w.width) - 1;
      }
    }
  };

  size_t checkpoint = 0;
  uint64_t best_ratio = 0;
  unsigned ent = data[0];
  for (size_t i = 1; i < size; ++i) {
    uint8_t c = data[i];
    Slot key = (static_cast<Slot>(ent) << 8) | c;
    size_t slot = (static_cast<uint32_t>(key) * 2654435761u) >> (32 - TABLE_BITS);
    Slot v;
    while ((v = t[slot]) != 0 && (v >> MaxBits) != key) slot = (slot + 1) & (TABLE_SIZE - 1);
    if (v != 0) {
      ent = static_cast<unsigned>(v & CODE_MASK);
      continue;
    }
    emit(ent);
    ent = c;
    if (free_entry < MOST_CODES) {
      t[slot] = (key << MaxBits) | free_entry++;
      if (free_entry == MOST_CODES) checkpoint = i + CHECK_GAP;
    } else if (i >= checkpoint) {
      // The table is full: keep it while the ratio so far improves, and start
      // afresh when it falls.
      checkpoint = i + CHECK_GAP;
      uint64_t written = static_cast<uint64_t>(w.out - out) + 1;
      uint64_t ratio = (static_cast<uint64_t>(i) << 8) / written;
      if (ratio > best_ratio) {
        best_ratio = ratio;
      } else {
        best_ratio = 0;
        std::fill(table.begin(), table.end(), Slot{0});
        free_entry = LZW_FIRST_FREE;
        clear_pending = true;
        emit(LZW_CLEAR);
      }
    }
    if (stop != nullptr && w.out > stop) return SIZE_MAX;
  }
  emit(ent);
  code_writer_finish(w);
  if (stop != nullptr && w.out > stop) return SIZE_MAX;
  return static_cast<size_t>(w.out - out);
}

}  // namespace

void arc_rle90_encode(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
  const size_t base = out.size();
  out.resize(base + 2 * size + 16);
  uint8_t* q = out.data() + base;
  size_t i = 0;
  while (i < size) {
    uint8_t c = data[i];
    if (c == RLE_MARK) {
      // Never shortened with a count: readers would repeat the byte before it.
      *q++ = RLE_MARK;
      *q++ = 0;
      ++i;
      continue;
    }
    if (i + 1 >= size || data[i + 1] != c) {
      *q++ = c;
      ++i;
      continue;
    }
    size_t run = 2;
    size_t most = std::min<size_t>(255, size - i);
    while (run < most && data[i + run] == c) ++run;
    if (run > 3) {
      q[0] = c;
      q[1] = RLE_MARK;
      q[2] = static_cast<uint8_t>(run);
      q += 3;
    } else {
      for (size_t k = 0; k < run; ++k) *q++ = c;
    }
    i += run;
  }
  out.resize(static_cast<size_t>(q - out.data()));
}

bool arc_lzw_encode(const uint8_t* data, size_t size, int max_bits, std::vector<uint8_t>& out,
                    size_t give_up_at) {
  const size_t base = out.size();
  const size_t head = max_bits == 12 ? 1 : 0;
  if (give_up_at != 0 && head > give_up_at) return false;
  // Room for the worst case: every byte a code of the widest width, plus the
  // padding of every group cut short by a width change or a clear.
  size_t room = 2 * size + 2 * (size / CHECK_GAP + 8) * LZW_MOST_BITS + 16;
  if (give_up_at != 0) room = std::min(room, give_up_at + 4 * LZW_MOST_BITS + 16);
  out.resize(base + head + room);
  if (head) out[base] = 12;
  size_t written = 0;
  if (size > 0) {
    size_t limit = give_up_at != 0 ? give_up_at - head : 0;
    if (give_up_at != 0 && limit == 0) {
      out.resize(base + head);
      return false;
    }
    written = max_bits == 12 ? lzw_encode_core<12>(data, size, out.data() + base + head, limit)
                             : lzw_encode_core<13>(data, size, out.data() + base + head, limit);
  }
  if (written == SIZE_MAX) {
    out.resize(base + head);
    return false;
  }
  out.resize(base + head + written);
  return true;
}

uint8_t arc_pack_member(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
  out.clear();
  std::vector<uint8_t> packed;
  arc_rle90_encode(data, size, packed);
  size_t best = size;
  uint8_t method = ARC_STORED;
  if (packed.size() < best) {
    best = packed.size();
    method = ARC_PACKED;
  }
  std::vector<uint8_t> crunched;
  if (size > 0 && arc_lzw_encode(packed.data(), packed.size(), 12, crunched, best) &&
      crunched.size() < best) {
    out.swap(crunched);
    return ARC_CRUNCHED;
  }
  if (method == ARC_PACKED) {
    out.swap(packed);
  } else {
    out.assign(data, data + size);
  }
  return method;
}

ArcError arc_decode(uint8_t method, const uint8_t* data, size_t size, uint32_t original_size,
                    const ArcOutput& out, uint16_t& crc) {
  crc = 0;
  Sink sink;
  sink.out = &out;
  sink.limit = original_size;
  sink.buffer.resize(CHUNK);
  Rle90Reader rle;
  Pipe pipe;
  pipe.sink = &sink;
  ArcError error = ARC_OK;
  switch (method) {
    case ARC_STORED_OLD:
    case ARC_STORED:
      sink_put_bytes(sink, data, size);
      break;
    case ARC_PACKED:
      if (rle90_feed(rle, sink, data, size) && rle.pending) sink.error = ARC_ERR_BAD_CODE;
      break;
    case ARC_SQUEEZED:
      pipe.rle = &rle;
      error = squeeze_decode(data, size, pipe);
      if (error == ARC_OK && sink.error == ARC_OK && rle.pending) error = ARC_ERR_BAD_CODE;
      break;
    case ARC_CRUNCHED:
      pipe.rle = &rle;
      error = size < 1 ? ARC_ERR_BAD_CODE : lzw_decode(data + 1, size - 1, data[0], pipe);
      if (error == ARC_OK && sink.error == ARC_OK && rle.pending) error = ARC_ERR_BAD_CODE;
      break;
    case ARC_SQUASHED:
      error = lzw_decode(data, size, LZW_MOST_BITS, pipe);
      break;
    default:
      return ARC_ERR_UNKNOWN_METHOD;
  }
  if (sink.error != ARC_OK) return sink.error;
  if (error != ARC_OK) return error;
  if (!sink_flush(sink)) return sink.error;
  crc = sink.crc;
  if (sink.total < original_size) return ARC_ERR_TOO_SHORT;
  return ARC_OK;
}

ArcError arc_decode_to_vector(uint8_t method, const uint8_t* data, size_t size,
                              uint32_t original_size, std::vector<uint8_t>& out, uint16_t& crc) {
  out.clear();
  ArcOutput sink;
  sink.write = vector_write;
  sink.context = &out;
  return arc_decode(method, data, size, original_size, sink, crc);
}
