// The ARC compression methods: RLE90, dynamic LZW (crunch and squash), the
// squeeze decoder, and the member decoder that bounds and checks the output.
#include "arc/arc_codec.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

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

// ---------------------------------------------------------------------------
// LZW encoding: codes go out in the same groups of eight the reader expects.

struct CodeWriter {
  uint8_t* out = nullptr;  // next byte to write (room is reserved by the caller)
  uint64_t acc = 0;
  int bits = 0;  // bits waiting in acc (below 32 between codes)
  int width = LZW_FIRST_BITS;
  int in_group = 0;  // codes written in the present group of eight
};

inline void code_writer_put(CodeWriter& w, unsigned code) {
  w.acc |= static_cast<uint64_t>(code) << w.bits;
  w.bits += w.width;
  // The low four bytes go out every time (the caller reserves the room), and
  // the output moves past them once they are full: no branch to guess wrong.
  uint32_t low = static_cast<uint32_t>(w.acc);
  if constexpr (std::endian::native != std::endian::little) low = __builtin_bswap32(low);
  std::memcpy(w.out, &low, 4);
  const int full = w.bits & 32;  // bits stays below 64
  w.out += full >> 3;
  w.acc >>= full;
  w.bits -= full;
  w.in_group = (w.in_group + 1) & 7;
}

// Writes out the waiting bits, then zero bits up to the end of the group of
// eight codes (a group is "width" bytes, so its end is a byte boundary).
void code_writer_end_group(CodeWriter& w) {
  size_t total_bits = static_cast<size_t>(w.bits);
  if (w.in_group != 0)
    total_bits += static_cast<size_t>(8 - w.in_group) * static_cast<size_t>(w.width);
  size_t bytes = (total_bits + 7) / 8;
  for (size_t k = 0; k < bytes; ++k) w.out[k] = static_cast<uint8_t>(k < 8 ? w.acc >> (8 * k) : 0);
  w.out += bytes;
  w.acc = 0;
  w.bits = 0;
  w.in_group = 0;
}

void code_writer_finish(CodeWriter& w) {
  size_t bytes = (static_cast<size_t>(w.bits) + 7) / 8;
  for (size_t k = 0; k < bytes; ++k) w.out[k] = static_cast<uint8_t>(w.acc >> (8 * k));
  w.out += bytes;
  w.acc = 0;
  w.bits = 0;
}

// Input bytes between two looks at the compression ratio once the table is full.
constexpr size_t CHECK_GAP = 10000;

// The coder's string tables are large enough that fresh memory for each segment
// would cost more than clearing: they are lent out and kept for the next one.
template <class Slot, size_t Size>
struct LzwTablePool {
  std::mutex lock;
  std::vector<std::unique_ptr<Slot[]>> idle;
};

template <class Slot, size_t Size>
LzwTablePool<Slot, Size>& lzw_table_pool() {
  static LzwTablePool<Slot, Size> pool;
  return pool;
}

// An empty table of Size slots for one coder, given back when it ends.
template <class Slot, size_t Size>
struct LzwTableLoan {
  std::unique_ptr<Slot[]> table;
  LzwTableLoan() {
    LzwTablePool<Slot, Size>& pool = lzw_table_pool<Slot, Size>();
    {
      std::lock_guard<std::mutex> hold(pool.lock);
      if (!pool.idle.empty()) {
        table = std::move(pool.idle.back());
        pool.idle.pop_back();
      }
    }
    if (table) {
      std::fill(table.get(), table.get() + Size, Slot{0});
    } else {
      table = std::make_unique<Slot[]>(Size);
    }
  }
  ~LzwTableLoan() {
    LzwTablePool<Slot, Size>& pool = lzw_table_pool<Slot, Size>();
    std::lock_guard<std::mutex> hold(pool.lock);
    pool.idle.push_back(std::move(table));
  }
  LzwTableLoan(const LzwTableLoan&) = delete;
  LzwTableLoan& operator=(const LzwTableLoan&) = delete;
};

