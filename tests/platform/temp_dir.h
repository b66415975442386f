// The platform tests' fresh host directory (see support/temp_dir.h) and the DOS
// name of a file in it.
#pragma once
#include <string>

#include "support/temp_dir.h"

class TempDirTest : public HostDirTest {
 protected:
  TempDirTest() : HostDirTest("platform") {}

  // The DOS name of a file in the directory (drive C: maps to / here).
  std::string dos(const std::string& name) const { return dir + "\\" + name; }
};
