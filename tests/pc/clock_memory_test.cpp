// The clock (virtual time, QUILL_CLOCK, DOS date and time) and DOS memory blocks.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pc/clock.h"
#include "pc/dos.h"

namespace {

struct ClockText {
  const char* text;
  bool valid;
  int parts[6];
};

TEST(Clock, ParsesOnlyWellFormedStartInstants) {
  const ClockText cases[] = {
      {"2024-02-29T23:59:58", true, {2024, 2, 29, 23, 59, 58}},
      {"1999-12-31T00:00:00", true, {1999, 12, 31, 0, 0, 0}},
      {"2000-01-01T12:30:05", true, {2000, 1, 1, 12, 30, 5}},
      {"2023-02-29T00:00:00", false, {}},  // no leap year
      {"2024-13-01T00:00:00", false, {}},
      {"2024-01-01T24:00:00", false, {}},
      {"2024-01-01 10:00:00", false, {}},
      {"2024-01-01T10:00", false, {}},
      {"2024-01-01T10:00:00Z", false, {}},
      {"", false, {}},
  };
  for (const ClockText& c : cases) {
    int64_t ms = -1;
    EXPECT_EQ(pc_clock_parse(c.text, ms), c.valid) << c.text;
    if (c.valid) {
      const int* p = c.parts;
      EXPECT_EQ(ms, pc_clock_from_parts(p[0], p[1], p[2], p[3], p[4], p[5])) << c.text;
    }
  }
  EXPECT_EQ(pc_clock_from_parts(1970, 1, 1, 0, 0, 1), 1000);
  EXPECT_EQ(pc_clock_from_parts(2000, 3, 1, 0, 0, 0) - pc_clock_from_parts(2000, 2, 28, 0, 0, 0),
            2 * 86400000ll);
}

TEST(Clock, QuillClockStartsTheClockAndRunsOn) {
  setenv("QUILL_CLOCK", "2024-12-31T23:59:59", 1);
  pc_clock_use_real();
  EXPECT_FALSE(pc_clock_is_virtual());
  int64_t start = pc_clock_from_parts(2024, 12, 31, 23, 59, 59);
  int64_t now = pc_clock_now_ms();
  EXPECT_GE(now, start);
  EXPECT_LT(now, start + 1000);
  uint16_t year;
  uint8_t month, day, weekday, h, m, s, hs;
  dos_get_date(year, month, day, weekday);
  EXPECT_EQ(year, 2024);
  EXPECT_EQ(month, 12);
  EXPECT_EQ(day, 31);
  EXPECT_EQ(weekday, 2);  // a Tuesday
  pc_idle_wait(1100);     // real time passes: over midnight
  dos_get_date(year, month, day, weekday);
  dos_get_time(h, m, s, hs);
  EXPECT_EQ(year, 2025);
  EXPECT_EQ(month, 1);
  EXPECT_EQ(day, 1);
  EXPECT_EQ(weekday, 3);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(m, 0);
  EXPECT_LE(s, 1);

  setenv("QUILL_CLOCK", "garbage", 1);  // a bad value leaves the host's time
  pc_clock_use_real();
  dos_get_date(year, month, day, weekday);
  EXPECT_GE(year, 2024);
  unsetenv("QUILL_CLOCK");
}

TEST(Clock, VirtualTimeMovesOnlyWhenTold) {
  pc_clock_set_virtual(pc_clock_from_parts(2025, 6, 30, 23, 59, 59) + 990);
  EXPECT_TRUE(pc_clock_is_virtual());
  uint8_t h, m, s, hs;
  dos_get_time(h, m, s, hs);
  EXPECT_EQ(h, 23);
  EXPECT_EQ(s, 59);
  EXPECT_EQ(hs, 99);
  pc_clock_advance(10);
  uint16_t year;
  uint8_t month, day, weekday;
  dos_get_date(year, month, day, weekday);
  dos_get_time(h, m, s, hs);
  EXPECT_EQ(month, 7);
  EXPECT_EQ(day, 1);
  EXPECT_EQ(h + m + s + hs, 0);
  // An idle wait passes at once and moves virtual time by its length.
  int64_t before = pc_clock_now_ms();
  auto real_start = std::chrono::steady_clock::now();
  for (int i = 0; i < 1000; ++i) pc_idle_wait(32500);
  auto real_spent = std::chrono::steady_clock::now() - real_start;
  EXPECT_EQ(pc_clock_now_ms() - before, 32500ll * 1000);
  EXPECT_LT(real_spent, std::chrono::seconds(2));
  pc_clock_use_real();
  EXPECT_FALSE(pc_clock_is_virtual());
}

TEST(Memory, ParagraphsAndLargestBlock) {
  uint16_t seg, largest;
  // Probe the arena: an impossible request tells the largest block.
  ASSERT_EQ(dos_allocate(0xFFFF, seg, largest), DOS_NOT_ENOUGH_MEMORY);
  const uint16_t total = largest;
  EXPECT_GT(total, 20000);  // hundreds of kilobytes, as below 640 KiB
  EXPECT_LT(total, 40960);

  uint16_t a, b, c;
  ASSERT_EQ(dos_allocate(1280, a, largest), DOS_OK);  // 20480 bytes
  ASSERT_EQ(dos_allocate(3840, b, largest), DOS_OK);  // 61440 bytes
  EXPECT_EQ(b, a + 1280 + 1);                         // one header paragraph between blocks
  EXPECT_EQ(largest, total - 1280 - 1 - 3840 - 1);
  uint8_t* pa = dos_memory(a);
  uint8_t* pb = dos_memory(b);
  ASSERT_NE(pa, nullptr);
  ASSERT_NE(pb, nullptr);
  std::memset(pa, 0xAA, 20480);
  std::memset(pb, 0xBB, 61440);
  EXPECT_EQ(pa[20479], 0xAA);
  EXPECT_EQ(dos_memory(a + 1), nullptr);  // not the start of a block

  // Asking for more than is left fails and tells what is left.
  ASSERT_EQ(dos_allocate(largest + 1, c, largest), DOS_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(largest, total - 1280 - 1 - 3840 - 1);
  ASSERT_EQ(dos_allocate(largest, c, largest), DOS_OK);  // exactly all of it
  EXPECT_EQ(largest, 0);
  EXPECT_EQ(dos_allocate(1, seg, largest), DOS_NOT_ENOUGH_MEMORY);

  // Freeing joins neighbouring free blocks again.
  ASSERT_EQ(dos_free(a), DOS_OK);
  EXPECT_EQ(dos_free(a), DOS_INVALID_BLOCK);
  EXPECT_EQ(dos_memory(a), nullptr);
  ASSERT_EQ(dos_free(b), DOS_OK);
  ASSERT_EQ(dos_allocate(0xFFFF, seg, largest), DOS_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(largest, 1280 + 1 + 3840);
  ASSERT_EQ(dos_free(c), DOS_OK);
  ASSERT_EQ(dos_allocate(0xFFFF, seg, largest), DOS_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(largest, total);
  EXPECT_EQ(dos_free(1234), DOS_INVALID_BLOCK);
}

TEST(Memory, FirstFitReusesAFreedHole) {
  uint16_t a, b, c, largest;
  ASSERT_EQ(dos_allocate(100, a, largest), DOS_OK);
  ASSERT_EQ(dos_allocate(100, b, largest), DOS_OK);
  ASSERT_EQ(dos_free(a), DOS_OK);
  ASSERT_EQ(dos_allocate(50, c, largest), DOS_OK);
  EXPECT_EQ(c, a);
  dos_free(b);
  dos_free(c);
}

}  // namespace