// The coder proper for a widest width of MaxBits. Its string table is open
// addressing on (prefix code, byte): a slot holds the code of a string (a code is
// never 0, so 0 marks a free slot), and the string each code stands for is kept
// by code (key_of). The walk along the table waits on each lookup, so several
// segments can be coded in one loop, each walk going on while the others wait
// (lzw_encode_together); the rarer steps that write a code are out of line.
template <int MaxBits>
struct LzwCoder {
  // Sixteen slots a code: few strings share a home slot, so few walks go on
  // and few guesses of a hit go wrong; two-byte slots keep the table small.
  static constexpr int TABLE_BITS = MaxBits + 4;
  static constexpr size_t TABLE_SIZE = size_t{1} << TABLE_BITS;
  static constexpr size_t MASK = TABLE_SIZE - 1;
  static constexpr unsigned MOST_CODES = 1u << MaxBits;

  LzwTableLoan<uint16_t, TABLE_SIZE> slots;
  LzwTableLoan<uint32_t, MOST_CODES> keys;
  uint16_t* const t = slots.table.get();
  uint32_t* const key_of = keys.table.get();  // by code: its prefix code and last byte
  const uint8_t* data = nullptr;
  size_t size = 0;
  uint8_t* out = nullptr;
  const uint8_t* stop = nullptr;  // give up beyond it (null: never)
  CodeWriter w;
  unsigned max_code = (1u << LZW_FIRST_BITS) - 1;
  unsigned free_entry = LZW_FIRST_FREE;
  bool clear_pending = false;
  size_t checkpoint = 0;
  uint64_t best_ratio = 0;

  // Codes n bytes at d into o, giving up beyond give_up_at bytes (when not 0).
  void start(const uint8_t* d, size_t n, uint8_t* o, size_t give_up_at) {
    data = d;
    size = n;
    out = o;
    stop = give_up_at ? o + give_up_at : nullptr;
    w.out = o;
  }

  // The slot where the string ent + c is or would go. The loop waits on it,
  // and the byte is known early: the byte is mixed (out of the wait) and the
  // code only joins it.
  static inline size_t home(unsigned ent, uint8_t c) {
    return ent ^ ((c * 0x9E3779B1u) >> (32 - TABLE_BITS));
  }

  // Looks the string ent + c up: its code, or 0 with slot at the free place.
  // The loop goes on with the slot's code as soon as it is read; the check of
  // its string is off that path.
  inline unsigned find(unsigned ent, uint8_t c, size_t& slot) const {
    const uint32_t key = (ent << 8) | c;
    slot = home(ent, c);
    unsigned v;
    while ((v = t[slot]) != 0 && key_of[v] != key) slot = (slot + 1) & MASK;
    return v;
  }

