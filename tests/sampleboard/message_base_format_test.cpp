// The message base records: every field at its offset, little-endian, and a decode
// followed by an encode gives back every byte.
#include "board/message_base_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

TEST(MessageBaseFormat, RecordsRoundTripEveryByte) {
  // The fixed seed gives the same bytes on every run, so a failing round can be repeated.
  std::mt19937 random(7);
  for (int round = 0; round < 50; ++round) {
    uint8_t in[MESSAGE_BLOCK_SIZE];
    // Random bytes include values no real record would hold, so decoding and encoding may not tidy
    // up or reject anything.
    for (auto& b : in) b = uint8_t(random());
    uint8_t out[MESSAGE_BLOCK_SIZE];

    BaseHeader base;
    decode_base_header(in, base);
    // The fill makes a byte the encoder skips show as 5Ah, where otherwise it could still hold a
    // matching value.
    std::memset(out, 0x5A, sizeof out);
    encode_base_header(base, out);
    EXPECT_EQ(0, std::memcmp(in, out, sizeof in)) << "base header, round " << round;

    MessageHeader header;
    decode_message_header(in, header);
    std::memset(out, 0x5A, sizeof out);
    encode_message_header(header, out);
    EXPECT_EQ(0, std::memcmp(in, out, sizeof in)) << "message header, round " << round;

    MessageIndex index;
    decode_message_index(in, index);
    std::memset(out, 0x5A, sizeof out);
    encode_message_index(index, out);
    // An index record is shorter than a block, so only its own bytes are compared.
    EXPECT_EQ(0, std::memcmp(in, out, MESSAGE_INDEX_RECORD_SIZE)) << "index, round " << round;
  }
}

TEST(MessageBaseFormat, MessageHeaderFieldsSitAtTheirOffsets) {
  MessageHeader h{};
  h.status = '*';
  h.number = real_to_mbf(300);
  h.reference = real_to_mbf(1);
  h.block_count = 4;
  set_header_text(h.date, 8, "06-14-91");
  set_header_text(h.time, 5, "21:05");
  set_header_text(h.to, 25, "JOHN DOE");
  set_header_text(h.from, 25, "MARY SMITH");
  set_header_text(h.subject, 25, "Offline readers");
  set_header_text(h.password, 12, "");
  h.active_flag = MESSAGE_ACTIVE;
  h.origin_flag = 'N';
  uint8_t b[MESSAGE_BLOCK_SIZE];
  encode_message_header(h, b);

  EXPECT_EQ('*', b[0]);
  // Microsoft binary singles keep the exponent in the last byte, 81h standing for 2^0. 300 is
  // 1.171875 * 2^8, so the exponent is 89h, and the fraction 0.171875 * 128 = 22 gives 16h; the
  // leading 1 is not stored.
  const uint8_t three_hundred[] = {0x00, 0x00, 0x16, 0x89};
  const uint8_t one[] = {0x00, 0x00, 0x00, 0x81};
  EXPECT_EQ(0, std::memcmp(b + 1, three_hundred, 4));
  EXPECT_EQ(0, std::memcmp(b + 5, one, 4));
  EXPECT_EQ(4, b[9]);
  EXPECT_EQ("06-14-91", std::string(reinterpret_cast<char*>(b + 10), 8));
  // The separators is_message_header looks for: bytes 12, 15 and 20.
  EXPECT_EQ('-', b[12]);
  EXPECT_EQ('-', b[15]);
  EXPECT_EQ(':', b[20]);
  // Text fields are filled up with blanks and carry no zero byte.
  EXPECT_EQ("JOHN DOE                 ", std::string(reinterpret_cast<char*>(b + 23), 25));
  EXPECT_EQ("MARY SMITH               ", std::string(reinterpret_cast<char*>(b + 58), 25));
  EXPECT_EQ("Offline readers          ", std::string(reinterpret_cast<char*>(b + 83), 25));
  EXPECT_EQ(std::string(12, ' '), std::string(reinterpret_cast<char*>(b + 108), 12));
  EXPECT_EQ(225, b[120]);
  EXPECT_EQ('N', b[121]);
}

TEST(MessageBaseFormat, BaseHeaderAndIndexValues) {
  uint8_t b[MESSAGE_BLOCK_SIZE];
  encode_base_header(make_base_header(1000, 10, 65536), b);
  // 1000 is 1.953125 * 2^9, giving 8Ah and 0.953125 * 128 = 122 = 7Ah. 65536 is exactly 2^16, so
  // only its exponent byte, 91h, is not zero.
  const uint8_t thousand[] = {0x00, 0x00, 0x7A, 0x8A};
  const uint8_t ten[] = {0x00, 0x00, 0x20, 0x84};
  const uint8_t big[] = {0x00, 0x00, 0x00, 0x91};
  EXPECT_EQ(0, std::memcmp(b + 0, thousand, 4));
  EXPECT_EQ(0, std::memcmp(b + 4, ten, 4));
  EXPECT_EQ(0, std::memcmp(b + 8, big, 4));
  EXPECT_EQ("      ", std::string(reinterpret_cast<char*>(b + 16), 6));

  uint8_t r[MESSAGE_INDEX_RECORD_SIZE];
  // A header at block 99 is recorded as the position after it, 100.
  encode_message_index(make_message_index(99), r);
  const uint8_t hundred[] = {0x00, 0x00, 0x48, 0x87};
  EXPECT_EQ(0, std::memcmp(r, hundred, 4));
  // Positions are block number plus one and so start at 1, which leaves -1 free to mark a missing
  // message.
  encode_message_index(missing_message_index(), r);
  // The sign is the top bit of the third byte, so -1 differs from 1 only by the 80h there.
  const uint8_t minus_one[] = {0x00, 0x00, 0x80, 0x81};
  EXPECT_EQ(0, std::memcmp(r, minus_one, 4));
  EXPECT_EQ("C:\\PCB\\MAIN\\MSGS.NDX", message_index_file_name("C:\\PCB\\MAIN\\MSGS"));
}

}  // namespace
