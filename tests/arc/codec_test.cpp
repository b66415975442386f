// The ARC codecs on buffers: CRC-16, RLE90, the crunch and squash LZW, the
// squeeze reader, and the decoder's refusals and output bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <unordered_map>

#include "arc/arc_codec.h"
#include "arc_support.h"

namespace {

// Checks the codecs in three ways: against slow coders written here from the rules (this bitwise
// CRC, the bytewise RLE90, the LZW that never clears), against code streams put together by hand,
// and against recorded sizes and fingerprints of the output. Most decoding goes through decode,
// which runs a member's data once from memory and again in pieces, and requires the same result
// from both. Some later tests call the decoder with their own input and output callbacks instead,
// where reads or writes fail or bytes are just counted.
uint16_t crc_bitwise(const Bytes& b) {
  uint16_t crc = 0;
  for (uint8_t c : b) {
    // The CRC runs low bit first: a byte is xored into the low end, and A001h is xored in whenever
    // a one is shifted out.
    crc ^= c;
    for (int k = 0; k < 8; ++k)
      crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : (crc >> 1);
  }
  return crc;
}

Bytes rle(const Bytes& in) {
  Bytes out;
  arc_rle90_encode(in.data(), in.size(), out);
  return out;
}

// A member's data handed to the decoder at most piece bytes at a time.
struct Pieces {
  const Bytes* data = nullptr;
  size_t at = 0, piece = 0;
};
bool read_piece(void* context, uint8_t* buffer, size_t size, size_t& got) {
  auto* p = static_cast<Pieces*>(context);
  // The smallest of the room offered, the piece and what remains. Once nothing remains, got is 0
  // with a true result, which means the end of the input and not a failure.
  got = std::min({size, p->piece, p->data->size() - p->at});
  std::memcpy(buffer, p->data->data() + p->at, got);
  p->at += got;
  return true;
}

// Decodes data of a method, with the original size claimed. The same data read
// in pieces (one byte, a few, odd and large counts) must decode the same way,
// whatever piece a code, a run or the end falls in.
ArcError decode(uint8_t method, const Bytes& data, uint32_t original, Bytes& out) {
  uint16_t crc = 0;
  ArcError e = arc_decode_to_vector(method, data.data(), data.size(), original, out, crc);
  if (e == ARC_OK) {
    EXPECT_EQ(crc, arc_crc_update(0, out.data(), out.size()));
  }
  for (size_t piece :
       {size_t{1}, size_t{2}, size_t{3}, size_t{13}, size_t{4099}, size_t{1} << 20}) {
    if (piece < 8 && data.size() > (64u << 10)) continue;  // a moment is enough
    Pieces pieces{&data, 0, piece};
    ArcInput in;
    in.read = read_piece;
    in.context = &pieces;
    Bytes again;
    ArcOutput sink;
    sink.write = [](void* context, const uint8_t* p, size_t n) {
      static_cast<Bytes*>(context)->insert(static_cast<Bytes*>(context)->end(), p, p + n);
      return true;
    };
    sink.context = &again;
    uint16_t crc_again = 0;
    EXPECT_EQ(
        arc_decode_input(method, in, static_cast<uint32_t>(data.size()), original, sink, crc_again),
        e)
        << "in pieces of " << piece;
    if (e == ARC_OK) {
      EXPECT_EQ(again, out) << "in pieces of " << piece;
      EXPECT_EQ(crc_again, crc) << "in pieces of " << piece;
    }
  }
  return e;
}

// Packs LZW codes least significant bit first at 9 bits; PAD fills up the group
// of eight codes (as a writer does after a clear code).
constexpr int PAD = -1;
Bytes codes9(const std::vector<int>& codes) {
  Bytes out;
  uint32_t acc = 0;
  int bits = 0, in_group = 0;
  for (int c : codes) {
    // A group is eight codes, here 72 bits or nine bytes. After two codes PAD adds six zero codes;
    // when the group before it is just full it adds none.
    int n = c == PAD ? (8 - in_group) % 8 : 1;
    for (int k = 0; k < n; ++k) {
      acc |= static_cast<uint32_t>(c == PAD ? 0 : c) << bits;
      bits += 9;
      while (bits >= 8) {
        out.push_back(static_cast<uint8_t>(acc));
        acc >>= 8;
        bits -= 8;
      }
    }
    in_group = c == PAD ? 0 : (in_group + 1) % 8;
  }
  // The last byte is filled up with zero bits: code 300 (12Ch) alone comes out as 2C 01.
  if (bits > 0) out.push_back(static_cast<uint8_t>(acc));
  return out;
}

TEST(ArcCrc, MatchesTheBitwiseDefinitionAtEveryLengthAndSplit) {
  EXPECT_EQ(arc_crc_update(0, reinterpret_cast<const uint8_t*>("123456789"), 9), 0xBB3D);
  Bytes data = random_bytes(300, 7);  // past the lengths where the CRC folds blocks
  for (size_t n = 0; n <= data.size(); ++n) {
    Bytes part(data.begin(), data.begin() + static_cast<long>(n));
    ASSERT_EQ(arc_crc_update(0, part.data(), part.size()), crc_bitwise(part)) << n;
    // The CRC of the first third is the start value for the rest, which is how data can be summed
    // in chunks.
    size_t half = n / 3;
    uint16_t split =
        arc_crc_update(arc_crc_update(0, part.data(), half), part.data() + half, n - half);
    ASSERT_EQ(split, crc_bitwise(part)) << n;
  }
}

TEST(ArcRle90, WritesRunsAndMarkersAsTheReadersExpect) {
  struct Case {
    const char* what;
    Bytes in, out;
  };
  Bytes a300(300, 'A'), a256(256, 'A');
  // The count takes in the byte already written, so A 90h 4 is four A's, and it has to fit one
  // byte, so 300 splits into 255 and 45. Three equal bytes stay as they are because a run takes
  // three bytes itself. A marker in the data becomes 90h 0 and is never counted as a run.
  const Case cases[] = {
      {"empty", {}, {}},
      {"one byte", {'A'}, {'A'}},
      {"three stay literal", {'A', 'A', 'A'}, {'A', 'A', 'A'}},
      {"four are a run", {'A', 'A', 'A', 'A'}, {'A', 0x90, 4}},
      {"run of 300 in two", a300, {'A', 0x90, 255, 'A', 0x90, 45}},
      {"run of 256", a256, {'A', 0x90, 255, 'A'}},
      {"one marker", {0x90}, {0x90, 0}},
      {"marker run stays pairs", Bytes(5, 0x90), {0x90, 0, 0x90, 0, 0x90, 0, 0x90, 0, 0x90, 0}},
      {"run after a marker", {'A', 0x90, 'A', 'A', 'A', 'A'}, {'A', 0x90, 0, 'A', 0x90, 4}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rle(c.in), c.out) << c.what;
    Bytes back;
    ASSERT_EQ(decode(ARC_PACKED, c.out, static_cast<uint32_t>(c.in.size()), back), ARC_OK)
        << c.what;
    EXPECT_EQ(back, c.in) << c.what;
  }
}

TEST(ArcRle90, RoundTripsMixedContent) {
  Bytes mixed = text_bytes(5000, 3);
  for (size_t i = 100; i < 5000; i += 97) mixed[i] = 0x90;
  mixed.insert(mixed.end(), 1000, ' ');
  mixed.insert(mixed.end(), 700, 0x90);
  mixed.push_back('x');
  for (const Bytes& in : {mixed, packet_bytes(20000, 1), random_bytes(3000, 2)}) {
    Bytes back;
    ASSERT_EQ(decode(ARC_PACKED, rle(in), static_cast<uint32_t>(in.size()), back), ARC_OK);
    EXPECT_EQ(back, in);
  }
}

// RLE90 written one byte at a time, straight from the rules.
Bytes rle_one_by_one(const Bytes& in) {
  Bytes out;
  size_t i = 0;
  while (i < in.size()) {
    uint8_t c = in[i];
    if (c == 0x90) {
      out.insert(out.end(), {0x90, 0});
      ++i;
      continue;
    }
    // A run stops at 255, the largest count one byte holds, and the rest starts a new run: 258 x's
    // give x 90h 255 and then three literal x's.
    size_t run = 1;
    while (run < 255 && i + run < in.size() && in[i + run] == c) ++run;
    if (run > 3) {
      out.insert(out.end(), {c, 0x90, static_cast<uint8_t>(run)});
    } else {
      out.insert(out.end(), run, c);
    }
    i += run;
  }
  return out;
}

TEST(ArcRle90, WritesEveryRunWhereverItStands) {
  // Runs of each short length and markers at every place within the words the
  // packer looks at, and a long stretch of few distinct bytes full of runs.
  std::vector<Bytes> inputs;
  for (size_t run = 1; run <= 6; ++run) {
    for (size_t at = 0; at < 20; ++at) {
      // The x of the text itself stands at index 23, past the last place tried, so an inserted run
      // keeps exactly its length.
      for (uint8_t c : {uint8_t('x'), uint8_t(0x90)}) {
        Bytes in = bytes_of("abcdefghijklmnopqrstuvwxyz0123456789");
        in.insert(in.begin() + static_cast<long>(at), run, c);
        inputs.push_back(in);
      }
    }
  }
  std::mt19937 rng(11);
  Bytes few(20000);
  for (uint8_t& c : few) c = "  aab\x90"[rng() % 6];
  inputs.push_back(few);
  for (const Bytes& in : inputs) {
    ASSERT_EQ(rle(in), rle_one_by_one(in)) << in.size();
  }
}

TEST(ArcRle90, ReadsLikeTheRealReadersAndRefusesBrokenRuns) {
  struct Case {
    const char* what;
    Bytes in;
    ArcError error;
    Bytes out;
  };
  // The reader remembers the last byte that was not a marker. A literal marker does not replace
  // it, so the count 5 in the first case adds four more A's, and a count of one adds nothing.
  const Case cases[] = {
      {"a count after a literal marker repeats the byte before it",
       {'A', 0x90, 0, 0x90, 5},
       ARC_OK,
       {'A', 0x90, 'A', 'A', 'A', 'A'}},
      {"count one is the byte once in all", {'A', 0x90, 1}, ARC_OK, {'A'}},
      {"a count with no byte before it", {0x90, 5}, ARC_ERR_BAD_CODE, {}},
      {"a marker cut off at the end", {'A', 0x90}, ARC_ERR_BAD_CODE, {}},
  };
  for (const Case& c : cases) {
    Bytes out;
    // A refused case claims 100 bytes, more than its data can give, so running past the claim
    // cannot be the reason for the refusal.
    uint32_t original = c.error == ARC_OK ? static_cast<uint32_t>(c.out.size()) : 100;
    ASSERT_EQ(decode(ARC_PACKED, c.in, original, out), c.error) << c.what;
    if (c.error == ARC_OK) {
      EXPECT_EQ(out, c.out) << c.what;
    }
  }
}

TEST(ArcLzw, RoundTripsCrunchedAndSquashedData) {
  struct Case {
    const char* what;
    Bytes in;
  };
  Bytes repeats(5000, 'a');  // codes used in the very step that defines them
  Bytes abab;
  for (int i = 0; i < 3000; ++i) abab.push_back(i % 2 ? 'b' : 'a');
  const Case cases[] = {
      {"empty", {}},
      {"one byte", {'x'}},
      {"one byte repeated", repeats},
      {"two bytes alternating", abab},
      {"text past the first width change", text_bytes(1500, 1)},
      {"text that fills the table", text_bytes(300000, 2)},
      {"random bytes at the widest codes", random_bytes(120000, 3)},
      {"packet of several segments", packet_bytes(700000, 4)},
  };
  for (const Case& c : cases) {
    // Method 8 codes the RLE90 of the bytes, method 9 the bytes themselves.
    Bytes packed = rle(c.in);
    Bytes crunched, squashed;
    // With 12 bits the codes follow a width byte, present even for empty input; with 13 bits there
    // is none.
    ASSERT_TRUE(arc_lzw_encode(packed.data(), packed.size(), 12, crunched)) << c.what;
    ASSERT_TRUE(arc_lzw_encode(c.in.data(), c.in.size(), 13, squashed)) << c.what;
    ASSERT_FALSE(crunched.empty());
    EXPECT_EQ(crunched[0], 12) << c.what;
    Bytes back;
    // The claimed size is that of the plain bytes, not of their RLE90 form, because the decoder
    // undoes both layers.
    ASSERT_EQ(decode(ARC_CRUNCHED, crunched, static_cast<uint32_t>(c.in.size()), back), ARC_OK)
        << c.what;
    EXPECT_EQ(back, c.in) << c.what;
    ASSERT_EQ(decode(ARC_SQUASHED, squashed, static_cast<uint32_t>(c.in.size()), back), ARC_OK)
        << c.what;
    EXPECT_EQ(back, c.in) << c.what;
  }
}

// A plain coder written from the format alone, which never clears its table:
// once full, the table stays frozen to the end.
Bytes lzw_never_clearing(const Bytes& in, int max_bits) {
  Bytes out;
  uint64_t acc = 0;
  int bits = 0, width = 9, in_group = 0;
  // Codes 0 to 255 are the bytes and 256 is the clear code, so strings are numbered from 257.
  unsigned next_free = 257, max_code = 511, most = 1u << max_bits;
  std::unordered_map<uint32_t, unsigned> table;
  auto emit = [&](unsigned code) {
    acc |= static_cast<uint64_t>(code) << bits;
    bits += width;
    while (bits >= 8) {
      out.push_back(static_cast<uint8_t>(acc));
      acc >>= 8;
      bits -= 8;
    }
    in_group = (in_group + 1) % 8;
    // This test comes before the caller adds the step's string, so the width changes one code
    // after the table has outgrown it: 255 entries bring next_free to 512, the 256th code still
    // goes out at 9 bits, and the next one takes 10. A new width starts at a new group of eight,
    // hence the filling up first.
    if (next_free > max_code) {
      for (; in_group != 0; in_group = (in_group + 1) % 8) {
        bits += width;
        while (bits >= 8) {
          out.push_back(static_cast<uint8_t>(acc));
          acc >>= 8;
          bits -= 8;
        }
      }
      ++width;
      // At the widest codes the bound is 4096 for 12 bits, not 4095: next_free stops at 4096, so
      // the test above is never true again and the width stays at 12.
      max_code = width == max_bits ? most : (1u << width) - 1;
    }
  };
  // The input must not be empty, as its first byte is taken without a check.
  unsigned ent = in[0];
  for (size_t i = 1; i < in.size(); ++i) {
    uint32_t key = (ent << 8) | in[i];
    auto hit = table.find(key);
    if (hit != table.end()) {
      ent = hit->second;
      continue;
    }
    // The longest known string ends here: its code goes out, the string with the new byte added
    // gets the next number while there is room, and that byte starts the next string.
    emit(ent);
    if (next_free < most) table[key] = next_free++;
    ent = in[i];
  }
  emit(ent);
  if (bits > 0) out.push_back(static_cast<uint8_t>(acc));
  return out;
}

TEST(ArcLzw, DecodesLongStreamsWithAFrozenTable) {
  // Text, then noise long enough to push the text's strings far back, then
  // the same text again, coded with the table frozen since the first text.
  Bytes in = packet_bytes(300000, 5);
  Bytes noise = random_bytes(600000, 6);
  in.insert(in.end(), noise.begin(), noise.end());
  Bytes again = packet_bytes(300000, 5);
  in.insert(in.end(), again.begin(), again.end());
  for (int max_bits : {12, 13}) {
    // Method 8 codes the RLE90 of the bytes, with its width byte first.
    Bytes codes = lzw_never_clearing(max_bits == 12 ? rle(in) : in, max_bits);
    ASSERT_GT(codes.size(), 700000u);  // far more than the decoder keeps at hand
    if (max_bits == 12) codes.insert(codes.begin(), 12);
    Bytes back;
    ASSERT_EQ(decode(max_bits == 12 ? ARC_CRUNCHED : ARC_SQUASHED, codes,
                     static_cast<uint32_t>(in.size()), back),
              ARC_OK)
        << max_bits;
    EXPECT_TRUE(back == in) << max_bits;
  }
}

TEST(ArcLzw, GivesUpWhenTheOutputWouldPassTheLimit) {
  Bytes noise = random_bytes(50000, 9);
  // Bytes already in out show that the encoder appends, and that giving up leaves what was there.
  Bytes out = {1, 2, 3};
  EXPECT_FALSE(arc_lzw_encode(noise.data(), noise.size(), 12, out, noise.size()));
  EXPECT_EQ(out, (Bytes{1, 2, 3}));  // nothing appended
  Bytes text = text_bytes(50000, 9);
  size_t written = 0;
  EXPECT_TRUE(arc_lzw_encode(text.data(), text.size(), 12, out, text.size(), &written));
  EXPECT_EQ(out.size(), 3 + written);
  EXPECT_LT(written, text.size() / 2);
}

TEST(ArcPack, ChoosesTheSmallestMethod) {
  struct Case {
    const char* what;
    Bytes in;
    uint8_t method;
  };
  Bytes runs_in_noise = random_bytes(5000, 5);
  // The zeros shrink to about 12 runs of three bytes, while the noise grows by one byte for each
  // 90h in it, which is enough for RLE90 to beat storing.
  runs_in_noise.insert(runs_in_noise.begin() + 2500, 3000, 0);
  // A tie goes to storing: one byte packs to one byte and is stored. The 90h case doubles to 6000
  // bytes under RLE90, yet its repeating pairs crunch well.
  const Case cases[] = {
      {"empty is stored", {}, ARC_STORED},
      {"one byte is stored", {'x'}, ARC_STORED},
      {"noise is stored", random_bytes(4000, 6), ARC_STORED},
      {"runs in noise are packed", runs_in_noise, ARC_PACKED},
      {"text is crunched", text_bytes(4000, 7), ARC_CRUNCHED},
      {"90h runs are crunched", Bytes(3000, 0x90), ARC_CRUNCHED},
  };
  for (const Case& c : cases) {
    Bytes out;
    uint8_t method = arc_pack_member(c.in.data(), c.in.size(), out);
    EXPECT_EQ(method, c.method) << c.what;
    EXPECT_LE(out.size(), c.in.size()) << c.what;
    Bytes back;
    ASSERT_EQ(decode(method, out, static_cast<uint32_t>(c.in.size()), back), ARC_OK) << c.what;
    EXPECT_EQ(back, c.in) << c.what;
  }
}

TEST(ArcPack, WritesTheSameBytesAsAlways) {
  // The coders may change inside; their output may not: these are the member
  // data and squashed codes they have always written for these inputs.
  Bytes noise_then_text = random_bytes(40000, 32);  // the full table is cleared
  Bytes text = text_bytes(200000, 33);
  noise_then_text.insert(noise_then_text.end(), text.begin(), text.end());
  Bytes text_then_noise = text_bytes(100000, 34);
  Bytes noise = random_bytes(100000, 35);
  text_then_noise.insert(text_then_noise.end(), noise.begin(), noise.end());
  Bytes runs = text_bytes(60000, 36);  // runs of every length, of 90h and of others
  for (size_t i = 0, len = 1; i + len < runs.size(); i += 400, len = len % 300 + 1)
    std::fill(runs.begin() + static_cast<ptrdiff_t>(i),
              runs.begin() + static_cast<ptrdiff_t>(i + len), i % 800 == 0 ? 0x90 : 'r');
  struct Case {
    const char* what;
    Bytes in;
    uint8_t method;
    size_t packed_size;
    uint64_t packed;
    size_t squashed_size;
    uint64_t squashed;
  };
  // The numbers depend on the sample makers too: a change to text_bytes, packet_bytes or
  // random_bytes, or to a seed, alters them as surely as a change in a coder. The squashed figures
  // are for the plain bytes, without RLE90.
  const Case cases[] = {
      {"short text, narrow codes", text_bytes(700, 31), ARC_CRUNCHED, 363, 9214933826482901912ull,
       362, 16521351385105132386ull},
      {"text that fills the table", text_bytes(300000, 37), ARC_CRUNCHED, 63238,
       7060361841370203795ull, 58088, 6414479342666674138ull},
      {"noise, then text", noise_then_text, ARC_CRUNCHED, 108555, 9142899942249094634ull, 117608,
       10734466796053914974ull},
      {"text, then noise", text_then_noise, ARC_CRUNCHED, 162655, 18359446872029012333ull, 166132,
       16511960305441552309ull},
      {"runs", runs, ARC_CRUNCHED, 11435, 18087421614438742579ull, 11283, 8826637493191302184ull},
      {"packet of several segments", packet_bytes(900000, 38), ARC_CRUNCHED, 175888,
       12487447788025668369ull, 168199, 13657232954188259991ull},
  };
  for (const Case& c : cases) {
    Bytes packed, squashed;
    EXPECT_EQ(arc_pack_member(c.in.data(), c.in.size(), packed), c.method) << c.what;
    EXPECT_EQ(packed.size(), c.packed_size) << c.what;
    EXPECT_EQ(fingerprint(packed), c.packed) << c.what;
    ASSERT_TRUE(arc_lzw_encode(c.in.data(), c.in.size(), 13, squashed)) << c.what;
    EXPECT_EQ(squashed.size(), c.squashed_size) << c.what;
    EXPECT_EQ(fingerprint(squashed), c.squashed) << c.what;
  }
}

TEST(ArcDecode, RefusesCodeStreamsThatDoNotDecode) {
  struct Case {
    const char* what;
    uint8_t method;
    Bytes data;
  };
  auto with_width = [](uint8_t width, Bytes codes) {
    codes.insert(codes.begin(), width);
    return codes;
  };
  // After the first code the next free entry is 257, which may be used at once, but 258 may not.
  // Squeezed data starts with a node count, low byte first, so 2C 01 is 300 nodes; each node then
  // holds two 16-bit children. A negative child n is a leaf of value -n - 1: FECAh is -310, value
  // 309, past the end code 256.
  const Case cases[] = {
      {"first code is no byte", ARC_SQUASHED, codes9({300})},
      {"code beyond the next free entry", ARC_SQUASHED, codes9({'A', 258})},
      {"first code after a clear is no byte", ARC_SQUASHED, codes9({'A', 256, PAD, 257})},
      {"crunched without its width byte", ARC_CRUNCHED, {}},
      {"crunched width out of range", ARC_CRUNCHED, with_width(20, codes9({'A', 'B'}))},
      {"crunched code beyond the table", ARC_CRUNCHED, with_width(12, codes9({'A', 400}))},
      {"squeezed without a node count", ARC_SQUEEZED, {1}},
      {"squeezed with too many nodes", ARC_SQUEEZED, {0x2C, 0x01, 0, 0}},
      {"squeezed tree cut short", ARC_SQUEEZED, {2, 0, 0xBE, 0xFF}},
      {"squeezed child beyond the nodes", ARC_SQUEEZED, {1, 0, 5, 0, 0xBE, 0xFF, 0}},
      {"squeezed leaf beyond the end code", ARC_SQUEEZED, {1, 0, 0xCA, 0xFE, 0xBE, 0xFF, 0}},
  };
  for (const Case& c : cases) {
    Bytes out;
    EXPECT_EQ(decode(c.method, c.data, 1000, out), ARC_ERR_BAD_CODE) << c.what;
  }
}

TEST(ArcDecode, ReadsGoodHandMadeCodeStreams) {
  // A B, a clear, then C D: after the clear the width is 9 again at a new group.
  Bytes out;
  // A B defines 257 as AB, so 257 repeats it. With the clear, four codes are in the group and PAD
  // adds four more; then C D defines 257 afresh as CD.
  ASSERT_EQ(decode(ARC_SQUASHED, codes9({'A', 'B', 257, 256, PAD, 'C', 'D', 257}), 8, out), ARC_OK);
  EXPECT_EQ(out, bytes_of("ABABCDCD"));
}

TEST(ArcSqueeze, DecodesWithAndWithoutTheEndCode) {
  // Node 0: leaf 'A' on 0, node 1 on 1. Node 1: leaf 'B' on 0, the end code on 1.
  const Bytes tree = {2, 0, 0xBE, 0xFF, 1, 0, 0xBD, 0xFF, 0xFF, 0xFE};
  auto with = [&](Bytes bits) {
    Bytes b = tree;
    b.insert(b.end(), bits.begin(), bits.end());
    return b;
  };
  struct Case {
    const char* what;
    Bytes data;
    uint32_t original;
    ArcError error;
    const char* out;
  };
  // Bits are taken from the low end: CAh gives 0 1 0 1 0 0 1 1. Without an end code the claimed
  // size ends the data, and spare bits are let pass just within the last byte; another whole byte
  // counts as more output than claimed.
  const Case cases[] = {
      // bits 0 10 10 0 11: A B B A end
      {"end code", with({0xCA}), 4, ARC_OK, "ABBA"},
      // bits 0 10 0, then filler zeros that spell more A's
      {"no end code, filler ignored", with({0x02}), 3, ARC_OK, "ABA"},
      {"more in whole bytes than claimed", with({0x02, 0x00}), 3, ARC_ERR_TOO_LARGE, ""},
      {"fewer than claimed", with({0xCA}), 5, ARC_ERR_TOO_SHORT, ""},
  };
  for (const Case& c : cases) {
    Bytes out;
    ASSERT_EQ(decode(ARC_SQUEEZED, c.data, c.original, out), c.error) << c.what;
    if (c.error == ARC_OK) {
      EXPECT_EQ(out, bytes_of(c.out)) << c.what;
    }
  }
}

struct Counted {
  size_t bytes = 0;
  bool fail = false;
};
bool count_write(void* context, const uint8_t*, size_t size) {
  auto* c = static_cast<Counted*>(context);
  // Refused bytes are counted too, so the sum is what the decoder offered, not what was accepted.
  c->bytes += size;
  return !c->fail;
}

TEST(ArcDecode, NeverHandsOnMoreThanTheOriginalSize) {
  // A small crunched member that expands to far more than its header claims.
  Bytes big(4 << 20, 'z');
  // 4 MiB become 16448 runs of 255 and one of 64, 49347 bytes before the LZW stage.
  Bytes packed = rle(big);
  Bytes crunched;
  ASSERT_TRUE(arc_lzw_encode(packed.data(), packed.size(), 12, crunched));
  for (uint32_t claimed : {0u, 1u, 1000u, 70000u}) {
    Counted c;
    ArcOutput out;
    out.write = count_write;
    out.context = &c;
    uint16_t crc;
    EXPECT_EQ(arc_decode(ARC_CRUNCHED, crunched.data(), crunched.size(), claimed, out, crc),
              ARC_ERR_TOO_LARGE)
        << claimed;
    // Output up to the claim may have gone out before the refusal, so a caller must not take
    // written bytes for a complete member until the result is ARC_OK.
    EXPECT_LE(c.bytes, claimed);
  }
  Bytes stored = {1, 2, 3, 4, 5};
  Bytes out;
  // Stored data must match the claim exactly: with one byte fewer claimed it is too large, with
  // one more too short. The old stored method takes a matching size just the same.
  EXPECT_EQ(decode(ARC_STORED, stored, 4, out), ARC_ERR_TOO_LARGE);
  EXPECT_EQ(decode(ARC_STORED, stored, 6, out), ARC_ERR_TOO_SHORT);
  EXPECT_EQ(decode(ARC_STORED_OLD, stored, 5, out), ARC_OK);
}

TEST(ArcDecode, ReportsAnInputThatFailsOrEndsBeforeTheData) {
  Bytes text = text_bytes(300000, 3);
  Bytes packed;
  uint8_t method = arc_pack_member(text.data(), text.size(), packed);
  ASSERT_EQ(method, ARC_CRUNCHED);
  struct Cut {
    size_t at;
    bool fails;  // else the input ends there
  };
  for (uint8_t m : {method, uint8_t{ARC_STORED}}) {
    const Bytes& data = m == ARC_STORED ? text : packed;
    for (Cut cut :
         {Cut{0, true}, Cut{1, false}, Cut{data.size() / 2, true}, Cut{data.size() - 1, false}}) {
      struct Context {
        const Bytes* data;
        size_t at, cut;
        bool fails;
      } c{&data, 0, cut.at, cut.fails};
      ArcInput in;
      in.read = [](void* context, uint8_t* buffer, size_t size, size_t& got) {
        auto* x = static_cast<Context*>(context);
        // Hands over at most what lies before the cut. At the cut, false reports a failed read,
        // and true with got at 0 reports the end.
        got = std::min(size, x->cut - x->at);
        if (got == 0) return !x->fails;
        std::memcpy(buffer, x->data->data() + x->at, got);
        x->at += got;
        return true;
      };
      in.context = &c;
      ArcOutput out;  // no write: the bytes are only counted into the CRC
      uint16_t crc;
      // The full data size is claimed, which is how the decoder can tell that the input ended
      // early.
      EXPECT_EQ(arc_decode_input(m, in, static_cast<uint32_t>(data.size()),
                                 static_cast<uint32_t>(text.size()), out, crc),
                cut.fails ? ARC_ERR_READ : ARC_ERR_TRUNCATED)
          << int(m) << " cut at " << cut.at;
    }
  }
}

TEST(ArcDecode, RefusesMethodsItCannotRead) {
  // The claimed size equals the three bytes given, so a method wrongly treated as stored would
  // succeed and be noticed.
  for (uint8_t method : {0, 5, 6, 7, 10, 11, 20, 30, 255}) {
    Bytes out;
    EXPECT_EQ(decode(method, {1, 2, 3}, 3, out), ARC_ERR_UNKNOWN_METHOD) << int(method);
  }
}

TEST(ArcDecode, ReportsAFailedWrite) {
  Bytes text = text_bytes(200000, 1);
  Bytes packed;
  uint8_t method = arc_pack_member(text.data(), text.size(), packed);
  Counted c;
  // The very first write is refused, and the result must name the write and not a size or code
  // error.
  c.fail = true;
  ArcOutput out;
  out.write = count_write;
  out.context = &c;
  uint16_t crc;
  EXPECT_EQ(arc_decode(method, packed.data(), packed.size(), static_cast<uint32_t>(text.size()),
                       out, crc),
            ARC_ERR_WRITE);
}

}  // namespace