  // The width grows, or goes back to 9 bits after a clear code, at a new group.
  __attribute__((noinline)) void next_width() {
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

  inline void emit(unsigned code) {
    code_writer_put(w, code);
    if (__builtin_expect(free_entry > max_code || clear_pending, 0)) next_width();
  }

  // The table is full: keep it while the ratio so far improves, and start
  // afresh when it falls.
  __attribute__((noinline)) void full_table(size_t i) {
    checkpoint = i + CHECK_GAP;
    uint64_t written = static_cast<uint64_t>(w.out - out) + 1;
    uint64_t ratio = (static_cast<uint64_t>(i) << 8) / written;
    if (ratio > best_ratio) {
      best_ratio = ratio;
    } else {
      best_ratio = 0;
      std::fill(t, t + TABLE_SIZE, uint16_t{0});
      free_entry = LZW_FIRST_FREE;
      clear_pending = true;
      emit(LZW_CLEAR);
    }
  }

  // ent + data[i] is no string of the table: writes ent, enters the string (or,
  // with the table full, looks at the ratio). False when the output passed the
  // limit. The next string starts with data[i].
  __attribute__((always_inline)) inline bool miss(unsigned ent, size_t i, size_t slot) {
    emit(ent);
    if (stop != nullptr && w.out > stop) return false;
    if (__builtin_expect(free_entry < MOST_CODES, 1)) {
      key_of[free_entry] = (ent << 8) | data[i];
      t[slot] = static_cast<uint16_t>(free_entry++);
      if (__builtin_expect(free_entry == MOST_CODES, 0)) checkpoint = i + CHECK_GAP;
    } else if (i >= checkpoint) {
      full_table(i);
    }
    return true;
  }

  // Writes the last string and ends the codes; the bytes written, or SIZE_MAX
  // when the output passed the limit.
  size_t finish(unsigned ent, bool end_with_clear) {
    emit(ent);
    if (end_with_clear) {
      // The next segment starts afresh, as after any clear code.
      clear_pending = true;
      emit(LZW_CLEAR);
    }
    code_writer_finish(w);
    if (stop != nullptr && w.out > stop) return SIZE_MAX;
    return static_cast<size_t>(w.out - out);
  }

  // Input byte i (never giving up): the string ent grows by it, or ends.
  // Returns the string's code from now on.
  __attribute__((always_inline)) inline unsigned step(unsigned ent, size_t i) {
    size_t slot;
    unsigned code = find(ent, data[i], slot);
    if (code != 0) return code;
    miss(ent, i, slot);
    return data[i];
  }
};

// One segment: writes at out and returns the bytes written, or SIZE_MAX as soon
// as more than give_up_at bytes (when not 0) are written.
template <int MaxBits>
size_t lzw_encode_core(const uint8_t* data, size_t size, uint8_t* out, size_t give_up_at,
                       bool end_with_clear) {
  LzwCoder<MaxBits> k;
  k.start(data, size, out, give_up_at);
  unsigned ent = data[0];
  for (size_t i = 1; i < size; ++i) {
    size_t slot;
    unsigned code = k.find(ent, data[i], slot);
    if (code != 0) {
      ent = code;
      continue;
    }
    if (!k.miss(ent, i, slot)) return SIZE_MAX;
    ent = data[i];
  }
  return k.finish(ent, end_with_clear);
}

// N segments (none empty, N at most 3) in one loop, never giving up: the same
// bytes as lzw_encode_core of each.
template <int MaxBits, size_t N>
void lzw_encode_together(ArcLzwJob* const* jobs) {
  static_assert(N >= 1 && N <= 3);
  LzwCoder<MaxBits> k[N];
  size_t all = SIZE_MAX;  // bytes every segment has
  for (size_t q = 0; q < N; ++q) {
    k[q].start(jobs[q]->data, jobs[q]->size, jobs[q]->out, 0);
    all = std::min(all, jobs[q]->size);
  }
  // The codes of the strings being matched are plain locals, so they stay in
  // registers: in an array they would stay in memory (a table store might be
  // one of them) and each lookup would wait for one more reload.
  unsigned e0 = jobs[0]->data[0];
  unsigned e1 = N > 1 ? jobs[1]->data[0] : 0;
  unsigned e2 = N > 2 ? jobs[2]->data[0] : 0;
  size_t i = 1;
  for (; i < all; ++i) {
    e0 = k[0].step(e0, i);
    if constexpr (N > 1) e1 = k[1].step(e1, i);
    if constexpr (N > 2) e2 = k[2].step(e2, i);
  }
  const unsigned ents[3] = {e0, e1, e2};
  for (size_t q = 0; q < N; ++q) {
    unsigned ent = ents[q];
    for (size_t j = i; j < jobs[q]->size; ++j) ent = k[q].step(ent, j);
    jobs[q]->written = k[q].finish(ent, !jobs[q]->last);
  }
}

// A byte buffer that is not zero-filled first.
struct Bytes {
  std::unique_ptr<uint8_t[]> data;
  size_t size = 0;
};

Bytes bytes_with_room(size_t room) {
  Bytes b;
  b.data = std::make_unique_for_overwrite<uint8_t[]>(room == 0 ? 1 : room);
  return b;
}

// Eight bytes as one word and back (the same byte order both ways, so the
// comparisons below do not depend on it).
inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
// Sixteen bytes as one vector (plain byte compares on any processor; one
// instruction each where it has vectors of sixteen bytes).
using Bytes16 = uint8_t __attribute__((vector_size(16)));
inline Bytes16 load16(const uint8_t* p) {
  Bytes16 v;
  std::memcpy(&v, p, 16);
  return v;
}

// The index of the first byte (in memory order) that is not zero in v.
inline size_t first_nonzero_byte(uint64_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<size_t>(std::countr_zero(v)) / 8;
  } else {
    return static_cast<size_t>(std::countl_zero(v)) / 8;
  }
}

