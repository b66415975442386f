// Program start and door_startup: the command line, local mode and its
// defaults, the port mode of line 1, the LINDEBUG trace, and the refusals.
#include "runtime/startup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/bios_screen.h"
#include "runtime/caller_io.h"
#include "runtime/door_state.h"
#include "runtime/serial_port.h"
#include "runtime/time_exit.h"
#include "runtime_fixture.h"

namespace {

// The refusal tests let door_startup end a forked child, then read through this fixture what the
// child left in the error log on disk.
class Startup : public RuntimeTest {
 public:
  // Gives the second line of the log, the one after the line with the date and program name. The
  // log must hold at least one complete line, because the search result is used unchecked.
  std::string error_line() {
    std::string log = read_file("$door.err");
    size_t start = log.find("\r\n") + 2;
    return log.substr(start, log.find("\r\n", start) - start);
  }
};

TEST_F(Startup, LocalModeIsTheSysopAtTheConsole) {
  PcboardDat dat = sample_dat();
  write_dat(dat);
  write_users(3);  // no PCBOARD.SYS and no node configuration file are needed
  start_program({"quill1.cnf", "C:\\PCB", "LOCAL"});
  door_startup();
  const DoorState& s = door_state;
  EXPECT_TRUE(s.local_mode);
  EXPECT_TRUE(s.local_login);
  EXPECT_EQ(s.start_code, 'K');
  EXPECT_EQ(s.full_name, "SYSOP");
  EXPECT_EQ(s.first_name, "SYSOP");
  EXPECT_EQ(s.connect_speed_text, "Local");
  EXPECT_EQ(s.program_name, "Lintel");
  EXPECT_EQ(s.pcboard_sys.time_allowed, 120);
  EXPECT_EQ(s.pcboard_sys.user_record, 1);
  // The logon is taken from the clock: 14:00 is 14 * 60 = 840 minutes after midnight, kept both as
  // a number and as text.
  EXPECT_EQ(s.pcboard_sys.logon_minute, 14 * 60);
  EXPECT_EQ(s.pcboard_sys.logon_time.text(), "14:00");
  // User record 1 is the first one write_users made, so the caller's name and the name in the user
  // record differ here.
  EXPECT_EQ(s.users.user_name.text().substr(0, 6), "USER 1");
  EXPECT_EQ(s.pcboard_sys.node_number, ' ');  // the blank of the image
  EXPECT_FALSE(s.graphics);
  EXPECT_EQ(s.pcboard_sys.graphics_mode, 'N');
  EXPECT_EQ(s.home_directory, "C:\\");
  // The clock has not moved since the logon, so the whole allowance is left.
  EXPECT_EQ(minutes_left(), 120);

  // PCBOARD.DAT must be written again before the next start, as door_startup takes the local
  // graphics setting from it.
  dat.local_graphics = true;
  write_dat(dat);
  start_program({"quill1.cnf", "C:\\PCB", "N", "LOCAL"});  // only the last parameter counts
  door_startup();
  EXPECT_TRUE(door_state.local_mode);
  EXPECT_TRUE(door_state.graphics);
  EXPECT_EQ(door_state.pcboard_sys.graphics_mode, 'Y');
}

TEST_F(Startup, ParametersGiveTheStartCodeAndTheDirectories) {
  struct Case {
    std::vector<std::string> params;
    char start_code;
    bool local_mode;
    const char* system_directory;
    const char* pcboard_sys;
  };
  // The start code is the first character of the last parameter with its case kept, or '-' when
  // there is none or it is empty. Lower-case "local" therefore gives 'l' and no local mode. The
  // directory "C:\" is stored as "C:" while "C:\PCB\" keeps its backslash, and both still give a
  // file name with a single separator.
  const Case cases[] = {
      {{"quill1.cnf", "C:\\PCB"}, '-', false, "C:\\PCB", "C:\\PCB\\PCBOARD.SYS"},
      {{"quill1.cnf", "C:\\PCB\\", "local"}, 'l', false, "C:\\PCB\\", "C:\\PCB\\PCBOARD.SYS"},
      {{"quill1.cnf", "C:\\", "R"}, 'R', false, "C:", "C:\\PCBOARD.SYS"},
      {{"quill1.cnf", "C:\\PCB", ""}, '-', false, "C:\\PCB", "C:\\PCB\\PCBOARD.SYS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params[1]);
    // No door_startup follows: these values are already set by start_program, so the loop needs no
    // board on disk.
    start_program(c.params);
    EXPECT_EQ(door_state.start_code, c.start_code);
    EXPECT_EQ(door_state.system_directory, c.system_directory);
    EXPECT_EQ(door_state.pcboard_sys_name, c.pcboard_sys);
    EXPECT_EQ(door_state.config_file_name, "quill1.cnf");
  }
  // A real call reads the caller from PCBOARD.SYS.
  start_call();
  EXPECT_FALSE(door_state.local_mode);
  EXPECT_EQ(door_state.start_code, '-');
  EXPECT_EQ(door_state.full_name, "JOHN DOE");
  EXPECT_EQ(door_state.users.user_name.text().substr(0, 6), "USER 2");
  EXPECT_EQ(door_state.input_buffer, "");
  EXPECT_EQ(door_state.command_word, "");
}

TEST_F(Startup, FewerThanTwoParametersGiveTheUsage) {
  for (const char* only : {"LOCAL", "quill1.cnf"}) {
    SCOPED_TRACE(only);
    // The log is appended to, so the line of the first pass would otherwise be the one error_line
    // finds in the second.
    std::remove(host("$door.err").c_str());
    start_program({only});
    EXPECT_EXIT(door_startup(), ::testing::ExitedWithCode(99), "");
    EXPECT_EQ(error_line(), " Error:  Invalid command parameters");
  }
}

TEST_F(Startup, LineOneChoosesThePortMode) {
  struct Case {
    const char* line;
    bool local_login;
    bool bios_serial;
    bool local_echo;
  };
  const Case cases[] = {
      {"HANDSHAKE", false, false, true}, {"interrupt", false, false, true},
      {"p", false, true, false},         {"Port", false, true, false},
      {"", false, true, true},           {" H", false, true, true},
      {"X", false, true, true},          {"HANDSHAKE", true, true, true},
      {"P", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.line << " " << c.local_login);
    write_lines("quill1.cnf", {c.line, "SAMPLE"});
    start_program({"quill1.cnf", "C:\\PCB"});
    // Set by hand because door_startup, which would decide it, is not run here.
    door_state.local_login = c.local_login;
    apply_port_mode_line();
    EXPECT_EQ(serial_state.bios_serial, c.bios_serial);
    EXPECT_EQ(door_state.local_echo, c.local_echo);
  }
  // "NONE" is not opened at all.
  start_program({"NONE", "C:\\PCB"});
  // A local login gives BIOS serial by itself, so it must be off for the result to come from the
  // name "NONE".
  door_state.local_login = false;
  apply_port_mode_line();
  EXPECT_TRUE(serial_state.bios_serial);
}

TEST_F(Startup, MissingNodeConfigurationIsCannotOpen) {
  write_board();
  start_program({"quill9.cnf", "C:\\PCB"});
  EXPECT_EXIT(door_startup(), ::testing::ExitedWithCode(99), "");
  EXPECT_EQ(error_line(), " Error: Can't open: quill9.cnf");
}

TEST_F(Startup, UnreadableNodeConfigurationIsARunTimeError) {
  // The kernel's memory file of a process opens, but reading its first bytes fails.
  if (access("/proc/self/mem", R_OK) != 0) GTEST_SKIP() << "no /proc/self/mem";
  write_board();
  // Drive D: is mapped to a host directory through the environment, which the forked child
  // inherits; D:\mem is then /proc/self/mem.
  setenv("QUILL_DRIVE_D", "/proc/self", 1);
  start_program({"D:\\mem", "C:\\PCB"});
  EXPECT_EXIT(door_startup(), ::testing::ExitedWithCode(99), "");
  unsetenv("QUILL_DRIVE_D");
  // Only the 16 characters of the prefix are compared, leaving the error number and address open.
  EXPECT_EQ(error_line().substr(0, 16), " Runtime error: ") << error_line();
}

TEST_F(Startup, LindebugStartsTheTraceWithTheCallersLine) {
  struct Case {
    const char* value;
    bool on;
  };
  // The value must be exactly the two letters, in any case; a trailing blank already turns the
  // trace off. The null row leaves the variable unset.
  const Case cases[] = {{"ON", true},   {"on", true},   {"oN", true},
                        {"ONE", false}, {"ON ", false}, {nullptr, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    // A trace left by an earlier pass would make the "off" rows fail.
    std::remove(host("DEBUG.OUT").c_str());
    if (c.value) setenv("LINDEBUG", c.value, 1);
    start_call();  // captures into its own file afterwards
    unsetenv("LINDEBUG");
    close_trace_file();
    EXPECT_EQ(host_exists("DEBUG.OUT"), c.on);
    if (c.on) {
      EXPECT_EQ(read_file("DEBUG.OUT"), "12-22-26 14:00 (Local) JOHN DOE\r\n");
    }
  }
}

TEST_F(Startup, TraceFileThatCannotBeCreatedIsARunTimeError) {
  write_board();
  write_lines("quill1.cnf", {"HANDSHAKE"});
  mkdir(host("DEBUG.OUT").c_str(), 0755);  // the trace's name is taken by a directory
  setenv("LINDEBUG", "ON", 1);
  start_program({"quill1.cnf", "C:\\PCB"});
  EXPECT_EXIT(door_startup(), ::testing::ExitedWithCode(99), "");
  unsetenv("LINDEBUG");
  EXPECT_EQ(error_line().substr(0, 21), " Runtime error: 5 PC=") << error_line();
}

TEST_F(Startup, RemoteCallerIsServedThroughTheSerialPort) {
  PcboardSys sys = sample_sys();
  sys.connect_speed.set("2400");
  write_board(sample_dat(), sys);
  write_lines("quill1.cnf", {"HANDSHAKE"});
  // A device named in the environment of the test run would give COM1 something to talk to and
  // spoil the no-carrier result.
  unsetenv("QUILL_COM1");
  start_program({"quill1.cnf", "C:\\PCB"});
  door_startup();
  EXPECT_FALSE(serial_state.bios_serial) << "HANDSHAKE chooses the UART driver";
  EXPECT_EQ(serial_state.uart_base, 0x3F8);
  EXPECT_TRUE(door_state.logged_off) << "COM1 has no device, so no carrier";
  // door_startup ran in this process and not in a forked child, so the port it opened has to be
  // closed here.
  close_port();
}

}  // namespace
