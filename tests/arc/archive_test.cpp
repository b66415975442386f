// Archive images: the member header layout, the member list with its refusals
// (short headers, wrong markers, truncated data, names without their NUL), and
// the rule for member names that may be written into a directory.
#include <gtest/gtest.h>

#include "arc/arc_archive.h"
#include "arc/arc_codec.h"
#include "arc_support.h"

namespace {

// Builds small archives in memory and checks what the archive layer makes of them. A header goes
// out through arc_header_write and comes back through arc_header_read. Whole images go through
// arc_parse, which lists the members or gives a refusal with its offset; arc_check_member then
// decodes a listed member and compares it with its header. Parsing has to come before checking,
// because a member's data is found through the offset that arc_parse stored. The damaged images
// are edited copies of a good one.
ArcHeader header(uint8_t method, const char* name, uint32_t compressed, uint32_t original,
                 uint16_t crc) {
  ArcHeader h;
  h.method = method;
  std::strncpy(h.name, name, 12);
  h.compressed_size = compressed;
  h.original_size = original;
  h.date = 0x1A42;  // 1993-02-02
  h.time = 0x6000;  // 12:00:00
  h.crc = crc;
  return h;
}

// An image with one stored member of the given bytes.
Bytes stored_image(const char* name, const Bytes& data) {
  Bytes image;
  arc_append_member(
      image,
      header(ARC_STORED, name, static_cast<uint32_t>(data.size()),
             static_cast<uint32_t>(data.size()), arc_crc_update(0, data.data(), data.size())),
      data.data(), data.size());
  arc_append_end(image);
  return image;
}

TEST(ArcHeaderLayout, WritesEveryFieldLittleEndianAtItsOffset) {
  ArcHeader h = header(ARC_CRUNCHED, "CODE.LST", 0x01020304, 0x0A0B0C0D, 0xBEEF);
  uint8_t b[ARC_HEADER_SIZE];
  ASSERT_EQ(arc_header_write(h, b), ARC_HEADER_SIZE);
  // In order: mark, method, 13 name bytes filled up with NULs, compressed size, date, time, CRC
  // and original size, 29 bytes in all. The bytes within each number differ, so a swapped byte
  // order shows.
  const Bytes expected = {0x1A, 8,    'C',  'O',  'D',  'E',  '.',  'L',  'S',  'T',
                          0,    0,    0,    0,    0,    0x04, 0x03, 0x02, 0x01, 0x42,
                          0x1A, 0x00, 0x60, 0xEF, 0xBE, 0x0D, 0x0C, 0x0B, 0x0A};
  EXPECT_EQ(Bytes(b, b + ARC_HEADER_SIZE), expected);
  ArcHeader back;
  size_t size = 0;
  ASSERT_EQ(arc_header_read(b, sizeof b, back, size), ARC_OK);
  EXPECT_EQ(size, ARC_HEADER_SIZE);
  EXPECT_STREQ(back.name, "CODE.LST");
  EXPECT_EQ(back.compressed_size, 0x01020304u);
  EXPECT_EQ(back.original_size, 0x0A0B0C0Du);
  EXPECT_EQ(back.date, 0x1A42);
  EXPECT_EQ(back.time, 0x6000);
  EXPECT_EQ(back.crc, 0xBEEF);
}

TEST(ArcHeaderLayout, OldStoredHeaderHasNoOriginalSize) {
  Bytes data = bytes_of("hello");
  Bytes image;
  arc_append_member(image,
                    header(ARC_STORED_OLD, "OLD.TXT", 5, 5, arc_crc_update(0, data.data(), 5)),
                    data.data(), data.size());
  arc_append_end(image);
  // This header form lacks the original size field, so the parser has to take that size from the
  // compressed one, which is equal for stored data.
  ASSERT_EQ(image.size(), ARC_OLD_HEADER_SIZE + 5 + ARC_END_SIZE);
  std::vector<ArcMember> members;
  size_t bad = 0;
  ASSERT_EQ(arc_parse(image.data(), image.size(), members, bad), ARC_OK);
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0].header.original_size, 5u);
  EXPECT_EQ(members[0].data_offset, ARC_OLD_HEADER_SIZE);
  Bytes out;
  EXPECT_EQ(arc_check_member(image.data(), members[0], out), ARC_OK);
  EXPECT_EQ(out, data);
}

