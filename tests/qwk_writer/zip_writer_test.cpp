// The streaming ZIP writer: archives of members of every size around its piece
// size, written in uneven pieces, are tested and unpacked by Debian's unzip and
// hold the bytes written; an output that fails stops the archive with the failure.
#include "qwk/zip_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "support/pty_session.h"
#include "support/temp_dir.h"

namespace {

// The archive in memory; fail_after: appends allowed before the output says no.
struct MemoryOutput {
  std::string bytes;
  int fail_after = -1;
};
bool memory_append(void* context, const uint8_t* bytes, size_t size) {
  MemoryOutput& m = *static_cast<MemoryOutput*>(context);
  if (m.fail_after == 0) return false;
  if (m.fail_after > 0) --m.fail_after;
  m.bytes.append(reinterpret_cast<const char*>(bytes), size);
  return true;
}
bool memory_patch(void* context, uint64_t offset, const uint8_t* bytes, size_t size) {
  MemoryOutput& m = *static_cast<MemoryOutput*>(context);
  if (offset + size > m.bytes.size()) return false;
  m.bytes.replace(size_t(offset), size, reinterpret_cast<const char*>(bytes), size);
  return true;
}
ZipOutput output_of(MemoryOutput& m) {
  ZipOutput o;
  o.append = memory_append;
  o.patch = memory_patch;
  o.context = &m;
  return o;
}

// Text that packs about as mail does, with stretches of noise that do not.
std::string content(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s;
  s.reserve(size);
  while (s.size() < size) {
    if (rng() % 8 == 0) {
      for (int i = 0; i < 300 && s.size() < size; ++i) s += char(rng());
    } else {
      s += "the quick brown fox " + std::to_string(rng() % 1000) + " jumps\xE3";
    }
  }
  s.resize(size);
  return s;
}

class ZipWriterTest : public HostDirTest {
 public:
  ZipWriterTest() : HostDirTest("zip-writer") {}
};

TEST_F(ZipWriterTest, MembersOfEverySizeUnpackWithUnzip) {
  const size_t piece = ZIP_DEFLATE_PIECE;
  const size_t sizes[] = {0, 1, 5000, piece - 1, piece, piece + 1, 3 * piece + 12345};
  MemoryOutput m;
  ZipWriter zip;
  zip_begin(zip, output_of(m), uint16_t((13 << 9) | (6 << 5) | 14),
            uint16_t((10 << 11) | (30 << 5)));
  std::vector<std::string> members;
  for (size_t i = 0; i < std::size(sizes); ++i) {
    members.push_back(content(sizes[i], unsigned(i)));
    const std::string name = "FILE" + std::to_string(i) + ".DAT";
    ASSERT_TRUE(zip_member_begin(zip, name)) << zip.error;
    // Uneven pieces: some far below, some above the writer's own.
    std::mt19937 rng{unsigned(i)};
    for (size_t at = 0; at < members[i].size();) {
      const size_t n = std::min(members[i].size() - at, size_t(1 + rng() % (piece / 2 + 77)));
      ASSERT_TRUE(
          zip_member_write(zip, reinterpret_cast<const uint8_t*>(members[i].data()) + at, n));
      at += n;
    }
    ASSERT_TRUE(zip_member_end(zip)) << zip.error;
  }
  ASSERT_TRUE(zip_finish(zip)) << zip.error;
  const std::string path = dir + "/T.ZIP";
  std::ofstream(path, std::ios::binary) << m.bytes;
  ASSERT_EQ(0, std::system(("unzip -tq '" + path + "' >/dev/null").c_str()));
  ASSERT_EQ(0, std::system(("cd '" + dir + "' && unzip -q T.ZIP").c_str()));
  for (size_t i = 0; i < members.size(); ++i) {
    const std::string got = pty_file_text(dir + "/FILE" + std::to_string(i) + ".DAT");
    EXPECT_EQ(members[i].size(), got.size()) << i;
    EXPECT_TRUE(members[i] == got) << "member " << i;
  }
  // Stamped with the date and time given.
  std::FILE* listing = popen(("unzip -Z -T '" + path + "' FILE2.DAT").c_str(), "r");
  ASSERT_NE(nullptr, listing);
  char line[512] = {};
  ASSERT_NE(nullptr, std::fgets(line, sizeof line, listing));
  pclose(listing);
  EXPECT_NE(std::string::npos, std::string(line).find("19930614.103000")) << line;
}

TEST(ZipWriter, AnOutputThatFailsStopsTheArchive) {
  for (int fail_after : {0, 1, 2, 3}) {
    SCOPED_TRACE(fail_after);
    MemoryOutput m;
    m.fail_after = fail_after;
    ZipWriter zip;
    zip_begin(zip, output_of(m), 0, 0);
    const std::string big = content(2 * ZIP_DEFLATE_PIECE + 10, 9);
    bool ok = zip_member_begin(zip, "MESSAGES.DAT") &&
              zip_member_write(zip, reinterpret_cast<const uint8_t*>(big.data()), big.size()) &&
              zip_member_end(zip);
    ok = zip_add_member(zip, "CONTROL.DAT", "x\r\n") && ok;
    EXPECT_FALSE(zip_finish(zip));
    EXPECT_FALSE(ok);
    EXPECT_TRUE(zip.failed);
  }
}

}  // namespace
