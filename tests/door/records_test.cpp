// The caller settings' small rules: last-read pointers, the selection list,
// word_number and the base file names.
#include <gtest/gtest.h>

#include "board/run_state.h"
#include "board/user_settings.h"

// Checks small helpers on plain values, with no directory, file or door state behind them, so each
// test stands by itself. Numbers beyond their range stop at the limit and do not wrap, and base
// file names come out exactly eight characters wide.
TEST(LastReadPointer, ValuesAreKeptInTwentyFourBits) {
  // The value is high * 65536 + low, so 65536 is stored as low 0 and high 1. Anything above
  // 0xFFFFFF stays at that maximum, and a negative value becomes 0.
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

TEST(SelectionList, KeepsOrderAndPopsFromTheFront) {
  SelectionList list;
  EXPECT_TRUE(selection_empty(list));
  for (uint16_t c : {7, 2, 45}) selection_append(list, SelectionEntry{'N', 'A', c, 0, ""});
  EXPECT_EQ(selection_pop(list).conference, 7);
  // Appending after a pop must still queue behind 2 and 45.
  selection_append(list, SelectionEntry{'N', 'A', 9, 0, ""});
  EXPECT_EQ(selection_pop(list).conference, 2);
  EXPECT_EQ(selection_pop(list).conference, 45);
  EXPECT_EQ(selection_pop(list).conference, 9);
  EXPECT_TRUE(selection_empty(list));
  selection_append(list, SelectionEntry{});
  selection_clear(list);
  EXPECT_TRUE(selection_empty(list));
}

// Digits are joined across the characters between them, so C1X2 reads as 12, and a word without
// digits gives 0.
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

// The cut ignores the dot, so sales.msg loses its last letter. A path that ends in a backslash has
// an empty last part and gives eight blanks.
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
  // Starting from a std::string makes each + append a character; plain char values would be added
  // as numbers.
  EXPECT_EQ(std::string(1, method_letter(1)) + method_letter(2) + method_letter(3) +
                method_letter(4) + method_letter(5) + method_letter(6),
            "YAFLKM");
  // Codes on either side of 1 to 6 give a NUL character.
  EXPECT_EQ(method_letter(0), '\0');
  EXPECT_EQ(method_letter(7), '\0');
}
