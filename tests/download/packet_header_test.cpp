// The packet message header: its fields made from a message base header, the
// numbers as text, and the way back into a base header for posting.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "download_fixture.h"

namespace {

// Builds a base header block from the message and converts it in place, so the returned string
// holds the packet form in the same bytes. The tests then check that form by fixed offsets.
std::string packet_of(const TestMessage& m) {
  std::string block = header_block(m);
  to_packet_header(reinterpret_cast<uint8_t*>(block.data()));
  return block;
}

// Takes the packet by value, because the conversion overwrites its buffer; the caller's string
// stays as it was.
std::string base_of(std::string packet) {
  to_base_header(reinterpret_cast<uint8_t*>(packet.data()));
  return packet;
}

// The text must not be longer than the width: the subtraction is unsigned, so it would wrap to a
// huge length and the string constructor would throw.
std::string padded(const std::string& text, size_t width) {
  return text + std::string(width - text.size(), ' ');
}

}  // namespace

TEST(PacketHeader, FieldsMoveTogetherAndNumbersBecomeText) {
  TestMessage m;
  m.number = 123;
  m.reference = 45;
  m.to = "JOHN DOE";
  m.from = "TOM BAKER";
  m.subject = "Modem settings";
  m.text_blocks = 2;
  const std::string p = packet_of(m);
  ASSERT_EQ(p.size(), PACKET_HEADER_SIZE);
  EXPECT_EQ(p[0], ' ');
  EXPECT_EQ(p.substr(1, 7), "123    ");
  EXPECT_EQ(p.substr(8, 8), "03-05-91");
  EXPECT_EQ(p.substr(16, 5), "12:34");
  EXPECT_EQ(p.substr(21, 25), padded("JOHN DOE", 25));
  EXPECT_EQ(p.substr(46, 25), padded("TOM BAKER", 25));
  EXPECT_EQ(p.substr(71, 25), padded("Modem settings", 25));
  EXPECT_EQ(p.substr(96, 12), padded("SECRET", 12));
  EXPECT_EQ(p.substr(108, 8), "45      ");
  // The count includes the header block itself, so 2 text blocks give 3.
  EXPECT_EQ(p.substr(116, 6), "3     ");
  EXPECT_EQ(uint8_t(p[122]), 225);
  EXPECT_EQ(uint8_t(p[123]), 225);
  EXPECT_EQ(p.substr(124, 4), "    ");
}

TEST(PacketHeader, StatusDecidesTheShownKindAndThePasswordMask) {
  struct Case {
    char status;
    char shown;
    bool masked;
  };
  // Four statuses pass through with the password readable, and '*' and '+' pass through with it
  // masked. The last five are all shown as '*' and masked, so the packet no longer tells them
  // apart.
  const Case cases[] = {
      {' ', ' ', false}, {'-', '-', false}, {'*', '*', true}, {'+', '+', true},
      {'~', '~', false}, {'`', '`', false}, {'!', '*', true}, {'#', '*', true},
      {'$', '*', true},  {'%', '*', true},  {'^', '*', true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.status));
    TestMessage m;
    m.status = c.status;
    const std::string p = packet_of(m);
    EXPECT_EQ(p[0], c.shown);
    EXPECT_EQ(p.substr(96, 12), c.masked ? std::string("^^          ") : padded("SECRET", 12));
  }
  EXPECT_EQ(std::string(password_mask), "^^          ");
}

TEST(PacketHeader, NumberFieldsKeepTheirFirstCharacters) {
  struct Case {
    int32_t number;
    int32_t reference;
    const char* number_field;
    const char* reference_field;
  };
  // A number too long for its field loses its last digits, not its first: 12345678 in 7 characters
  // becomes 1234567. The reference field is one character wider, so 8765432 fits with a space
  // after it.
  const Case cases[] = {
      {123, 0, "123    ", "0       "},
      {12345678, 8765432, "1234567", "8765432 "},
      {1, 1234567, "1      ", "1234567 "},
  };
  for (const Case& c : cases) {
    TestMessage m;
    m.number = c.number;
    m.reference = c.reference;
    const std::string p = packet_of(m);
    EXPECT_EQ(p.substr(1, 7), c.number_field);
    EXPECT_EQ(p.substr(108, 8), c.reference_field);
  }
}

TEST(PacketHeader, OriginMarkOnlyForN) {
  TestMessage m;
  m.origin = 'E';
  // Five characters are taken so that the mark's own place is checked to be blank along with the
  // four after it.
  EXPECT_EQ(packet_of(m).substr(123, 5), "     ");
  m.origin = 'N';
  std::string p = packet_of(m);
  EXPECT_EQ(uint8_t(p[123]), 225);
  EXPECT_EQ(p.substr(124, 4), "    ");
}

