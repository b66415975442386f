// PString: values cut to the capacity, and its file layout.
#include "common/pstring.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Drives a length-prefixed string of fixed capacity through construction, assignment and append,
// then compares the raw bytes that write() and read() exchange with a caller's buffer.
TEST(PString, ValuesAreCutToTheCapacity) {
  PString<5> s("abcdefgh");
  EXPECT_EQ(s.view(), "abcde");
  s = "xy";
  EXPECT_EQ(s.view(), "xy");
  // Two of five places are taken, so only three of the seven characters fit.
  s.append("1234567");
  EXPECT_EQ(s.view(), "xy123");
  PString<1> one(std::string("zz"));
  EXPECT_EQ(one.view(), "z");
  PString<255> big(std::string(300, 'q'));
  EXPECT_EQ(big.size(), 255u);
}

TEST(PString, FileLayoutIsLengthByteAndExactlyCapacityBytes) {
  static_assert(PString<64>::file_size == 65);
  PString<8> s("HELLO");
  // The field fills nine of the eleven bytes; the 0xEE at each end would show a write outside it.
  uint8_t out[11];
  std::memset(out, 0xEE, sizeof out);
  s.write(out + 1);
  const uint8_t expected[11] = {0xEE, 5, 'H', 'E', 'L', 'L', 'O', 0, 0, 0, 0xEE};
  EXPECT_EQ(std::memcmp(out, expected, sizeof out), 0);
}

TEST(PString, ReadKeepsEveryByteAndCutsAnOverlongLength) {
  const uint8_t stored[5] = {2, 'A', 'B', 'x', 'y'};  // bytes past the length kept
  PString<4> s;
  s.read(stored);
  EXPECT_EQ(s.view(), "AB");
  uint8_t back[5] = {};
  s.write(back);
  EXPECT_EQ(std::memcmp(back, stored, 5), 0);
  const uint8_t damaged[5] = {200, 'A', 'B', 'C', 'D'};
  s.read(damaged);
  EXPECT_EQ(s.view(), "ABCD");
}

}  // namespace
