// quill.dat's UserSettings record and the 17-byte SelectionEntry: every field at
// its offset, little-endian, and bytes no writer of ours made.
#include "records/settings_records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(UserSettingsRecord, FieldsLieAtTheirOffsetsLittleEndian) {
  UserSettings r;
  r.name.set("JOHN DOE");
  r.transfers = 0x0102;
  r.packet_format = 0xA0;
  // The seven bytes get distinct values, 0xA1 to 0xA7, so a shifted or reordered one shows; the
  // last lands at offset 35.
  for (int i = 0; i < 7; ++i) r.reserved[i] = uint8_t(0xA1 + i);
  r.last_read[0] = {0x3456, 0x12};
  r.last_read[200] = {0x0B0C, 0x0A};
  r.choices[0] = {131, 0x0304};
  r.choices[200] = {6, 0xFFEE};
  r.expert_mode = 1;
  uint8_t b[USER_SETTINGS_SIZE];
  encode_record(r, b);

  // The stored count is the full width of 25, not the 8 letters of the name, because the text is
  // padded with blanks.
  EXPECT_EQ(b[0], 25);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b + 1), 25), "JOHN DOE                 ");
  EXPECT_EQ(b[26], 0x02);
  EXPECT_EQ(b[27], 0x01);
  EXPECT_EQ(b[28], 0xA0);
  EXPECT_EQ(b[35], 0xA7);
  // conference 0 pointer: low part 0x3456, then high part 0x12
  EXPECT_EQ(b[36], 0x56);
  EXPECT_EQ(b[37], 0x34);
  EXPECT_EQ(b[38], 0x12);
  // Index 200 is the last of 201 three-byte pointers: 36 + 600 = 636, and its high part at 638
  // ends just before the choices at 639.
  EXPECT_EQ(b[36 + 3 * 200], 0x0C);
  EXPECT_EQ(b[36 + 3 * 200 + 2], 0x0A);
  EXPECT_EQ(b[639], 131);
  EXPECT_EQ(b[640], 0x04);
  EXPECT_EQ(b[641], 0x03);
  // The last choice starts at 1239 and takes three bytes, which puts expert_mode at 1242.
  EXPECT_EQ(b[639 + 3 * 200], 6);
  EXPECT_EQ(b[639 + 3 * 200 + 1], 0xEE);
  EXPECT_EQ(b[1242], 1);

  UserSettings back = decode_record<UserSettings>(b);
  uint8_t again[USER_SETTINGS_SIZE];
  encode_record(back, again);
  EXPECT_EQ(std::memcmp(b, again, USER_SETTINGS_SIZE), 0);
}

TEST(UserSettingsRecord, AnyBytesSurviveDecodeAndEncode) {
  uint8_t b[USER_SETTINGS_SIZE];
  // Multiplying by 7 runs through all 256 byte values. Byte 0 becomes 3 and byte 1242 becomes 249,
  // so decoding must keep an odd name count or flag as it is, not normalise it.
  for (size_t i = 0; i < USER_SETTINGS_SIZE; ++i) b[i] = uint8_t(i * 7 + 3);
  uint8_t again[USER_SETTINGS_SIZE];
  encode_record(decode_record<UserSettings>(b), again);
  EXPECT_EQ(std::memcmp(b, again, USER_SETTINGS_SIZE), 0);
}

TEST(SelectionEntryRecord, SeventeenBytesWithCountedBaseName) {
  SelectionEntry e{'Y', 'F', 0x0102, 0x03040506, "SALES"};
  uint8_t b[SELECTION_ENTRY_SIZE];
  encode_record(e, b);
  const uint8_t expected[SELECTION_ENTRY_SIZE] = {'Y', 'F', 0x02, 0x01, 0x06, 0x05, 0x04, 0x03, 5,
                                                  'S', 'A', 'L',  'E',  'S',  0,    0,    0};
  EXPECT_EQ(std::memcmp(b, expected, SELECTION_ENTRY_SIZE), 0);
  SelectionEntry back = decode_record<SelectionEntry>(b);
  EXPECT_EQ(back.update, 'Y');
  EXPECT_EQ(back.method_letter, 'F');
  EXPECT_EQ(back.conference, 0x0102);
  EXPECT_EQ(back.count, 0x03040506u);
  EXPECT_EQ(back.base_name, "SALES");

  // A stored length above the capacity reads as 8 characters.
  uint8_t damaged[SELECTION_ENTRY_SIZE] = {'N', 'A', 0,   0,   0,   0,   0,   0,  200,
                                           'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
  // The name's bytes fill offsets 9 to 16, the end of the record, so using the count of 200
  // unclamped would read past the array.
  EXPECT_EQ(decode_record<SelectionEntry>(damaged).base_name, "ABCDEFGH");
}

TEST(UserSettingsRecord, ARecordIsTheCallersByItsCountedName) {
  UserSettings r;
  r.name.set("JOHN DOE");
  uint8_t b[USER_SETTINGS_SIZE];
  encode_record(r, b);
  const std::string john = "JOHN DOE                 ";
  EXPECT_TRUE(settings_record_is_for(b, john));
  // Only the last letter differs, so the text is compared as well as the count.
  EXPECT_FALSE(settings_record_is_for(b, "JOHN DOF                 "));
  b[0] = 24;  // not a name the door wrote
  EXPECT_FALSE(settings_record_is_for(b, john));
}

}  // namespace
