// The PCBOARD.DAT values written into the lines the door reads them from.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/pcboard_records.h"

namespace {

TEST(PcboardRecords, PcboardDatLinesGoToTheirNumbers) {
  PcboardDat dat;
  dat.sysop_name = "SYSOP NAME";
  dat.users_path = "C:\\PCB\\USERS";
  dat.keyboard_limit = 3;
  dat.network = true;
  dat.key_macros[9] = "MACRO10";
  dat.event_time = "01:00";
  std::vector<std::string> lines(130, "keep");
  encode_pcboard_dat(dat, lines);
  EXPECT_EQ(lines.size(), 130u);
  EXPECT_EQ(lines[0], PCBOARD_DAT_VERSION);
  EXPECT_EQ(lines[1], "SYSOP NAME");
  EXPECT_EQ(lines[2], "keep");
  EXPECT_EQ(lines[28], "C:\\PCB\\USERS");
  EXPECT_EQ(lines[88], "3");
  EXPECT_EQ(lines[89], "-1");
  EXPECT_EQ(lines[105], "MACRO10");
  // An unset flag is written as a blank and a zero, a set one as "-1".
  EXPECT_EQ(lines[111], " 0");
  EXPECT_EQ(lines[112], "01:00");
  EXPECT_EQ(lines[119], "keep");
}

}  // namespace
