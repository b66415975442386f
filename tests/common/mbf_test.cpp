// MBF numbers: the worked byte values, exact round trips and truncation.
#include "common/mbf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

MbfSingle single(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  MbfSingle m;
  m.bytes[0] = b0;
  m.bytes[1] = b1;
  m.bytes[2] = b2;
  m.bytes[3] = b3;
  return m;
}

// Compares stored bytes rather than values, since different byte patterns can stand for the same
// number, as with zero.
bool same(const MbfSingle& a, const MbfSingle& b) { return std::memcmp(a.bytes, b.bytes, 4) == 0; }

struct Worked {
  double value;
  MbfSingle bytes;
};

TEST(MbfSingle, WorkedValuesBothWays) {
  // b3 is the exponent plus 80h, and the top bit of b2 is the sign, in the place of a mantissa bit
  // that is always 1. For 10, 84h gives 2^4 and 20h with the implied bit gives A0h, or 0.625;
  // 0.625 * 16 = 10. -1 differs from 1 only in the sign bit.
  const Worked cases[] = {
      {1, single(0x00, 0x00, 0x00, 0x81)},     {-1, single(0x00, 0x00, 0x80, 0x81)},
      {0.5, single(0x00, 0x00, 0x00, 0x80)},   {10, single(0x00, 0x00, 0x20, 0x84)},
      {100, single(0x00, 0x00, 0x48, 0x87)},   {1000, single(0x00, 0x00, 0x7A, 0x8A)},
      {65536, single(0x00, 0x00, 0x00, 0x91)}, {0, single(0x00, 0x00, 0x00, 0x00)},
  };
  for (const Worked& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_TRUE(same(real_to_mbf(c.value), c.bytes));
    EXPECT_EQ(mbf_to_real(c.bytes), c.value);
  }
}

TEST(MbfSingle, ZeroExponentIsZeroWhateverTheOtherBytes) {
  EXPECT_EQ(mbf_to_real(single(0xFF, 0xFF, 0xFF, 0x00)), 0.0);
  // Here the sign bit is set too. -0.0 equals 0.0 in this comparison, so the sign of the result is
  // not checked.
  EXPECT_EQ(mbf_to_real(single(0x12, 0x34, 0x80, 0x00)), 0.0);
}

TEST(MbfSingle, EveryWholeNumberUpTo2Pow24RoundTrips) {
  // 23 stored mantissa bits and the implied one give 24 significant bits, so 2^24 is the end of
  // the unbroken run of exact whole numbers.
  const int32_t top = 1 << 24;
  // Stops at the first failing number, giving one report instead of millions. A negative result
  // means the negated number failed.
  int32_t first_bad = 0;
  for (int32_t n = 1; n <= top && first_bad == 0; ++n) {
    if (mbf_to_real(real_to_mbf(double(n))) != double(n)) first_bad = n;
    if (mbf_to_real(real_to_mbf(-double(n))) != -double(n)) first_bad = -n;
  }
  EXPECT_EQ(first_bad, 0);
}

TEST(MbfSingle, LargerNumbersLoseTheirLowBitsWithoutRounding) {
  // 2^24 + 1 needs 25 bits; losing the last leaves exactly the bytes of 2^24, with exponent 99h.
  EXPECT_TRUE(same(real_to_mbf(16777217.0), single(0x00, 0x00, 0x00, 0x99)));
  // 2^24 + 3 is cut to 2^24 + 2 (rounding would give 2^24 + 4).
  EXPECT_EQ(mbf_to_real(real_to_mbf(16777219.0)), 16777218.0);
  // One third: mantissa AAAAAA, cut (rounding would end in AB).
  EXPECT_TRUE(same(real_to_mbf(1.0 / 3.0), single(0xAA, 0xAA, 0x2A, 0x7F)));
  // The sign only turns 2A into AA. The magnitude is cut just as for the positive third, so
  // truncation goes toward zero.
  EXPECT_TRUE(same(real_to_mbf(-1.0 / 3.0), single(0xAA, 0xAA, 0xAA, 0x7F)));
}

TEST(MbfSingle, BytesAreReadAndWrittenInStorageOrder) {
  const uint8_t stored[4] = {0x00, 0x00, 0x7A, 0x8A};
  MbfSingle m = read_mbf_single(stored);
  EXPECT_EQ(mbf_to_real(m), 1000.0);
  // The EE bytes on both sides show that the writer touches exactly four bytes.
  uint8_t out[6] = {0xEE, 0, 0, 0, 0, 0xEE};
  write_mbf_single(real_to_mbf(100), out + 1);
  const uint8_t expected[6] = {0xEE, 0x00, 0x00, 0x48, 0x87, 0xEE};
  EXPECT_EQ(std::memcmp(out, expected, 6), 0);
}

