// A fixture for the emulated PC's tests: fresh temporary directories mapped as
// DOS drives C: and D:, removed afterwards.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "pc/dos.h"

// Each test gets two empty directories, and their paths go into the environment before the first
// DOS call. DOS counts drives from 0 at A:, so drive 2 makes C: current, and the two chdir calls
// put both drives at their roots, undoing any directory an earlier test changed to.
class DrivesTest : public ::testing::Test {
 protected:
  std::filesystem::path c_root, d_root;

  void SetUp() override {
    char c_template[] = "/tmp/pc_c_XXXXXX";
    char d_template[] = "/tmp/pc_d_XXXXXX";
    c_root = mkdtemp(c_template);
    d_root = mkdtemp(d_template);
    setenv("QUILL_DRIVE_C", c_root.c_str(), 1);
    setenv("QUILL_DRIVE_D", d_root.c_str(), 1);
    unsetenv("QUILL_DRIVE_E");
    ASSERT_EQ(dos_set_drive(2), DOS_OK);
    ASSERT_EQ(dos_chdir("C:\\"), DOS_OK);
    ASSERT_EQ(dos_chdir("D:\\"), DOS_OK);
  }
  void TearDown() override {
    std::error_code ec;
    // A test may have taken write permission from the C: root, which would make the removal fail.
    std::filesystem::permissions(c_root, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(c_root, ec);
    std::filesystem::remove_all(d_root, ec);
    unsetenv("QUILL_DRIVE_C");
    unsetenv("QUILL_DRIVE_D");
  }
  static void write_host(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  // A file that can't be opened gives an empty string, just as an empty file does.
  static std::string read_host(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};
