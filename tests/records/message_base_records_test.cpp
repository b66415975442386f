// The message base records: every field at its offset, little-endian, and a decode
// followed by an encode gives back every byte.
#include "records/message_base_records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

// Checks that message base records survive the trip from bytes to struct and back, and that known
// values land on exact bytes. The round trip catches a field that is dropped or altered, but not
// one that decode and encode both misplace in the same way. The other two tests cover that by
// starting from known values and looking at fixed offsets. The fixed seed makes a failing round
// repeat.
TEST(MessageBaseRecords, RecordsRoundTripEveryByte) {
  std::mt19937 random(7);
  for (int round = 0; round < 50; ++round) {
    uint8_t in[MESSAGE_BLOCK_SIZE];
    for (auto& b : in) b = uint8_t(random());
    uint8_t out[MESSAGE_BLOCK_SIZE];

    BaseHeader base;
    decode_record(in, base);
    std::memset(out, 0x5A, sizeof out);
    encode_record(base, out);
    EXPECT_EQ(0, std::memcmp(in, out, sizeof in)) << "base header, round " << round;

    MessageHeader header;
    decode_record(in, header);
    // Without this refill out would still hold the base header's bytes, which equal in, and a byte
    // this encoder skips would pass unnoticed.
    std::memset(out, 0x5A, sizeof out);
    encode_record(header, out);
    EXPECT_EQ(0, std::memcmp(in, out, sizeof in)) << "message header, round " << round;

    MessageIndex index;
    decode_record(in, index);
    std::memset(out, 0x5A, sizeof out);
    encode_record(index, out);
    // The index record is compared over its own length alone, since out keeps its 0x5A filler
    // after it.
    EXPECT_EQ(0, std::memcmp(in, out, MESSAGE_INDEX_RECORD_SIZE)) << "index, round " << round;
  }
}

TEST(MessageBaseRecords, MessageHeaderFieldsSitAtTheirOffsets) {
  MessageHeader h{};
  h.status = '*';
  h.number = real_to_mbf(300);
  h.reference = real_to_mbf(1);
  h.block_count = 4;
  h.date.set("06-14-91");
  h.time.set("21:05");
  h.to.set("JOHN DOE");
  h.from.set("MARY SMITH");
  h.subject.set("Offline readers");
  h.password.set("");
  h.active_flag = MESSAGE_ACTIVE;
  h.origin_flag = 'N';
  uint8_t b[MESSAGE_BLOCK_SIZE];
  encode_record(h, b);

  EXPECT_EQ('*', b[0]);
  // The last byte is the exponent plus 128 and the top mantissa bit is implied, so 0x16 stands for
  // 0x96, or 150, and 150 / 256 * 2^9 = 300.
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
  EXPECT_EQ("JOHN DOE                 ", std::string(reinterpret_cast<char*>(b + 23), 25));
  EXPECT_EQ("MARY SMITH               ", std::string(reinterpret_cast<char*>(b + 58), 25));
  EXPECT_EQ("Offline readers          ", std::string(reinterpret_cast<char*>(b + 83), 25));
  // An empty text still fills its field with spaces, not zero bytes.
  EXPECT_EQ(std::string(12, ' '), std::string(reinterpret_cast<char*>(b + 108), 12));
  EXPECT_EQ(225, b[120]);
  EXPECT_EQ('N', b[121]);
}

TEST(MessageBaseRecords, BaseHeaderAndIndexValues) {
  uint8_t b[MESSAGE_BLOCK_SIZE];
  encode_record(make_base_header(1000, 10, 65536), b);
  const uint8_t thousand[] = {0x00, 0x00, 0x7A, 0x8A};
  const uint8_t ten[] = {0x00, 0x00, 0x20, 0x84};
  const uint8_t big[] = {0x00, 0x00, 0x00, 0x91};
  EXPECT_EQ(0, std::memcmp(b + 0, thousand, 4));
  EXPECT_EQ(0, std::memcmp(b + 4, ten, 4));
  EXPECT_EQ(0, std::memcmp(b + 8, big, 4));
  EXPECT_EQ("      ", std::string(reinterpret_cast<char*>(b + 16), 6));

  uint8_t r[MESSAGE_INDEX_RECORD_SIZE];
  // A header at block 99 is recorded as the position after it, 100.
  encode_record(make_message_index(99), r);
  const uint8_t hundred[] = {0x00, 0x00, 0x48, 0x87};
  EXPECT_EQ(0, std::memcmp(r, hundred, 4));
  encode_record(missing_message_index(), r);
  // The sign sits where the implied mantissa bit would be: 1 ends in 0x00, 0x81 and -1 in 0x80,
  // 0x81.
  const uint8_t minus_one[] = {0x00, 0x00, 0x80, 0x81};
  EXPECT_EQ(0, std::memcmp(r, minus_one, 4));
  EXPECT_EQ("C:\\PCB\\MAIN\\MSGS.NDX", message_index_file_name("C:\\PCB\\MAIN\\MSGS"));
}

}  // namespace
