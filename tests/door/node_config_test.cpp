// read_node_config: the lines of the node configuration file, their capacities
// and the numeric reads.
#include "board/node_config.h"

#include <gtest/gtest.h>

#include <csetjmp>

#include "common/run_error.h"
#include "pc/bios.h"
#include "runtime/door_state.h"
#include "support/door_fixture.h"

namespace {

// Checks read_node_config by writing a made-up quill1.cnf into the fixture's directory, calling
// the reader and comparing the global node_config with the text written. The helpers here build
// that text: one ends each given line with CR LF, the other lays out a full sixteen-line file in
// which the two kill levels and the message limit vary. The tests share node_config, so they write
// the file before each successful read. Failures are seen in two ways: as an exit code with its
// message, or by jumping out of a run-time error handler to look at the screen.
std::string crlf_lines(std::initializer_list<std::string> lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  return text;
}

std::string generated_lines(const std::string& kill_own, const std::string& kill_any,
                            const std::string& max_messages) {
  return crlf_lines({"HANDSHAKE", "mybbs", "C:\\PCB\\CNFN", "C:\\DSZ\\DSZ.COM",
                     "DSZ port 1 handshake both sx", "DSZ port 1 handshake both rx -c",
                     "DSZ port 1 handshake both sx -k", "DSZ port 1 handshake both rx -c -k",
                     "DSZ port 1 handshake both sz", "DSZ port 1 handshake both rz", kill_own,
                     kill_any, "DSZ port 1 handshake both sb -k -g",
                     "DSZ port 1 handshake both rb -g", "sysop name", max_messages});
}

}  // namespace

class NodeConfigTest : public DoorDirectory {};

TEST_F(NodeConfigTest, EveryLineGoesToItsField) {
  write_host_file(path("quill1.cnf"), generated_lines("10", "-1", "40000"));
  read_node_config();
  const NodeConfig& c = node_config;
  EXPECT_EQ(c.codename, "MYBBS");  // upper-cased by the reader
  EXPECT_EQ(c.cnfn_path, "C:\\PCB\\CNFN");
  EXPECT_EQ(c.dsz_path, "C:\\DSZ\\DSZ.COM");
  EXPECT_EQ(c.protocol_commands[PROTOCOL_X].send_command, "DSZ port 1 handshake both sx");
  EXPECT_EQ(c.protocol_commands[PROTOCOL_X].receive_command, "DSZ port 1 handshake both rx -c");
  EXPECT_EQ(c.protocol_commands[PROTOCOL_Y].send_command, "DSZ port 1 handshake both sx -k");
  EXPECT_EQ(c.protocol_commands[PROTOCOL_Y].receive_command, "DSZ port 1 handshake both rx -c -k");
  EXPECT_EQ(c.protocol_commands[PROTOCOL_Z].send_command, "DSZ port 1 handshake both sz");
  EXPECT_EQ(c.protocol_commands[PROTOCOL_Z].receive_command, "DSZ port 1 handshake both rz");
  EXPECT_EQ(c.protocol_commands[PROTOCOL_G].send_command, "DSZ port 1 handshake both sb -k -g");
  EXPECT_EQ(c.protocol_commands[PROTOCOL_G].receive_command, "DSZ port 1 handshake both rb -g");
  EXPECT_EQ(c.kill_own_level, 10);
  EXPECT_EQ(c.kill_any_level, -1);
  EXPECT_EQ(c.sysop_alias, "sysop name");  // not upper-cased
  EXPECT_EQ(c.max_messages, 40000);
}

TEST_F(NodeConfigTest, NumbersKeepTheirLowSixteenBits) {
  struct Case {
    const char* kill_own;
    const char* max_messages;
    // The same digits read differently by field: 40000 as a kill level wraps to 40000 - 65536 =
    // -25536, while as a message limit it fits unsigned. There 70000 becomes 70000 - 65536 = 4464.
    int16_t own;
    uint16_t max;
  } cases[] = {
      {"  25", "65535", 25, 65535},
      {"+7", "0", 7, 0},
      {"-32768", "65536", -32768, 0},
      {"40000", "70000", -25536, 4464},
      {"12 trailing words", "3\t", 12, 3},
      {"12abc", "7x", 12, 7},  // the rest of the line after the digits is skipped
      {"-5-5", "4.5", -5, 4},
  };
  for (const Case& k : cases) {
    write_host_file(path("quill1.cnf"), generated_lines(k.kill_own, "0", k.max_messages));
    read_node_config();
    EXPECT_EQ(node_config.kill_own_level, k.own) << k.kill_own;
    EXPECT_EQ(node_config.max_messages, k.max) << k.max_messages;
  }
}

