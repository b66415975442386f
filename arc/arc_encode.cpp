// The ARC encoders: RLE90 packing and the dynamic LZW of crunching and
// squashing, in segments coded side by side on the archive library's pool, and
// the choice of a member's smallest method.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "arc/arc_codec.h"
#include "arc/arc_coding.h"
#include "arc/arc_pool.h"

namespace {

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