TEST(PacketHeader, KilledMessageKeepsItsActiveByte) {
  TestMessage m;
  m.killed = true;
  // An active message has 225 here, so the killed state survives the conversion.
  EXPECT_EQ(uint8_t(packet_of(m)[122]), 226);
}

TEST(PacketHeader, RoundTripKeepsTheFieldsAndNormalisesTheRest) {
  const char statuses[] = {' ', '-', '*', '+', '~', '`', '!', '#', '$', '%', '^'};
  for (char status : statuses) {
    SCOPED_TRACE(std::string(1, status));
    TestMessage m;
    m.status = status;
    m.number = 4711;
    m.reference = 4700;
    m.text_blocks = 2;
    m.to = "SUE PARKER";
    m.from = "John Doe";
    m.subject = "Re: Zmodem speed";
    m.origin = 'E';
    const std::string original = header_block(m);
    const std::string back = base_of(packet_of(m));
    MessageHeader o, h;
    decode_record(reinterpret_cast<const uint8_t*>(original.data()), o);
    decode_record(reinterpret_cast<const uint8_t*>(back.data()), h);
    // These five went out as '*', so '*' is all that can come back.
    const bool further = std::string("!#$%^").find(status) != std::string::npos;
    EXPECT_EQ(h.status, further ? '*' : status);
    EXPECT_EQ(whole_number(h.number), 4711);
    EXPECT_EQ(whole_number(h.reference), 4700);
    EXPECT_EQ(h.block_count, 3);
    EXPECT_EQ(back.substr(10, 13), original.substr(10, 13));  // date and time
    EXPECT_EQ(back.substr(23, 25), original.substr(23, 25));  // to
    // The packet puts the from field directly after the to field, so these ten base bytes have no
    // place in it and return as spaces.
    EXPECT_EQ(back.substr(48, 10), std::string(10, ' '));
    EXPECT_EQ(back.substr(58, 50), original.substr(58, 50));  // from and subject
    const bool masked = further || status == '*' || status == '+';
    // A masked password is lost for good: the way back yields the mask text, not the original.
    EXPECT_EQ(back.substr(108, 12), masked ? std::string(password_mask) : original.substr(108, 12));
    EXPECT_EQ(h.active_flag, MESSAGE_ACTIVE);
    // The message started with 'E', so the origin is set afresh on the way back rather than
    // restored.
    EXPECT_EQ(h.origin_flag, 'N');
    EXPECT_EQ(back.substr(122, 6), std::string(6, ' '));
  }
}

TEST(PacketHeader, ReplyFieldsAreReadByTheirDigits) {
  struct Case {
    const char* number;  // 7 characters
    const char* blocks;  // 6 characters
    int32_t number_value;
    uint8_t block_count;
  };
  // Characters that are not digits are skipped rather than ending the number, so "1 2 3" reads as
  // 123, and a blank field reads as 0.
  const Case cases[] = {
      {"12a    ", "3     ", 12, 3},
      {"       ", "      ", 0, 0},
      {"1 2 3  ", "x4y   ", 123, 4},
      {"9999999", "257   ", 9999999, 1},  // the low 8 bits of the block count
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    std::string p(PACKET_HEADER_SIZE, ' ');
    // The replacement texts must be exactly as long as the fields, or everything behind them would
    // shift.
    p.replace(1, 7, c.number);
    p.replace(116, 6, c.blocks);
    p.replace(108, 8, "-5      ");
    EXPECT_EQ(
        decode_record<PacketHeader>(reinterpret_cast<const uint8_t*>(p.data())).number.value(),
        c.number_value);
    const std::string o = base_of(p);
    MessageHeader h;
    decode_record(reinterpret_cast<const uint8_t*>(o.data()), h);
    EXPECT_EQ(whole_number(h.number), c.number_value);
    EXPECT_EQ(h.block_count, c.block_count);
    EXPECT_EQ(whole_number(h.reference), 5);  // the minus sign is not a digit
  }
}

TEST(PacketHeader, ByteImageRoundTrip) {
  uint8_t bytes[PACKET_HEADER_SIZE];
  // The step 13 is odd, so values modulo 256 do not repeat within the header, and a swapped or
  // shifted field would show in the comparison.
  for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = uint8_t(i * 13 + 7);
  PacketHeader h;
  decode_record(bytes, h);
  uint8_t again[PACKET_HEADER_SIZE];
  encode_record(h, again);
  EXPECT_EQ(std::memcmp(bytes, again, sizeof bytes), 0);
  EXPECT_EQ(h.active, bytes[122]);
  EXPECT_EQ(h.blocks.text(), std::string(reinterpret_cast<char*>(bytes) + 116, 6));
}