TEST_F(NodeConfigTest, LongLinesAreCutAndTheRestSkipped) {
  const std::string long_path(100, 'P');
  const std::string long_code(300, 'c');
  write_host_file(path("quill1.cnf"),
                  crlf_lines({"HANDSHAKE", long_code, long_path, "D", "x1", "x2", "y1", "y2", "z1",
                              "z2", "1", "2", "g1", "g2", std::string(40, 'a'), "9"}));
  read_node_config();
  EXPECT_EQ(node_config.codename, std::string(255, 'C'));
  EXPECT_EQ(node_config.cnfn_path, std::string(65, 'P'));
  // The one-letter line after the cut path shows that the 35 surplus characters were dropped and
  // did not spill into the next field.
  EXPECT_EQ(node_config.dsz_path, "D");
  EXPECT_EQ(node_config.sysop_alias, std::string(25, 'a'));
  EXPECT_EQ(node_config.max_messages, 9);
}

TEST_F(NodeConfigTest, AFileThatEndsEarlyLeavesEmptyTextsAndZeros) {
  write_host_file(path("quill1.cnf"), crlf_lines({"HANDSHAKE", "code", "cnfn", "dsz", "x1", "x2",
                                                  "y1", "y2", "z1", "z2"}));
  read_node_config();
  EXPECT_EQ(node_config.codename, "CODE");
  EXPECT_EQ(node_config.protocol_commands[PROTOCOL_Z].receive_command, "z2");
  // The file stops after ten lines, so this number's line is absent. That gives 0, whereas a line
  // that is present but empty ends in error 106.
  EXPECT_EQ(node_config.kill_own_level, 0);
  EXPECT_EQ(node_config.kill_any_level, 0);
  EXPECT_EQ(node_config.protocol_commands[PROTOCOL_G].send_command, "");
  EXPECT_EQ(node_config.protocol_commands[PROTOCOL_G].receive_command, "");
  EXPECT_EQ(node_config.sysop_alias, "");
  EXPECT_EQ(node_config.max_messages, 0);
}

TEST_F(NodeConfigTest, NothingAfterLineSixteenAndLineOneIsNotRead) {
  std::string text = "P";  // in place of HANDSHAKE
  text += generated_lines("1", "2", "3").substr(9) + "extra\r\n99\r\n";
  write_host_file(path("quill1.cnf"), text);
  read_node_config();
  EXPECT_EQ(node_config.codename, "MYBBS");
  EXPECT_EQ(node_config.max_messages, 3);
}

using NodeConfigDeathTest = NodeConfigTest;

TEST_F(NodeConfigDeathTest, AMissingFileIsARunTimeError) {
  // The death test runs the read in a child process, so the exit with code 99 does not end the
  // test run.
  EXPECT_EXIT(read_node_config(), ::testing::ExitedWithCode(99), "Runtime error 2");
}

// Before the run-time error the sysop sees which file could not be opened.
jmp_buf run_error_return;
// Leaves the failing read by returning to the setjmp point with value 1, so the test can go on in
// the same process and inspect the screen.
void jump_back(uint16_t, uint32_t) { longjmp(run_error_return, 1); }

TEST_F(NodeConfigTest, AMissingFileIsNamedOnTheLocalScreen) {
  set_run_error_handler(jump_back);
  if (setjmp(run_error_return) == 0) {
    read_node_config();
    ADD_FAILURE() << "read_node_config returned";
  }
  // The jump target is valid only while this test function is running, so the handler has to be
  // removed before it returns.
  set_run_error_handler(nullptr);
  std::string screen;
  for (int row = 0; row < SCREEN_ROWS; ++row) screen += bios_screen_row(row) + "\n";
  EXPECT_NE(screen.find("DOS error [file not found] on quill1.cnf"), std::string::npos) << screen;
}

TEST_F(NodeConfigDeathTest, ANumberLineWithoutANumberIsRunTimeError106) {
  // A digit must come first, after optional blanks and a sign: "  .5" fails here, though "4.5"
  // reads as 4.
  for (const char* bad : {"ten", "", "-", "+x", "  .5"}) {
    write_host_file(path("quill1.cnf"), generated_lines(bad, "0", "5"));
    EXPECT_EXIT(read_node_config(), ::testing::ExitedWithCode(99), "Runtime error 106") << bad;
  }
}
