// The shared helpers: text helpers, file presence and deletion, and the
// default run-time error handler.
#include "common/helpers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/run_error.h"

namespace {

// The width is a minimum. "AB" at width 5 gains three blanks, while a text at or over the width
// comes back whole.
TEST(TextHelpers, PadRightAppendsBlanksAndNeverCuts) {
  EXPECT_EQ(pad_right("AB", 5), "AB   ");
  EXPECT_EQ(pad_right("ABCDEF", 3), "ABCDEF");
  EXPECT_EQ(pad_right("", 2), "  ");
  EXPECT_EQ(pad_right("XYZ", 3), "XYZ");
}

TEST(TextHelpers, NumberTextRoundsAndHasNoBlanks) {
  struct Case {
    double number;
    const char* text;
  };
  // Halves go away from zero, 2.5 to 3 and -2.5 to -3, so rounding halves to even would fail here.
  // -0.4 must lose its sign with its fraction, and 1e10 does not fit in 32 bits.
  const Case cases[] = {{0, "0"},
                        {7, "7"},
                        {-12, "-12"},
                        {2.5, "3"},
                        {-2.5, "-3"},
                        {2.49, "2"},
                        {-0.4, "0"},
                        {65535, "65535"},
                        {2147483647.0, "2147483647"},
                        {1e10, "10000000000"}};
  for (const Case& c : cases) EXPECT_EQ(number_text(c.number), c.text) << c.number;
}

TEST(TextHelpers, UpperCaseAndTrimRight) {
  // Byte E4 is outside ASCII and must pass through unchanged.
  EXPECT_EQ(upper_case("abc XYZ 09 {z} \xe4"), "ABC XYZ 09 {Z} \xe4");
  EXPECT_EQ(trim_right("MAIN    "), "MAIN");
  EXPECT_EQ(trim_right("  a b  "), "  a b");
  EXPECT_EQ(trim_right("    "), "");
  EXPECT_EQ(trim_right("tab\t"), "tab\t");
}

class FileHelpers : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array, copied to dir
    // only afterwards.
    char pattern[] = "/tmp/quill-common-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    // With an error code argument, a failed removal is not thrown out of the teardown.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  // A failed assertion leaves only this function, not the calling test. Any subdirectory in the
  // name must already exist.
  void make_file(const std::string& name, const std::string& content) {
    FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
  }
  // Asks the host with the exact spelling, independently of the helpers under test.
  bool host_exists(const std::string& name) {
    struct stat st;
    return stat((dir + "/" + name).c_str(), &st) == 0;
  }
  std::string dir;
};

TEST_F(FileHelpers, FileExistsForFilesOnly) {
  make_file("DATA.TXT", "x");
  make_file("EMPTY", "");
  mkdir((dir + "/SUB").c_str(), 0755);
  EXPECT_TRUE(file_exists(dir + "/DATA.TXT"));
  EXPECT_TRUE(file_exists(dir + "\\data.txt"));  // DOS names: either separator, any case
  EXPECT_TRUE(file_exists(dir + "/EMPTY"));
  EXPECT_FALSE(file_exists(dir + "/SUB"));
  EXPECT_FALSE(file_exists(dir + "/MISSING"));
  EXPECT_FALSE(file_exists(dir + "/NODIR/DATA.TXT"));
}

TEST_F(FileHelpers, DeleteIfExistsDeletesAndIgnoresMissingFiles) {
  make_file("DOWN1", "");
  delete_if_exists(dir + "/down1");
  EXPECT_FALSE(host_exists("DOWN1"));
  delete_if_exists(dir + "/DOWN1");  // missing: no error
  delete_if_exists(dir + "/NODIR/DOWN1");
}

TEST_F(FileHelpers, UndeletableFileIsAFatalRunTimeError) {
  // Root bypasses directory permissions, so the deletion would succeed and no error would arise.
  if (geteuid() == 0) GTEST_SKIP() << "root may delete anything";
  mkdir((dir + "/RO").c_str(), 0755);
  make_file("RO/LOCKED", "x");
  // Removing a file needs write permission on its directory, so the directory is locked rather
  // than the file.
  chmod((dir + "/RO").c_str(), 0555);
  EXPECT_EXIT(delete_if_exists(dir + "/RO/LOCKED"), ::testing::ExitedWithCode(99),
              "Runtime error 5");
  // The exit happened in a child process, so the test continues here. Without write permission
  // restored, TearDown could not empty the directory.
  chmod((dir + "/RO").c_str(), 0755);
  EXPECT_TRUE(host_exists("RO/LOCKED"));
}

// Ends the test's child process so the death test sees what it was given.
void recording_handler(uint16_t code, uint32_t address) {
  std::fprintf(stderr, "handled %u%s\n", code, address != 0 ? " at an address" : "");
  std::fflush(stderr);
  // Status 42 differs from the default handler's 99, so the test can tell which one ran.
  std::_Exit(42);
}

TEST(RunError, DefaultHandlerPrintsTheCodeAndExits99) {
  EXPECT_EXIT(run_error(106), ::testing::ExitedWithCode(99), "Runtime error 106");
}

TEST(RunError, InstalledHandlerGetsCodeAndAddress) {
  // The handler is process-wide state: the death test's child needs it set beforehand, and later
  // tests need it reset.
  set_run_error_handler(recording_handler);
  EXPECT_EXIT(run_error(200), ::testing::ExitedWithCode(42), "handled 200 at an address");
  set_run_error_handler(nullptr);
  EXPECT_NE(run_error_handler(), &recording_handler);
}

}  // namespace
