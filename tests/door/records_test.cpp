// The door core's record layouts and small rules: the 1243-byte UserSettings
// record, the 17-byte SelectionEntry, the selection list, word_number and the
// base file names.
#include <gtest/gtest.h>

#include <cstring>

#include "board/run_state.h"
#include "board/user_settings.h"

TEST(UserSettingsRecord, FieldsLieAtTheirOffsetsLittleEndian) {
  UserSettings r;
  std::memcpy(r.name, "JOHN DOE                 ", 25);
  r.transfers = 0x0102;
  for (int i = 0; i < 8; ++i) r.reserved[i] = uint8_t(0xA0 + i);
  set_pointer_value(r.last_read[0], 0x123456);
  set_pointer_value(r.last_read[200], 0x0A0B0C);
  r.choices[0] = {131, 0x0304};
  r.choices[200] = {6, 0xFFEE};
  r.expert_mode = 1;
  uint8_t b[USER_SETTINGS_SIZE];
  encode_user_settings(r, b);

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
  EXPECT_EQ(b[36 + 3 * 200], 0x0C);
  EXPECT_EQ(b[36 + 3 * 200 + 2], 0x0A);
  EXPECT_EQ(b[639], 131);
  EXPECT_EQ(b[640], 0x04);
  EXPECT_EQ(b[641], 0x03);
  EXPECT_EQ(b[639 + 3 * 200], 6);
  EXPECT_EQ(b[639 + 3 * 200 + 1], 0xEE);
  EXPECT_EQ(b[1242], 1);

  UserSettings back = decode_user_settings(b);
  uint8_t again[USER_SETTINGS_SIZE];
  encode_user_settings(back, again);
  EXPECT_EQ(std::memcmp(b, again, USER_SETTINGS_SIZE), 0);
}

TEST(UserSettingsRecord, AnyBytesSurviveDecodeAndEncode) {
  uint8_t b[USER_SETTINGS_SIZE];
  for (size_t i = 0; i < USER_SETTINGS_SIZE; ++i) b[i] = uint8_t(i * 7 + 3);
  uint8_t again[USER_SETTINGS_SIZE];
  encode_user_settings(decode_user_settings(b), again);
  EXPECT_EQ(std::memcmp(b, again, USER_SETTINGS_SIZE), 0);
}

TEST(LastReadPointer, ValuesAreKeptInTwentyFourBits) {
  struct Case {
    int64_t value;
    uint16_t low;
    uint8_t high;
  } cases[] = {
      {0, 0, 0},
      {123, 123, 0},
      {65535, 65535, 0},
      {65536, 0, 1},
      {0xFFFFFF, 0xFFFF, 0xFF},
      {0x1000000, 0xFFFF, 0xFF},
      {-5, 0, 0},
  };
  for (const Case& c : cases) {
    LastReadPointer p;
    set_pointer_value(p, c.value);
    EXPECT_EQ(p.low, c.low) << c.value;
    EXPECT_EQ(p.high, c.high) << c.value;
  }
}

TEST(SelectionEntryRecord, SeventeenBytesWithCountedBaseName) {
  SelectionEntry e{'Y', 'F', 0x0102, 0x03040506, "SALES"};
  uint8_t b[SELECTION_ENTRY_SIZE];
  encode_selection_entry(e, b);
  const uint8_t expected[SELECTION_ENTRY_SIZE] = {'Y', 'F', 0x02, 0x01, 0x06, 0x05, 0x04, 0x03, 5,
                                                  'S', 'A', 'L',  'E',  'S',  0,    0,    0};
  EXPECT_EQ(std::memcmp(b, expected, SELECTION_ENTRY_SIZE), 0);
  SelectionEntry back = decode_selection_entry(b);
  EXPECT_EQ(back.update, 'Y');
  EXPECT_EQ(back.method_letter, 'F');
  EXPECT_EQ(back.conference, 0x0102);
  EXPECT_EQ(back.count, 0x03040506u);
  EXPECT_EQ(back.base_name, "SALES");

  // A stored length above the capacity reads as 8 characters.
  uint8_t damaged[SELECTION_ENTRY_SIZE] = {'N', 'A', 0,   0,   0,   0,   0,   0,  200,
                                           'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
  EXPECT_EQ(decode_selection_entry(damaged).base_name, "ABCDEFGH");
}

TEST(SelectionList, KeepsOrderAndPopsFromTheFront) {
  SelectionList list;
  EXPECT_TRUE(selection_empty(list));
  for (uint16_t c : {7, 2, 45}) selection_append(list, SelectionEntry{'N', 'A', c, 0, ""});
  EXPECT_EQ(selection_pop(list).conference, 7);
  selection_append(list, SelectionEntry{'N', 'A', 9, 0, ""});
  EXPECT_EQ(selection_pop(list).conference, 2);
  EXPECT_EQ(selection_pop(list).conference, 45);
  EXPECT_EQ(selection_pop(list).conference, 9);
  EXPECT_TRUE(selection_empty(list));
  selection_append(list, SelectionEntry{});
  selection_clear(list);
  EXPECT_TRUE(selection_empty(list));
}

TEST(WordNumber, DigitsInOrderOthersSkipped) {
  struct Case {
    const char* word;
    uint16_t value;
  } cases[] = {
      {"", 0},
      {"D", 0},
      {"12", 12},
      {"C1X2", 12},
      {"#45;", 45},
      {"007", 7},
      {"65535", 65535},
      {"65536", 65535},                     // beyond 16 bits: limited, never wrapped to 0
      {"100005", 65535},                    // would wrap to 34469
      {"0000000000000000000000000123", 0},  // only the first 25 digits count
      {"0000000000000000000000012", 12},
  };
  for (const Case& c : cases) EXPECT_EQ(word_number(c.word), c.value) << c.word;
}

TEST(MessageBaseFileName, LastPartUpperCasedPaddedAndCutToEight) {
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {
      {"C:\\PCB\\MAIN\\MSGS", "MSGS    "},
      {"c:\\pcb\\sales.msg", "SALES.MS"},
      {"MSGS", "MSGS    "},
      {"C:\\PCB\\", "        "},
      {"", "        "},
  };
  for (const Case& c : cases) EXPECT_EQ(message_base_file_name(c.path), c.name) << c.path;
}

TEST(ExtractionMethod, LettersOfTheCodes) {
  EXPECT_EQ(std::string(1, method_letter(1)) + method_letter(2) + method_letter(3) +
                method_letter(4) + method_letter(5) + method_letter(6),
            "YAFLKM");
  EXPECT_EQ(method_letter(0), '\0');
  EXPECT_EQ(method_letter(7), '\0');
}
