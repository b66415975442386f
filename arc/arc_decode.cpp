// The ARC decoders: RLE90 expansion, the dynamic LZW of crunching and
// squashing, the squeeze decoder, and the member decoder that bounds and checks
// the output, on data held whole or read in pieces.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "arc/arc_codec.h"
#include "arc/arc_coding.h"

namespace {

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
// the one before it, as other readers of the format do.
struct Rle90Reader {
  int last = -1;         // the byte a repeat count applies to; -1 before any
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

// A member's data as the decoders read it: the bytes at hand (all of them when
// the data is held whole), refilled in pieces from an ArcInput otherwise.
struct Source {
  const uint8_t* data = nullptr;  // the bytes at hand
  size_t size = 0;
  uint64_t left = 0;  // bytes still to be read after them (0: these are the last)
  const ArcInput* in = nullptr;
  uint8_t* buffer = nullptr;  // where pieces are read to
  size_t room = 0;
  ArcError error = ARC_OK;  // why the data could not be read
};

// Reads one piece from the input into buffer + at (at most room - at bytes).
bool source_read(Source& s, size_t at, size_t& got) {
  size_t want = static_cast<size_t>(std::min<uint64_t>(s.room - at, s.left));
  got = 0;
  if (!s.in->read(s.in->context, s.buffer + at, want, got)) {
    s.error = ARC_ERR_READ;
    return false;
  }
  if (got == 0) {
    s.error = ARC_ERR_TRUNCATED;  // the archive ends before the member's data does
    return false;
  }
  got = std::min(got, want);
  s.left -= got;
  return true;
}

// Drops the bytes at hand before from (from past the end skips as many bytes
// still to come), keeps the rest at the buffer's start and reads one more piece
// after them. Call only while bytes are left; false (error set) when reading fails.
bool source_refill(Source& s, size_t from) {
  uint64_t skip = from > s.size ? from - s.size : 0;
  size_t kept = from < s.size ? s.size - from : 0;
  if (kept > 0) std::memmove(s.buffer, s.data + from, kept);
  for (;;) {
    size_t got = 0;
    if (!source_read(s, kept, got)) return false;
    if (skip >= got) {
      skip -= got;
      if (skip == 0 || s.left == 0) break;
      continue;
    }
    if (skip > 0) std::memmove(s.buffer + kept, s.buffer + kept + skip, got - skip);
    kept += got - static_cast<size_t>(skip);
    break;
  }
  s.data = s.buffer;
  s.size = kept;
  return true;
}

// Reads on until at least want bytes are at hand (want at most the buffer's
// room) or none are left; false when reading fails.
bool source_fill(Source& s, size_t want) {
  while (s.size < want && s.left > 0) {
    if (s.data != s.buffer && s.size > 0) std::memmove(s.buffer, s.data, s.size);
    s.data = s.buffer;
    size_t got = 0;
    if (!source_read(s, s.size, got)) return false;
    s.size += got;
  }
  return true;
}

// The LZW code reader. Codes are packed least significant bit first in groups of
// eight codes (one group is "width" bytes); a width change or a clear code makes
// the reader skip to the end of the current group. The codes are read from the
// bytes at hand; while more are to come, end_bit stops four bytes short of their
// end, so that a code is always read whole.
struct CodeReader {
  const uint8_t* data = nullptr;
  size_t size = 0;
  uint64_t end_bit = 0;       // size * 8, or less while more bytes are to come
  uint64_t bit = 0;           // where the next code starts
  uint64_t group_origin = 0;  // where the groups of the present width began
  int width = LZW_FIRST_BITS;
};

void code_reader_take(CodeReader& r, const Source& s) {
  r.data = s.data;
  r.size = s.size;
  r.end_bit = s.left == 0 ? static_cast<uint64_t>(s.size) * 8
                          : (s.size >= 4 ? static_cast<uint64_t>(s.size - 4) * 8 : 0);
}

// More bytes for the reader: those from the start of the present group of
// eight codes are kept (so that a skip to its end still counts from there).
bool code_reader_refill(CodeReader& r, Source& s) {
  uint64_t group = 8u * static_cast<uint64_t>(r.width);
  // Groups are whole bytes long and start on a byte.
  uint64_t start = r.bit - (r.bit - r.group_origin) % group;
  size_t from = static_cast<size_t>(start >> 3);
  if (!source_refill(s, from)) return false;
  r.bit -= start;
  r.group_origin = 0;
  code_reader_take(r, s);
  return true;
}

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
// first byte and its length, and where it last appeared in the decoded stream
// (so it can be copied from there while that part is still in the window).
struct LzwEntry {
  uint64_t seen;
  uint16_t prefix;
  uint16_t length;
  uint8_t suffix;
  uint8_t first;
};

// The decoder's output window: recent decoded bytes, handed on in chunks and
// kept for a while as the source of later copies.
constexpr size_t WINDOW = 512 * 1024;
constexpr size_t WINDOW_KEEP = 128 * 1024;

// Decodes the codes that start at byte first of the source.
ArcError lzw_decode(Source& src, size_t first, int max_bits, Pipe& pipe) {
  if (max_bits < LZW_FIRST_BITS || max_bits > LZW_MOST_BITS) return ARC_ERR_BAD_CODE;
  std::vector<LzwEntry> table(LZW_MOST_CODES);
  for (unsigned c = 0; c < 256; ++c) {
    table[c] = LzwEntry{0, 0, 1, static_cast<uint8_t>(c), static_cast<uint8_t>(c)};
  }
  LzwEntry* const t = table.data();
  const unsigned most_codes = 1u << max_bits;
  // Room for the window, a chunk not yet handed on, one more string and the
  // slack of the short copies.
  std::unique_ptr<uint8_t[]> window_buffer =
      std::make_unique_for_overwrite<uint8_t[]>(WINDOW + CHUNK + LZW_MOST_CODES + 64);
  uint8_t* const w = window_buffer.get();
  size_t used = 0;    // bytes in the window
  size_t sent = 0;    // of which handed on already
  uint64_t base = 0;  // stream position of w[0]

  CodeReader r;
  code_reader_take(r, src);
  r.bit = r.group_origin = static_cast<uint64_t>(first) * 8;
  // The largest code of the first width (all codes, when that is the widest).
  const unsigned first_max_code =
      max_bits == LZW_FIRST_BITS ? most_codes : (1u << LZW_FIRST_BITS) - 1;
  unsigned max_code = first_max_code;
  unsigned free_entry = LZW_FIRST_FREE;
  unsigned old_code = 0;
  uint64_t old_seen = 0;  // where the previous string was written
  bool have_old = false;  // false at the start and right after a clear code

  for (;;) {
    // The width grows before the first code that needs it, at a new group.
    if (free_entry > max_code) {
      code_reader_end_group(r);
      ++r.width;
      max_code = r.width == max_bits ? most_codes : (1u << r.width) - 1;
    }
    int got = code_reader_get(r);
    if (got < 0) {
      if (src.left == 0) break;
      if (!code_reader_refill(r, src)) return src.error;
      continue;
    }
    unsigned code = static_cast<unsigned>(got);
    if (used - sent >= CHUNK) {
      if (!pipe_write(pipe, w + sent, used - sent)) return pipe.sink->error;
      sent = used;
      if (used > WINDOW) {
        size_t drop = used - WINDOW_KEEP;
        std::memmove(w, w + drop, WINDOW_KEEP);
        base += drop;
        used = WINDOW_KEEP;
        sent = used;
      }
    }
    const uint64_t here = base + used;
    if (!have_old) {
      // The first code, and the first after a clear, must be a plain byte.
      if (code >= 256) return ARC_ERR_BAD_CODE;
      w[used++] = static_cast<uint8_t>(code);
      old_code = code;
      old_seen = here;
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
      w[used++] = head;
    } else {
      unsigned source = code;
      bool defining = code >= free_entry;
      if (defining) {
        // Only the code being defined may be used before it is in the table:
        // it is the previous string and that string's first byte.
        if (code > free_entry || free_entry >= most_codes) return ARC_ERR_BAD_CODE;
        source = old_code;
      }
      const LzwEntry& e = t[source];
      size_t len = e.length;
      head = e.first;
      if (source < 256) {
        w[used] = static_cast<uint8_t>(source);
      } else if (e.seen >= base) {
        // Copy the string from where it last appeared (which ends at or before
        // the present end, so the two never overlap).
        const uint8_t* from = w + (e.seen - base);
        if (len <= 16) {
          uint8_t chunk[16];
          std::memcpy(chunk, from, 16);
          std::memcpy(w + used, chunk, 16);
        } else {
          std::memcpy(w + used, from, len);
        }
      } else {
        size_t at = used + len;
        unsigned walk = source;
        while (walk >= 256) {
          w[--at] = t[walk].suffix;
          walk = t[walk].prefix;
        }
        w[--at] = static_cast<uint8_t>(walk);
      }
      t[source].seen = here;
      used += len;
      if (defining) w[used++] = head;
    }
    if (free_entry < most_codes) {
      LzwEntry& e = t[free_entry];
      e.prefix = static_cast<uint16_t>(old_code);
      e.suffix = head;
      e.first = t[old_code].first;
      e.length = static_cast<uint16_t>(t[old_code].length + 1);
      e.seen = old_seen;
      ++free_entry;
    }
    old_code = code;
    old_seen = here;
  }
  if (used > sent && !pipe_write(pipe, w + sent, used - sent)) return pipe.sink->error;
  return ARC_OK;
}

// Static Huffman of method 4: a node count, the nodes, then the bits, least
// significant first. Leaf 256 ends the data; so does the end of the bytes, since
// writers often leave the end code out. Then the last byte's filler bits may
// spell more leaves: once the original size is reached there, they are ignored.
ArcError squeeze_decode(Source& src, uint64_t size, Pipe& pipe) {
  if (size < 2) return ARC_ERR_BAD_CODE;
  if (!source_fill(src, 2)) return src.error;
  unsigned nodes = src.data[0] | (static_cast<unsigned>(src.data[1]) << 8);
  const size_t tree_end = 2 + 4 * static_cast<size_t>(nodes);
  if (nodes > 256 || tree_end > size) return ARC_ERR_BAD_CODE;
  if (!source_fill(src, tree_end)) return src.error;
  const uint8_t* data = src.data;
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
  // The bits, piece by piece; the member's last byte is the last of the last piece.
  for (size_t first = tree_end;; first = 0) {
    const size_t last = src.left == 0 ? src.size - 1 : src.size;
    for (size_t i = first; i < src.size; ++i) {
      if (i == last && used > 0) {
        // The last byte goes through one leaf at a time, to see where the size is reached.
        if (!pipe_write(pipe, stage.data(), used)) return pipe.sink->error;
        used = 0;
      }
      unsigned byte = src.data[i];
      for (int b = 0; b < 8; ++b, byte >>= 1) {
        int v = child[2 * node + (byte & 1)];
        if (v >= 0) {
          node = static_cast<unsigned>(v);
          continue;
        }
        node = 0;
        int leaf = -(v + 1);
        if (leaf == 256) {
          if (used > 0 && !pipe_write(pipe, stage.data(), used)) return pipe.sink->error;
          return ARC_OK;
        }
        uint8_t symbol = static_cast<uint8_t>(leaf);
        if (i == last) {
          if (pipe.sink->total == pipe.sink->limit && !(pipe.rle && pipe.rle->pending))
            return ARC_OK;
          if (!pipe_write(pipe, &symbol, 1)) return pipe.sink->error;
          continue;
        }
        stage[used++] = symbol;
        if (used == CHUNK) {
          if (!pipe_write(pipe, stage.data(), used)) return pipe.sink->error;
          used = 0;
        }
      }
    }
    if (src.left == 0) break;
    if (!source_refill(src, src.size)) return src.error;
  }
  if (used > 0 && !pipe_write(pipe, stage.data(), used)) return pipe.sink->error;
  return ARC_OK;
}

bool vector_write(void* context, const uint8_t* data, size_t size) {
  auto* v = static_cast<std::vector<uint8_t>*>(context);
  v->insert(v->end(), data, data + size);
  return true;
}

}  // namespace

namespace {

// Feeds the bytes at hand and every piece after them to feed(p, n); false when
// feed refuses (its error is the sink's) or reading fails (the source's).
template <class Feed>
bool feed_all(Source& src, Feed feed) {
  for (;;) {
    if (!feed(src.data, src.size)) return false;
    if (src.left == 0) return true;
    if (!source_refill(src, src.size)) return false;
  }
}

ArcError decode_source(uint8_t method, Source& src, uint64_t size, uint32_t original_size,
                       const ArcOutput& out, uint16_t& crc) {
  crc = 0;
  Sink sink;
  sink.out = &out;
  sink.limit = original_size;
  Rle90Reader rle;
  Pipe pipe;
  pipe.sink = &sink;
  ArcError error = ARC_OK;
  switch (method) {
    case ARC_STORED_OLD:
    case ARC_STORED:
    case ARC_PACKED:
    case ARC_SQUEEZED:
    case ARC_CRUNCHED:
    case ARC_SQUASHED:
      break;
    default:
      return ARC_ERR_UNKNOWN_METHOD;
  }
  sink.buffer.resize(CHUNK);
  switch (method) {
    case ARC_STORED_OLD:
    case ARC_STORED:
      feed_all(src, [&](const uint8_t* p, size_t n) { return sink_put_bytes(sink, p, n); });
      break;
    case ARC_PACKED:
      if (feed_all(src, [&](const uint8_t* p, size_t n) { return rle90_feed(rle, sink, p, n); }) &&
          rle.pending)
        sink.error = ARC_ERR_BAD_CODE;
      break;
    case ARC_SQUEEZED:
      pipe.rle = &rle;
      error = squeeze_decode(src, size, pipe);
      if (error == ARC_OK && sink.error == ARC_OK && rle.pending) error = ARC_ERR_BAD_CODE;
      break;
    case ARC_CRUNCHED:
      pipe.rle = &rle;
      if (size < 1) {
        error = ARC_ERR_BAD_CODE;
      } else if (!source_fill(src, 1)) {
        error = src.error;
      } else {
        error = lzw_decode(src, 1, src.data[0], pipe);
      }
      if (error == ARC_OK && sink.error == ARC_OK && rle.pending) error = ARC_ERR_BAD_CODE;
      break;
    default:
      error = lzw_decode(src, 0, LZW_MOST_BITS, pipe);
      break;
  }
  if (sink.error != ARC_OK) return sink.error;
  if (src.error != ARC_OK) return src.error;
  if (error != ARC_OK) return error;
  if (!sink_flush(sink)) return sink.error;
  crc = sink.crc;
  if (sink.total < original_size) return ARC_ERR_TOO_SHORT;
  return ARC_OK;
}

// The pieces a member's data is read in, and the room kept before them.
constexpr size_t INPUT_PIECE = 64 * 1024;
constexpr size_t INPUT_SLACK = 64;

}  // namespace

ArcError arc_decode(uint8_t method, const uint8_t* data, size_t size, uint32_t original_size,
                    const ArcOutput& out, uint16_t& crc) {
  Source src;
  src.data = data;
  src.size = size;
  return decode_source(method, src, size, original_size, out, crc);
}

ArcError arc_decode_input(uint8_t method, const ArcInput& in, uint32_t size, uint32_t original_size,
                          const ArcOutput& out, uint16_t& crc) {
  crc = 0;
  Source src;
  src.in = &in;
  src.left = size;
  src.room = std::min<size_t>(INPUT_PIECE, size) + INPUT_SLACK;
  std::unique_ptr<uint8_t[]> buffer = std::make_unique_for_overwrite<uint8_t[]>(src.room);
  src.buffer = buffer.get();
  src.data = src.buffer;
  return decode_source(method, src, size, original_size, out, crc);
}

ArcError arc_decode_to_vector(uint8_t method, const uint8_t* data, size_t size,
                              uint32_t original_size, std::vector<uint8_t>& out, uint16_t& crc) {
  out.clear();
  ArcOutput sink;
  sink.write = vector_write;
  sink.context = &out;
  return arc_decode(method, data, size, original_size, sink, crc);
}
