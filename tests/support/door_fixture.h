// Shared fixture of the door tests: a fresh door directory as the DOS
// current directory, a local caller in door_state, and the caller's output
// captured through the debug trace.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/door_capture.h"  // read_host_file, write_host_file, host_file_exists

// True when part is somewhere in text.
bool contains(const std::string& text, const std::string& part);
// True when the parts appear in text in this order.
bool in_order(const std::string& text, std::initializer_list<std::string> parts);

class DoorDirectory : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // A host path inside the door directory.
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  // Everything sent to the caller since SetUp (or the last call), ESC sequences kept.
  std::string output();
  // Sets the caller's USERS name (blank-padded to 25).
  void set_caller_name(const std::string& name);
  // A missing key ends the call after a minute of virtual time instead of hanging
  // (the virtual clock, a keyboard limit of one minute, the caller log CALLER.LOG);
  // TearDown puts the real clock back.
  void end_call_on_missing_key();

  std::string dir_;
  bool virtual_clock_ = false;
};