// RLE90 into out (room for 2 * size bytes); returns the bytes written. Unless
// final, it stops before a run that reaches the end of the bytes (more of it may
// follow): consumed (when given) receives the bytes coded.
size_t rle90_encode_part(const uint8_t* data, size_t size, uint8_t* out, bool final,
                         size_t* consumed) {
  uint8_t* q = out;
  size_t i = 0;
  const Bytes16 marks = {RLE_MARK, RLE_MARK, RLE_MARK, RLE_MARK, RLE_MARK, RLE_MARK,
                         RLE_MARK, RLE_MARK, RLE_MARK, RLE_MARK, RLE_MARK, RLE_MARK,
                         RLE_MARK, RLE_MARK, RLE_MARK, RLE_MARK};
  while (i < size) {
    // Sixteen bytes at once while no byte is 90h and none starts a run of four
    // (shorter runs stay literal, so they go through as they are).
    if (i + 19 <= size) {
      Bytes16 here = load16(data + i);
      auto trouble = ((here == load16(data + i + 1)) & (here == load16(data + i + 2)) &
                      (here == load16(data + i + 3))) |
                     (here == marks);
      std::memcpy(q, &here, 16);
      uint64_t halves[2];
      std::memcpy(halves, &trouble, 16);
      if ((halves[0] | halves[1]) == 0) {
        q += 16;
        i += 16;
        continue;
      }
      size_t plain =
          halves[0] != 0 ? first_nonzero_byte(halves[0]) : 8 + first_nonzero_byte(halves[1]);
      q += plain;
      i += plain;
    }
    uint8_t c = data[i];
    if (c == RLE_MARK) {
      // Never shortened with a count: readers would repeat the byte before it.
      *q++ = RLE_MARK;
      *q++ = 0;
      ++i;
      continue;
    }
    size_t run = 1;
    size_t most = std::min<size_t>(255, size - i);
    // The run's length, eight bytes at a time while they last.
    const uint64_t same = 0x0101010101010101ull * c;
    while (run + 8 <= most) {
      uint64_t differ = load64(data + i + run) ^ same;
      if (differ != 0) {
        run += first_nonzero_byte(differ);
        break;
      }
      run += 8;
    }
    if (run + 8 > most) {
      while (run < most && data[i + run] == c) ++run;
    }
    if (!final && run < 255 && i + run == size) break;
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
  if (consumed) *consumed = i;
  return static_cast<size_t>(q - out);
}

size_t rle90_encode_raw(const uint8_t* data, size_t size, uint8_t* out) {
  return rle90_encode_part(data, size, out, true, nullptr);
}

// Long inputs are coded in segments, each ended by a clear code, so that the
// segments can be coded at the same time on several processors. The segment
// length is fixed, so the output does not depend on the machine.
constexpr size_t LZW_SEGMENT = ARC_LZW_SEGMENT;

size_t lzw_room(size_t size) { return 2 * size + 2 * (size / CHECK_GAP + 8) * LZW_MOST_BITS + 64; }

// LZW of size bytes (no width byte) into a new buffer; false when the output
// grows beyond give_up_at (when not 0).
bool lzw_encode_segments(const uint8_t* data, size_t size, int max_bits, size_t give_up_at,
                         Bytes& result) {
  size_t segments = size == 0 ? 1 : (size + LZW_SEGMENT - 1) / LZW_SEGMENT;
  std::vector<Bytes> parts(segments);
  std::atomic<bool> failed{false};
  arc_parallel_for(segments, [&](size_t k) {
    if (failed.load()) return;
    size_t start = k * LZW_SEGMENT;
    size_t length = std::min(LZW_SEGMENT, size - start);
    parts[k] = bytes_with_room(lzw_room(length));
    bool last = k + 1 == segments;
    size_t n =
        length == 0 ? 0
        : max_bits == 12
            ? lzw_encode_core<12>(data + start, length, parts[k].data.get(), give_up_at, !last)
            : lzw_encode_core<13>(data + start, length, parts[k].data.get(), give_up_at, !last);
    if (n == SIZE_MAX) {
      failed = true;
      return;
    }
    parts[k].size = n;
  });
  if (failed) return false;
  size_t total = 0;
  for (const Bytes& b : parts) total += b.size;
  if (give_up_at != 0 && total > give_up_at) return false;
  result = bytes_with_room(total);
  for (const Bytes& b : parts) {
    if (b.size > 0) std::memcpy(result.data.get() + result.size, b.data.get(), b.size);
    result.size += b.size;
  }
  return true;
}

}  // namespace

namespace {

struct ParallelJob {
  std::atomic<size_t> next{0};
  size_t count = 0;
  void (*work)(void*, size_t) = nullptr;
  void* context = nullptr;
};

void parallel_drain(ParallelJob& job) {
  for (size_t k = job.next.fetch_add(1); k < job.count; k = job.next.fetch_add(1))
    job.work(job.context, k);
}

void* parallel_helper(void* job) {
  parallel_drain(*static_cast<ParallelJob*>(job));
  return nullptr;
}

}  // namespace

