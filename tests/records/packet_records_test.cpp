// The packet header as an offline reader writes it, read field by field.
#include "records/packet_records.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PacketRecords, AReplyHeaderImageReadsFieldByField) {
  std::string b;
  b += '*';
  b += "0      ";                    // number: the reader leaves it to the door
  b += "12-24-26";                   // date
  b += "21:05";                      // time
  b += "SYSOP                    ";  // to
  b += "JOHN DOE                 ";  // from
  b += "Re: Offline readers      ";  // subject
  b += "SECRET      ";               // password
  b += "1234    ";                   // reference
  b += "3     ";                     // blocks
  b += char(PACKET_ACTIVE);
  b += ' ';
  b += "    ";
  ASSERT_EQ(b.size(), PACKET_HEADER_SIZE);
  const PacketHeader h = decode_record<PacketHeader>(reinterpret_cast<const uint8_t*>(b.data()));

  EXPECT_EQ(h.status, '*');
  EXPECT_EQ(h.number.value(), 0);
  EXPECT_EQ(h.date.text(), "12-24-26");
  EXPECT_EQ(h.time.text(), "21:05");
  EXPECT_EQ(h.to.trimmed(), "SYSOP");
  EXPECT_EQ(h.from.trimmed(), "JOHN DOE");
  EXPECT_EQ(h.subject.trimmed(), "Re: Offline readers");
  EXPECT_EQ(h.password.trimmed(), "SECRET");
  EXPECT_EQ(h.reference.value(), 1234);
  EXPECT_EQ(h.blocks.value(), 3);
  EXPECT_EQ(h.active, PACKET_ACTIVE);
  EXPECT_EQ(h.origin_mark, ' ');

  uint8_t out[PACKET_HEADER_SIZE];
  encode_record(h, out);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), sizeof out), b);
}

}  // namespace
