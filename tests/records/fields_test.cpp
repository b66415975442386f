// The field types: each value against the bytes it must be in the file, and the
// reading of bytes no writer of ours made.
#include "records/fields.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Copies the object's own bytes with an explicit length, so zero bytes survive and a field of the
// wrong size fails the comparison.
template <typename Field>
std::string image(const Field& field) {
  return std::string(reinterpret_cast<const char*>(&field), sizeof field);
}

// The field read from the characters of a literal (its closing 0 left out).
template <typename Field, size_t N>
Field from_image(const char (&bytes)[N]) {
  // N counts the literal's closing 0, so a literal that is too short or too long for the field
  // does not compile.
  static_assert(N - 1 == sizeof(Field));
  Field field;
  std::memcpy(&field, bytes, sizeof field);
  return field;
}

TEST(RecordFields, IntegersAreLowByteFirst) {
  // A bare literal is compared only up to its first zero byte, so the values here are chosen to
  // have none in their images.
  EXPECT_EQ(image(LeU16(0x0102)), "\x02\x01");
  EXPECT_EQ(image(LeI16(-2)), "\xFE\xFF");
  // -300 is FED4h in two's complement, so D4h comes first.
  EXPECT_EQ(image(LeI16(-300)), "\xD4\xFE");
  EXPECT_EQ(image(LeU32(0x03040506u)), "\x06\x05\x04\x03");
  EXPECT_EQ(image(LeI32(-1)), "\xFF\xFF\xFF\xFF");

  EXPECT_EQ(from_image<LeU16>("\xFF\xFF"), 65535);
  EXPECT_EQ(from_image<LeI16>("\x00\x80"), -32768);
  EXPECT_EQ(from_image<LeU32>("\x00\x00\x00\x80"), 0x80000000u);
  EXPECT_EQ(from_image<LeI32>("\xFE\xFF\xFF\x7F"), 0x7FFFFFFE);
}

TEST(RecordFields, FlagsAreMinusOneOrBlankZeroAndOnlyTheMinusCounts) {
  Flag f;
  f.set(true);
  EXPECT_EQ(image(f), "-1");
  f.set(false);
  EXPECT_EQ(image(f), " 0");
  struct Case {
    const char* bytes;
    bool on;
    bool starts_blank;
  };
  // "-0" is on because of its minus alone, while "10" is neither on nor blank at the start.
  const Case cases[] = {
      {"-1", true, false}, {" 0", false, true},  {"-0", true, false},
      {"  ", false, true}, {"10", false, false},
  };
  for (const Case& c : cases) {
    Flag read;
    std::memcpy(read.chars, c.bytes, sizeof read.chars);
    EXPECT_EQ(read.on(), c.on) << c.bytes;
    EXPECT_EQ(read.starts_blank(), c.starts_blank) << c.bytes;
  }
}

TEST(RecordFields, BlankTextsArePaddedOrCutToTheirWidth) {
  BlankText<8> t;
  t.set("JOHN");
  EXPECT_EQ(image(t), "JOHN    ");
  t.set("JOHN DOE THE THIRD");
  EXPECT_EQ(image(t), "JOHN DOE");
  t.set("");
  EXPECT_EQ(t.text(), std::string(8, ' '));

  // Trimming drops trailing blanks and control characters, not inner ones.
  const BlankText<8> read = from_image<BlankText<8>>("A B\r\0 \t ");
  // Trimming works back from the end over blank, tab, 0 and CR and stops at B, so the blank after
  // A stays.
  EXPECT_EQ(read.trimmed(), "A B");
  EXPECT_EQ(read.text(), std::string("A B\r\0 \t ", 8));
}

TEST(RecordFields, NumberTextsAreLeftAlignedDigits) {
  NumberText<7> n;
  n.set(123);
  EXPECT_EQ(image(n), "123    ");
  n.set(12345678);  // a longer number keeps its first characters
  EXPECT_EQ(image(n), "1234567");
  n.set(-5);
  EXPECT_EQ(image(n), "-5     ");

  struct Case {
    const char* bytes;
    int32_t value;
  };
  // Blanks between digits are passed over, and a minus is dropped: the "-5" that set(-5) writes
  // reads back as 5.
  const Case cases[] = {{"12a    ", 12}, {"       ", 0}, {" 3 0 1 ", 301}, {"-5     ", 5}};
  for (const Case& c : cases) {
    NumberText<7> read;
    std::memcpy(read.chars, c.bytes, sizeof read.chars);
    EXPECT_EQ(read.value(), c.value) << c.bytes;
  }
}

TEST(RecordFields, CountedTextsHoldALengthByteAndCutAStoredLengthToCapacity) {
  CountedText<8> t("SALES");
  // One length byte and eight characters make nine; the explicit 9 keeps the zero fill in the
  // comparison.
  EXPECT_EQ(image(t), std::string("\x05SALES\0\0\0", 9));
  t = "ABCDEFGHIJ";
  // The literal is split because a hex escape would take the letters A to F as further digits.
  EXPECT_EQ(image(t),
            "\x08"
            "ABCDEFGH");

  // The stored length of 255 exceeds the capacity of 8, so reading must stop at the eighth
  // character.
  const CountedText<8> damaged = from_image<CountedText<8>>(
      "\xFF"
      "ABCDEFGH");
  EXPECT_EQ(damaged.text(), "ABCDEFGH");
  EXPECT_TRUE(damaged == "ABCDEFGH");
}

}  // namespace
