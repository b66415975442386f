// DOS wildcards under the 8.3 rules, and find first / find next with attribute masks.
#include <sys/stat.h>

#include <cstring>
#include <set>

#include "pc_fixture.h"

namespace {

TEST(Wildcards, FollowTheEightThreeRules) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.*", "QUILL.DAT", true},
      {"*.*", "README", true},
      {"*", "README", true},
      {"*", "QUILL.DAT", false},  // no extension in the pattern: only names without one
      {"*.", "README", true},
      {"*.", "QUILL.DAT", false},
      {"QUILL.*", "quill.cnf", true},  // without regard to case
      {"quill?.cnf", "QUILL1.CNF", true},
      {"QUILL?.CNF", "QUILL.CNF", true},  // ? also matches the blank padding
      {"QUILL?.CNF", "QUILL12.CNF", false},
      {"Q*X.DAT", "QUILL.DAT", true},  // * fills the rest of the name: the X is ignored
      {"*.D*", "QUILL.DAT", true},
      {"*.D*", "QUILL.CNF", false},
      {"WORK1\\X", "X", true},  // only the last part is the name
      {"???.QUL", "CONF.QUL", false},
      {"????.QUL", "CONF.QUL", true},
      {"CONF.QUL", "CONF.QUL", true},
      {"CONF.QUL", "CONF.QU", false},
      {"LONGNAME1.TXT", "LONGNAME.TXT", true},  // names are cut to eight characters
  };
  for (const Case& c : cases) {
    // the last part only: the directory part is the caller's business
    const char* pattern = c.pattern;
    if (const char* slash = std::strrchr(pattern, '\\')) pattern = slash + 1;
    EXPECT_EQ(dos_wildcard_match(pattern, c.name), c.match) << c.pattern << " ~ " << c.name;
  }
}

using FindTest = DrivesTest;

std::set<std::string> find_all(const char* pattern, uint8_t attributes) {
  std::set<std::string> names;
  DosFindData f;
  uint16_t err = dos_find_first(pattern, attributes, f);
  while (err == DOS_OK) {
    names.insert(std::string(f.name) + ((f.attribute & DOS_ATTR_DIRECTORY) ? "/" : ""));
    err = dos_find_next(f);
  }
  EXPECT_EQ(err, DOS_NO_MORE_FILES);
  EXPECT_EQ(dos_find_next(f), DOS_NO_MORE_FILES);  // stays ended
  return names;
}

TEST_F(FindTest, AttributeMasksChooseTheEntries) {
  write_host(c_root / "board" / "conf.qul", "12345");
  write_host(c_root / "board" / "Quill1.cnf", "");
  write_host(c_root / "board" / "a-long-linux-name.txt", "");  // not 8.3: invisible
  write_host(c_root / "board" / ".hidden", "");
  write_host(c_root / "board" / "ro.dat", "");
  chmod((c_root / "board" / "ro.dat").c_str(), 0444);
  std::filesystem::create_directories(c_root / "board" / "Work1");

  using S = std::set<std::string>;
  EXPECT_EQ(find_all("C:\\BOARD\\*.*", 0), (S{"CONF.QUL", "QUILL1.CNF", "RO.DAT"}));
  EXPECT_EQ(find_all("C:\\BOARD\\*.*", DOS_ATTR_DIRECTORY),
            (S{"CONF.QUL", "QUILL1.CNF", "RO.DAT", "WORK1/"}));
  EXPECT_EQ(find_all("C:\\BOARD\\*.*", 0x21), (S{"CONF.QUL", "QUILL1.CNF", "RO.DAT"}));
  EXPECT_EQ(find_all("c:/board/QUILL?.CNF", 0), (S{"QUILL1.CNF"}));

  DosFindData f;
  ASSERT_EQ(dos_find_first("C:\\board\\CONF.QUL", 0, f), DOS_OK);
  EXPECT_STREQ(f.name, "CONF.QUL");
  EXPECT_EQ(f.size, 5u);
  EXPECT_EQ(f.attribute, DOS_ATTR_ARCHIVE);
  EXPECT_GE(f.date >> 9, 40);  // after 2020
  ASSERT_EQ(dos_find_first("C:\\board\\RO.DAT", 0, f), DOS_OK);
  EXPECT_EQ(f.attribute, DOS_ATTR_ARCHIVE | DOS_ATTR_READ_ONLY);
  ASSERT_EQ(dos_find_first("C:\\board\\work1", DOS_ATTR_DIRECTORY, f), DOS_OK);
  EXPECT_EQ(f.attribute, DOS_ATTR_DIRECTORY);
  EXPECT_EQ(dos_find_first("C:\\board\\work1", 0, f), DOS_NO_MORE_FILES);
}

TEST_F(FindTest, ErrorsAndRelativePatterns) {
  write_host(c_root / "w" / "UP1", "");
  DosFindData f;
  EXPECT_EQ(dos_find_first("C:\\BOARD\\*.*", 0, f), DOS_PATH_NOT_FOUND);
  EXPECT_EQ(dos_find_first("C:\\W\\*.REP", 0, f), DOS_NO_MORE_FILES);
  EXPECT_EQ(dos_find_first("E:\\*.*", 0, f), DOS_PATH_NOT_FOUND);
  ASSERT_EQ(dos_chdir("C:\\W"), DOS_OK);
  ASSERT_EQ(dos_find_first("up?", 0, f), DOS_OK);
  EXPECT_STREQ(f.name, "UP1");
  ASSERT_EQ(dos_find_first("C:UP1", 0, f), DOS_OK);
  EXPECT_STREQ(f.name, "UP1");
}

TEST_F(FindTest, ManyAbandonedSearchesDoNotBreakNewOnes) {
  for (int i = 0; i < 5; ++i) {
    std::string name = "F";
    write_host(c_root / (name += std::to_string(i)), "");
  }
  for (int i = 0; i < 100; ++i) {  // each finds the first entry only, as file_found does
    DosFindData f;
    ASSERT_EQ(dos_find_first("C:\\F*", 0, f), DOS_OK);
  }
  EXPECT_EQ(find_all("C:\\F*", 0).size(), 5u);
  // Two searches side by side keep their own places.
  DosFindData a, b;
  ASSERT_EQ(dos_find_first("C:\\F*", 0, a), DOS_OK);
  ASSERT_EQ(dos_find_first("C:\\F*", 0, b), DOS_OK);
  ASSERT_EQ(dos_find_next(a), DOS_OK);
  EXPECT_STREQ(a.name, "F1");
  EXPECT_STREQ(b.name, "F0");
  ASSERT_EQ(dos_find_next(b), DOS_OK);
  EXPECT_STREQ(b.name, "F1");
  dos_find_close(a);
  dos_find_close(b);
  EXPECT_EQ(dos_find_next(a), DOS_NO_MORE_FILES);
}

}  // namespace