TEST(ArcParse, ReadsMembersAndIgnoresPaddingAfterTheEndMark) {
  Bytes image;
  Bytes one = text_bytes(3000, 1), two = random_bytes(100, 2);
  arc_add_file(image, "C.1", 0, 0, one.data(), one.size());
  arc_add_file(image, "C.2", 0, 0, two.data(), two.size());
  arc_append_end(image);
  // The filler byte equals the member mark, so a parser that read on past the end mark would take
  // it for another header.
  image.insert(image.end(), 100, 0x1A);  // a transfer protocol's filler
  std::vector<ArcMember> members;
  size_t bad = 0;
  ASSERT_EQ(arc_parse(image.data(), image.size(), members, bad), ARC_OK);
  ASSERT_EQ(members.size(), 2u);
  Bytes out;
  ASSERT_EQ(arc_check_member(image.data(), members[0], out), ARC_OK);
  EXPECT_EQ(out, one);
  ASSERT_EQ(arc_check_member(image.data(), members[1], out), ARC_OK);
  EXPECT_EQ(out, two);
}

TEST(ArcParse, RefusesDamagedImagesWithTheirReason) {
  Bytes good = stored_image("C.1", bytes_of("some reply text"));
  auto cut = [&](size_t n) { return Bytes(good.begin(), good.begin() + static_cast<long>(n)); };
  Bytes wrong_mark = good;
  wrong_mark[0] = 0x1B;
  Bytes full_name = good;
  // The name starts at offset 2, after mark and method; filling all 13 bytes leaves no NUL in it.
  std::memset(full_name.data() + 2, 'N', 13);
  Bytes no_end = cut(good.size() - ARC_END_SIZE);
  struct Case {
    const char* what;
    Bytes image;
    ArcError error;
    // Where the failing header begins, not where the bytes run out: data cut short inside the
    // first member still gives 0.
    size_t offset;
  };
  const Case cases[] = {
      {"empty file", {}, ARC_ERR_SHORT_HEADER, 0},
      {"marker only", {0x1A}, ARC_ERR_SHORT_HEADER, 0},
      {"header cut short", cut(20), ARC_ERR_SHORT_HEADER, 0},
      {"no marker", wrong_mark, ARC_ERR_BAD_MARK, 0},
      {"data cut short", cut(ARC_HEADER_SIZE + 4), ARC_ERR_TRUNCATED, 0},
      {"no end mark", no_end, ARC_ERR_SHORT_HEADER, no_end.size()},
      {"name of 13 characters", full_name, ARC_ERR_BAD_NAME, 0},
  };
  for (const Case& c : cases) {
    std::vector<ArcMember> members;
    // No case expects 99, so an offset that arc_parse left unset on a refusal is noticed.
    size_t bad = 99;
    EXPECT_EQ(arc_parse(c.image.data(), c.image.size(), members, bad), c.error) << c.what;
    EXPECT_EQ(bad, c.offset) << c.what;
  }
}

TEST(ArcParse, ChecksEachMemberAgainstItsHeader) {
  Bytes data = bytes_of("some reply text");
  Bytes image = stored_image("C.1", data);
  std::vector<ArcMember> members;
  size_t bad = 0;
  ASSERT_EQ(arc_parse(image.data(), image.size(), members, bad), ARC_OK);
  Bytes out;
  // One flipped bit is enough for a mismatch. Flipping it again restores the CRC, so the second
  // check can fail on the method alone.
  members[0].header.crc ^= 1;
  EXPECT_EQ(arc_check_member(image.data(), members[0], out), ARC_ERR_BAD_CRC);
  members[0].header.crc ^= 1;
  members[0].header.method = 7;
  EXPECT_EQ(arc_check_member(image.data(), members[0], out), ARC_ERR_UNKNOWN_METHOD);
}

TEST(ArcNames, OnlyPlainFileNamesMayBeWritten) {
  struct Case {
    const char* name;
    bool ok;
  };
  // Twelve characters pass and thirteen do not, as the header field needs room for a NUL. Two dots
  // in a row are refused even inside a name, and so are both slashes, the colon and control
  // characters including 7Fh.
  const Case cases[] = {
      {"C.1", true},          {"CODE.REP", true},
      {"12345678.123", true}, {"code.kil", true},
      {"README", true},       {"", false},
      {".", false},           {"..", false},
      {"../ETC", false},      {"..\\AUTOEXEC", false},
      {"A..B", false},        {"SUB/FILE", false},
      {"SUB\\FILE", false},   {"C:FILE", false},
      {"\x1b[2J", false},     {"TAB\tNAME", false},
      {"DEL\x7f", false},     {"1234567890123", false},
  };
  for (const Case& c : cases) EXPECT_EQ(arc_member_name_ok(c.name), c.ok) << c.name;
}

}  // namespace
