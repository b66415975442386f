// A fresh host directory for one test, /tmp/quill-<name>-XXXXXX, removed
// afterwards, with small helpers to make and read files in it. Header only.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

// Gives a test its own directory: SetUp creates it and keeps its path in dir, which the helpers
// prefix to names, so a derived SetUp must call this one before using them.
class HostDirTest : public ::testing::Test {
 public:
  explicit HostDirTest(std::string name) : name_(std::move(name)) {}

  void SetUp() override {
    std::string pattern = "/tmp/quill-" + name_ + "-XXXXXX";
    // mkdtemp fills in the X's in place, so pattern is the real path only after this call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    // With an error_code the removal reports failure without throwing.
    std::filesystem::remove_all(dir, ignored);
  }

  std::string host(const std::string& name) const { return dir + "/" + name; }
  void make_file(const std::string& name, const std::string& content) const {
    std::ofstream out(host(name), std::ios::binary);
    out << content;
  }
  // A file that can't be opened reads as "", like an empty one; host_exists tells them apart.
  std::string file_content(const std::string& name) const {
    std::ifstream in(host(name), std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
  }
  bool host_exists(const std::string& name) const {
    struct stat st;
    return stat(host(name).c_str(), &st) == 0;
  }

  std::string dir;

 private:
  std::string name_;
};