// Takes exactly eight bytes, b0 first and the exponent last; the index is not checked against the
// array.
MbfDouble mbf_double(std::initializer_list<uint8_t> bytes) {
  MbfDouble m;
  int i = 0;
  for (uint8_t b : bytes) m.bytes[i++] = b;
  return m;
}

TEST(MbfDouble, WorkedValuesAndDroppedLowBytes) {
  // 1000: exponent 8Ah, mantissa bits 7Ah in b6.
  MbfDouble thousand = mbf_double({0, 0, 0, 0, 0, 0, 0x7A, 0x8A});
  EXPECT_EQ(mbf_double_to_real(thousand), 1000.0);
  MbfDouble converted = real_to_mbf_double(1000.0);
  EXPECT_EQ(std::memcmp(converted.bytes, thousand.bytes, 8), 0);
  EXPECT_EQ(mbf_double_to_real(mbf_double({0, 0, 0, 0, 0, 0, 0x80, 0x81})), -1.0);
  // b1 and b0 take no part in the value.
  EXPECT_EQ(mbf_double_to_real(mbf_double({0xFF, 0xFF, 0, 0, 0, 0, 0x7A, 0x8A})), 1000.0);
  EXPECT_EQ(mbf_double_to_real(mbf_double({1, 2, 3, 4, 5, 6, 7, 0})), 0.0);
}

TEST(MbfDouble, FortyBitsAreKeptAndTheRestCut) {
  // One implied bit and 39 stored in b2 to b6 make 40, so this is the largest whole number using
  // every kept bit.
  const double exact = 1099511627775.0;  // 2^40 - 1: 40 bits
  EXPECT_EQ(mbf_double_to_real(real_to_mbf_double(exact)), exact);
  // 2^40 + 1 needs a 41st bit, which is dropped, leaving 2^40.
  EXPECT_EQ(mbf_double_to_real(real_to_mbf_double(1099511627777.0)), 1099511627776.0);
  MbfDouble third = real_to_mbf_double(1.0 / 3.0);
  // The third's binary digits never end, so zeros in b0 and b1 show that the conversion clears
  // these bytes.
  EXPECT_EQ(third.bytes[0], 0);
  EXPECT_EQ(third.bytes[1], 0);
  EXPECT_EQ(third.bytes[2], 0xAA);  // cut, not rounded to AB
  EXPECT_EQ(third.bytes[7], 0x7F);
  for (double v : {123456789.0, -987654321.0, 0.75, 4294967295.0})
    EXPECT_EQ(mbf_double_to_real(real_to_mbf_double(v)), v) << v;
}

TEST(MbfDouble, TruncationToSigned32Bits) {
  struct Case {
    double value;
    int32_t expected;
  };
  // Fractions are cut toward zero, so -2.75 gives -2, not -3. Values beyond the 32-bit range stop
  // at the nearest limit instead of wrapping.
  const Case cases[] = {{2.75, 2},
                        {-2.75, -2},
                        {123456789.5, 123456789},
                        {0, 0},
                        {2147483647.0, 2147483647},
                        {-2147483648.0, INT32_MIN},
                        {1e12, INT32_MAX},
                        {-1e12, INT32_MIN}};
  for (const Case& c : cases)
    EXPECT_EQ(mbf_double_trunc(real_to_mbf_double(c.value)), c.expected) << c.value;
}

TEST(MbfDouble, BytesAreReadAndWrittenInStorageOrder) {
  // The nines sit in b0 and b1, which do not count, so the value is still exactly 100.
  uint8_t stored[8] = {9, 9, 0, 0, 0, 0, 0x48, 0x87};
  EXPECT_EQ(mbf_double_to_real(read_mbf_double(stored)), 100.0);
  uint8_t out[8] = {};
  write_mbf_double(real_to_mbf_double(-0.5), out);
  // -0.5 has exponent 80h, for 2^0, and only the sign bit in b6, so both bytes read 80h for
  // different reasons.
  const uint8_t expected[8] = {0, 0, 0, 0, 0, 0, 0x80, 0x80};
  EXPECT_EQ(std::memcmp(out, expected, 8), 0);
}

}  // namespace