void arc_parallel_run(size_t count, void (*work)(void* context, size_t k), void* context,
                      size_t most_threads) {
  ParallelJob job;
  job.count = count;
  job.work = work;
  job.context = context;
  size_t threads = std::min<size_t>(count, arc_processors());
  if (most_threads != 0) threads = std::min(threads, most_threads);
  size_t helpers = threads == 0 ? 0 : threads - 1;
  std::vector<pthread_t> started;
  if (helpers > 0) {
    started.reserve(helpers);
    sigset_t held, saved;
    sigemptyset(&held);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&held, s);
    pthread_sigmask(SIG_BLOCK, &held, &saved);
    for (size_t h = 0; h < helpers; ++h) {
      pthread_t thread;
      if (pthread_create(&thread, nullptr, parallel_helper, &job) != 0) break;
      started.push_back(thread);
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  }
  parallel_drain(job);
  for (pthread_t thread : started) pthread_join(thread, nullptr);
}

unsigned arc_processors() {
  static const unsigned count = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
      return static_cast<unsigned>(CPU_COUNT(&set));
    }
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1u;
  }();
  return count;
}

void arc_rle90_encode(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
  Bytes packed = bytes_with_room(2 * size);
  packed.size = rle90_encode_raw(data, size, packed.data.get());
  out.insert(out.end(), packed.data.get(), packed.data.get() + packed.size);
}

bool arc_lzw_encode(const uint8_t* data, size_t size, int max_bits, std::vector<uint8_t>& out,
                    size_t give_up_at, size_t* written) {
  const size_t head = max_bits == 12 ? 1 : 0;
  if (written) *written = 0;
  if (give_up_at != 0 && head >= give_up_at && size > 0) return false;
  Bytes codes;
  if (!lzw_encode_segments(data, size, max_bits, give_up_at != 0 ? give_up_at - head : 0, codes)) {
    return false;
  }
  if (head) out.push_back(12);
  out.insert(out.end(), codes.data.get(), codes.data.get() + codes.size);
  if (written) *written = head + codes.size;
  return true;
}

size_t arc_rle90_encode_part(const uint8_t* data, size_t size, uint8_t* out, bool final,
                             size_t& consumed) {
  return rle90_encode_part(data, size, out, final, &consumed);
}

size_t arc_lzw_segment_room(size_t size) { return lzw_room(size); }

size_t arc_lzw_encode_segment(const uint8_t* data, size_t size, bool last, uint8_t* out) {
  if (size == 0) return 0;
  return lzw_encode_core<12>(data, size, out, 0, !last);
}

void arc_lzw_encode_together(ArcLzwJob* jobs, size_t count) {
  // Empty segments write nothing; the others go in one loop.
  ArcLzwJob* coded[ARC_LZW_TOGETHER];
  size_t n = 0;
  for (size_t q = 0; q < count && q < ARC_LZW_TOGETHER; ++q) {
    jobs[q].written = 0;
    if (jobs[q].size > 0) coded[n++] = &jobs[q];
  }
  switch (n) {
    case 0:
      break;
    case 1:
      lzw_encode_together<12, 1>(coded);
      break;
    case 2:
      lzw_encode_together<12, 2>(coded);
      break;
    default:
      lzw_encode_together<12, 3>(coded);
      break;
  }
}

uint8_t arc_pack_member(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
  out.clear();
  Bytes packed = bytes_with_room(2 * size);
  packed.size = rle90_encode_raw(data, size, packed.data.get());
  size_t best = size;
  uint8_t method = ARC_STORED;
  if (packed.size < best) {
    best = packed.size;
    method = ARC_PACKED;
  }
  // Crunched only when strictly smaller: the width byte and the codes.
  Bytes codes;
  if (size > 0 && best > 1 &&
      lzw_encode_segments(packed.data.get(), packed.size, 12, best - 1, codes) &&
      1 + codes.size < best) {
    out.reserve(1 + codes.size);
    out.push_back(12);
    out.insert(out.end(), codes.data.get(), codes.data.get() + codes.size);
    return ARC_CRUNCHED;
  }
  if (method == ARC_PACKED) {
    out.assign(packed.data.get(), packed.data.get() + packed.size);
  } else {
    out.assign(data, data + size);
  }
  return method;
}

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
