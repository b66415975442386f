// Test helper: what a transfer test expects of a received file against the file
// sent: the same bytes, or for a protocol that pads its last block, the bytes sent
// followed by Ctrl-Z padding only.
#pragma once
#include <gtest/gtest.h>

#include <string>

inline void expect_same_file(const std::string& got, const std::string& sent, bool exact) {
  if (exact) {
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent) << "contents differ";
    return;
  }
  ASSERT_GE(got.size(), sent.size());
  EXPECT_TRUE(got.compare(0, sent.size(), sent) == 0) << "contents differ";
  EXPECT_EQ(got.find_first_not_of('\x1A', sent.size()), std::string::npos) << "padding is Ctrl-Z";
}
