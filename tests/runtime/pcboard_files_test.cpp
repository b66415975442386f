// PCBoard's files at run time: PCBOARD.DAT value and skip reads (short files,
// comment lines, the Ctrl-Z line past the end), PCBOARD.SYS and USERS read and
// written back byte for byte, the refusals, the derived names, the date change,
// the display-file macros and $DOOR.BAT.
#include "runtime/pcboard_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/helpers.h"
#include "common/mbf.h"
#include "pc/clock.h"
#include "platform/bios_screen.h"
#include "runtime/caller_io.h"
#include "runtime/door_state.h"
#include "runtime/fatal_exit.h"
#include "runtime/serial_port.h"
#include "runtime/time_exit.h"
#include "runtime_fixture.h"

namespace {

// Puts PCBOARD.DAT, PCBOARD.SYS and USERS into a temporary drive C:, runs the door's readers over
// them, and checks the fields in door_state, the exit codes and the bytes written back. Tests that
// follow a whole call run read_pcboard_sys, read_pcboard_dat and load_caller_record in that order:
// the first yields the caller's record number and the second the path of USERS, and the third
// needs both. start_real starts the program afresh, so a field a test wants to preset, such as
// local_login, has to be set after it and before the read. The cases that end the program run in a
// child process, and their effects are then checked through the files they leave on disk.
class PcboardFiles : public RuntimeTest {
 public:
  // Program start for a real call (parameters, no LOCAL), nothing read yet.
  void start_real() { start_program({"quill1.cnf", "C:\\PCB"}); }
  std::vector<std::string> sample_lines() {
    std::vector<std::string> lines;
    encode_pcboard_dat(sample_dat(), lines);
    return lines;
  }
};

TEST_F(PcboardFiles, ReadsTheValuesOfTheirLines) {
  PcboardDat dat = sample_dat();
  dat.local_graphics = true;
  dat.end_of_call_file = "C:\\PCB\\GEN\\LOGOFF";
  dat.com_port = "COM2";
  dat.exit_after_call = true;
  dat.esc_allowed = true;
  dat.network = true;
  dat.node_text = "4";
  dat.archive_extension = ".ZIPX";
  dat.key_macros[2] = "HELLO";
  dat.highest_conference = 12;
  dat.event_active = true;
  dat.event_time = "01:00";
  dat.event_buffer = 5;
  std::vector<std::string> lines;
  encode_pcboard_dat(dat, lines);
  // Patched as raw text after encoding, so that the reader meets forms the encoder need not
  // produce.
  lines[88] = "-3";  // a sign is ignored
  // Replaces the .ZIPX set above. Only the dot and three characters are kept, so .ZIPPED reads
  // back as .ZIP.
  lines[95] = ".ZIPPED";
  write_lines("PCB/PCBOARD.DAT", lines);
  start_real();
  door_state.local_login = false;
  read_pcboard_dat();
  const PcboardDat& got = door_state.pcboard_dat;
  EXPECT_EQ(got.version, PCBOARD_DAT_VERSION);
  EXPECT_EQ(got.sysop_name, "THE SYSOP");
  EXPECT_TRUE(got.local_graphics);
  EXPECT_EQ(got.users_path, "C:\\PCB\\USERS");
  EXPECT_EQ(got.caller_log_path, "C:\\PCB\\CALLER4");  // the node on a network
  EXPECT_EQ(door_state.caller_log_name, "C:\\PCB\\CALLER4");
  EXPECT_EQ(got.end_of_call_file, "C:\\PCB\\GEN\\LOGOFF");
  EXPECT_EQ(door_state.port_index, 1);
  EXPECT_EQ(got.offhook_command, "ATH1");
  EXPECT_FALSE(got.offhook_after_call);
  EXPECT_TRUE(got.exit_after_call);
  EXPECT_TRUE(got.esc_allowed);
  EXPECT_EQ(got.keyboard_limit, 3);
  EXPECT_EQ(got.archive_extension, ".ZIP");
  EXPECT_EQ(got.key_macros[2], "HELLO");
  EXPECT_EQ(got.highest_conference, 12);
  EXPECT_TRUE(got.event_active);
  EXPECT_EQ(got.event_time, "01:00");
  EXPECT_EQ(got.event_buffer, 5);
  EXPECT_FALSE(got.event_slides);
  EXPECT_EQ(got.printer_number, "1");
  // The first and second default colour lines, "0" and "37", joined with a semicolon.
  EXPECT_EQ(door_state.color_table[0], "0;37");
}

TEST_F(PcboardFiles, PortIndexFromTheFourthCharacterOfLine52) {
  struct Case {
    const char* line;
    bool local_login;
    int16_t index;
  };
  // The index is the digit less one, so COM2 gives 1. The fourth character of NONE is E, no port
  // digit, which gives -1, and a local login gives -1 even with COM2 in the file.
  const Case cases[] = {
      {"COM1", false, 0},
      {"COM2", false, 1},
      {"NONE", false, -1},
      {"COM2", true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> lines = sample_lines();
    lines[51] = c.line;
    write_lines("PCB/PCBOARD.DAT", lines);
    start_real();
    door_state.local_login = c.local_login;
    read_pcboard_dat();
    EXPECT_EQ(door_state.port_index, c.index);
    door_state.result_file_name = "\\$DOOR.RES";
    std::string text = "port $N$";
    expand_macros(text);
    // $N$ shows the index plus one: 1 for COM1, 2 for COM2, and 0 when there is no port.
    EXPECT_EQ(text, "port " + std::to_string(c.index + 1));
  }
}

TEST_F(PcboardFiles, SkipReadsPassCommentLinesValueReadsKeepThem) {
  std::vector<std::string> lines = sample_lines();
  lines[1] = "#SYSOP";                             // line 2 is a value read: kept
  // This has to come before the insertion at the front. Once that has moved everything down by
  // one, begin() + 2 would point at the sysop's line, and the value read there would keep "# read
  // past" as the sysop name.
  lines.insert(lines.begin() + 2, "# read past");  // before line 3, which is read past
  lines.insert(lines.begin(), "# a comment before line 1");
  lines.insert(lines.begin() + 52 + 2, "#before the port line");  // line 52 is a skip read
  write_lines("PCB/PCBOARD.DAT", lines);
  start_real();
  door_state.local_login = false;
  read_pcboard_dat();
  EXPECT_EQ(door_state.pcboard_dat.version, PCBOARD_DAT_VERSION);
  EXPECT_EQ(door_state.pcboard_dat.sysop_name, "#SYSOP");
  EXPECT_EQ(door_state.pcboard_dat.users_path, "C:\\PCB\\USERS");
  EXPECT_EQ(door_state.pcboard_dat.com_port, "COM1");
  EXPECT_EQ(door_state.pcboard_dat.printer_number, "1");
}

TEST_F(PcboardFiles, LinesPastTheEndReadAsCtrlZ) {
  std::vector<std::string> lines = sample_lines();
  lines[88] = "7";
  lines[89] = "-1";
  lines.resize(89);  // ends after the keyboard limit
  write_lines("PCB/PCBOARD.DAT", lines);
  start_real();
  read_pcboard_dat();
  const PcboardDat& got = door_state.pcboard_dat;
  EXPECT_EQ(got.keyboard_limit, 7);
  // A Ctrl-Z line turns into false in a flag and 0 in a number, while a text field keeps the
  // character itself. Code that tests such a text for being empty will therefore not notice a
  // short file.
  EXPECT_FALSE(got.network);
  EXPECT_EQ(got.node_text, "\x1A");
  EXPECT_EQ(got.highest_conference, 0);
  EXPECT_FALSE(got.event_active);
  EXPECT_EQ(got.event_time, "\x1A");
  EXPECT_EQ(got.printer_number, "\x1A");

  // A Ctrl-Z inside the file ends the data there.
  lines = sample_lines();
  lines[28] =
      "C:\\USERS\x1A"
      "tail";
  write_lines("PCB/PCBOARD.DAT", lines);
  start_real();
  read_pcboard_dat();
  EXPECT_EQ(door_state.pcboard_dat.users_path, "C:\\USERS");
  // The line after the Ctrl-Z is physically in the file but is no longer data, so it reads just
  // like a line past the end.
  EXPECT_EQ(door_state.pcboard_dat.caller_log_path, "\x1A");
}

TEST_F(PcboardFiles, AnotherVersionLineIsOnlyAWarning) {
  std::vector<std::string> lines = sample_lines();
  lines[0] = "*** PCBoard Version 15.0 data file ***";
  write_lines("PCB/PCBOARD.DAT", lines);
  start_real();
  const int64_t before = pc_clock_now_ms();
  read_pcboard_dat();
  // The warning stays up for at least two seconds, measured on the virtual clock, and reading then
  // goes on as usual.
  EXPECT_GE(pc_clock_now_ms() - before, 2000);
  EXPECT_EQ(door_state.pcboard_dat.users_path, "C:\\PCB\\USERS");
  std::string screen;
  for (int row = 1; row <= 25; ++row) screen += bios_screen_row(row - 1) + "\n";
  EXPECT_NE(screen.find("DOOR not tested with this version of PCBoard!"), std::string::npos);
  EXPECT_NE(screen.find(std::string("Expected: ") + PCBOARD_DAT_VERSION), std::string::npos);
}

TEST_F(PcboardFiles, MissingOrShortFilesEndTheDoor) {
  struct Case {
    const char* name;
    void (*prepare)(PcboardFiles&);
    const char* error_line;
  };
  const Case cases[] = {
      {"no PCBOARD.SYS", [](PcboardFiles& t) { std::remove(t.host("PCB/PCBOARD.SYS").c_str()); },
       " Error: Can't open: C:\\PCB\\PCBOARD.SYS"},
      {"no PCBOARD.DAT", [](PcboardFiles& t) { std::remove(t.host("PCB/PCBOARD.DAT").c_str()); },
       " Error: Can't open: C:\\PCB\\PCBOARD.DAT"},
      {"no USERS", [](PcboardFiles& t) { std::remove(t.host("PCB/USERS").c_str()); },
       " Error: Can't open: C:\\PCB\\USERS"},
      {"short USERS", [](PcboardFiles& t) { t.write_file("PCB/USERS", std::string(700, 'u')); },
       " Error: Error reading USER record"},
      {"no USERS line",
       [](PcboardFiles& t) {
         std::vector<std::string> lines = t.sample_lines();
         lines.resize(20);
         t.write_lines("PCB/PCBOARD.DAT", lines);
       },
       " Error: PCBOARD.DAT has no USERS file line: C:\\PCB\\PCBOARD.DAT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Restores whatever the previous case removed or cut short, so that each case has a single
    // fault.
    write_board();
    c.prepare(*this);
    // An error log left by an earlier case must not be taken for this one's.
    std::remove(host("$door.err").c_str());
    start_real();
    // The exit happens in a child process. Its changes to door_state are lost with it, but
    // $door.err stays on disk for the parent to read.
    EXPECT_EXIT(
        {
          read_pcboard_sys();
          read_pcboard_dat();
          load_caller_record();
        },
        ::testing::ExitedWithCode(99), "");
    std::string log = read_file("$door.err");
    // The line ends on both sides make this a match of the whole line, not of a part of a longer
    // message.
    EXPECT_NE(log.find(std::string("\r\n") + c.error_line + "\r\n"), std::string::npos) << log;
  }
}

TEST_F(PcboardFiles, NoCallerInPcboardSysEndsWithExitZero) {
  struct Case {
    const char* user_record;
    char start_code;
    bool door_bat_deleted;
  };
  // Blanks and -1 both mean that nobody is logged on. The batch file is deleted for the start
  // codes -, N and R, but X leaves it in place.
  const Case cases[] = {
      {"  ", '-', true},
      {"-1", 'N', true},
      {"-1", 'R', true},
      {"  ", 'X', false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start_code);
    write_board();
    std::string sys = read_file("PCB/PCBOARD.SYS");
    // The user record number is the two characters at offset 23 of PCBOARD.SYS.
    sys.replace(23, 2, c.user_record);
    write_file("PCB/PCBOARD.SYS", sys);
    write_file("PCB/$DOOR.BAT", "old\r\n");
    start_program({"quill1.cnf", "C:\\PCB", std::string(1, c.start_code)});
    EXPECT_EXIT(read_pcboard_sys(), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(host_exists("PCB/$DOOR.BAT"), !c.door_bat_deleted);
  }
  // A file shorter than the record is no caller either.
  write_file("PCB/PCBOARD.SYS", "-1 0 0 0 ");
  start_real();
  EXPECT_EXIT(read_pcboard_sys(), ::testing::ExitedWithCode(0), "");
}

TEST_F(PcboardFiles, GraphicsByteChoosesColoursOrASevenBitLine) {
  struct Case {
    char graphics_mode;
    bool graphics;
    bool seven_bit;
  };
  // The comparison is case-sensitive: a lower-case y gives neither colours nor a seven-bit line.
  const Case cases[] = {
      {'Y', true, false},
      {'7', false, true},
      {'N', false, false},
      {'y', false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.graphics_mode);
    PcboardSys sys = sample_sys();
    sys.graphics_mode = c.graphics_mode;
    write_board(sample_dat(), sys);
    start_real();
    read_pcboard_sys();
    read_pcboard_dat();
    EXPECT_EQ(door_state.graphics, c.graphics);
    EXPECT_EQ(serial_state.seven_bit, c.seven_bit);
    // red_code also returns nothing when red is already the current colour, so this check relies
    // on the fresh program start in each pass.
    EXPECT_EQ(red_code().empty(), !c.graphics);
  }
}

TEST_F(PcboardFiles, PcboardSysAndUsersGoBackByteForByte) {
  write_board();
  // PCBOARD.SYS with PCBoard's own bytes in the fields the door keeps.
  std::string sys = read_file("PCB/PCBOARD.SYS");
  // These values run from 0xA0 to 0xBF, for instance 0xA9 at offset 9 and 0xBF at offset 127. A
  // blank or default written over one of these bytes would show up in the comparison below.
  for (size_t i : {9u, 10u, 12u, 40u, 51u, 63u, 70u, 80u, 112u, 127u}) sys[i] = char(0xA0 + i % 32);
  write_file("PCB/PCBOARD.SYS", sys);
  const std::string users = read_file("PCB/USERS");
  start_real();
  read_pcboard_sys();
  read_pcboard_dat();
  load_caller_record();
  EXPECT_EQ(door_state.first_name, "JOHN");
  EXPECT_EQ(door_state.full_name, "JOHN DOE");
  EXPECT_EQ(door_state.connect_speed_text, "Local");
  EXPECT_TRUE(door_state.local_login);
  // PCBOARD.SYS names record 2, so the second USERS record is loaded. full_name above comes from
  // PCBOARD.SYS, which is why the two names differ.
  EXPECT_EQ(door_state.users.user_name.text(), pad_right("USER 2", 25));
  save_caller_record();
  write_pcboard_sys();
  EXPECT_EQ(read_file("PCB/USERS"), users);
  EXPECT_EQ(read_file("PCB/PCBOARD.SYS"), sys);

  // A changed pointer changes only its four bytes of record 2.
  door_state.users.last_read_messages[5] = real_to_mbf(1000.0);
  save_caller_record();
  std::string expected = users;
  // 400 skips record 1, 225 is where the message pointers start in a record, and 20 is entry 5 at
  // four bytes each. 1000 is 0.9765625 times 2 to the 10th: the exponent byte is 0x80 + 10 = 0x8A,
  // and the mantissa byte 0xFA loses its top bit to the sign and becomes 0x7A. The explicit length
  // 4 is needed because the bytes start with NULs, which would otherwise end the string at once.
  expected.replace(400 + 225 + 20, 4, std::string("\x00\x00\x7A\x8A", 4));
  EXPECT_EQ(read_file("PCB/USERS"), expected);

  // Released: bytes 9 on are blank, so PCBoard sees no caller.
  release_pcboard_sys();
  std::string released = read_file("PCB/PCBOARD.SYS");
  EXPECT_EQ(released.substr(0, 9), sys.substr(0, 9));
  // 119 is the 128-byte record less the 9 bytes that are kept.
  EXPECT_EQ(released.substr(9), std::string(119, ' '));
}

TEST_F(PcboardFiles, WriteBackFailuresAreSilent) {
  write_board();
  start_real();
  read_pcboard_sys();
  read_pcboard_dat();
  load_caller_record();
  // Removed only after loading, since a missing file at load time ends the door. Writing back must
  // neither end it nor create the files anew.
  std::remove(host("PCB/USERS").c_str());
  std::remove(host("PCB/PCBOARD.SYS").c_str());
  save_caller_record();
  write_pcboard_sys();
  EXPECT_FALSE(host_exists("PCB/USERS"));
  EXPECT_FALSE(host_exists("PCB/PCBOARD.SYS"));
}

TEST_F(PcboardFiles, DerivedNamesAndMacros) {
  PcboardDat dat = sample_dat();
  dat.network = true;
  dat.node_text = "2";
  start_call(dat);
  door_state.users.scratch_number = 17;
  // Called again because the scratch number was changed after start-up. It also replaces the
  // capture file name that start_call had put into trace_file_name.
  derive_file_names();
  EXPECT_EQ(door_state.scratch_file_name, "17.ARC");
  EXPECT_EQ(door_state.mail_file_name, "17.ARC");
  EXPECT_EQ(door_state.result_file_name, "\\$DOOR.RES");
  EXPECT_EQ(door_state.trace_file_name, "DEBUG2.OUT");
  EXPECT_EQ(door_state.pcboard_sys_name, "C:\\PCB\\PCBOARD.SYS");
  // The call is local, so the index has been -1 until now and $N$ would give 0.
  door_state.port_index = 0;
  struct Case {
    const char* text;
    const char* expanded;
  };
  // A macro is replaced wherever it occurs, even twice in one text. An unknown name or a lone
  // dollar sign stays as it was typed.
  const Case cases[] = {
      {"no macros here", "no macros here"},
      {"$B$ baud", "19200 baud"},
      {"COM$N$", "COM1"},
      {"$R$", "\\$DOOR.RES"},
      {"$@$", "@C:\\PCB\\$DOOR.NAM"},
      {"Hi $FIRST$, $FIRST$!", "Hi JOHN, JOHN!"},
      {"$SCRATCH$ $MAIL$", "17.ARC 17.ARC"},
      {"by $SYSOP$", "by THE SYSOP"},
      {"$UNKNOWN$ $", "$UNKNOWN$ $"},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    expand_macros(text);
    EXPECT_EQ(text, c.expanded);
  }
}

TEST_F(PcboardFiles, RollDateStartsANewDay) {
  start_call();  // 12-22-26; the USERS record says 261221
  door_state.users.minutes_today = 50;
  door_state.users.daily_bytes = real_to_mbf_double(12345.0);
  roll_date();
  // The stored date is year, month, day with two digits each, unlike the 12-22-26 form of the
  // clock's date.
  EXPECT_EQ(door_state.users.last_date_on.text(), "261222");
  EXPECT_EQ(door_state.users.minutes_today, 0);
  EXPECT_EQ(mbf_double_to_real(door_state.users.daily_bytes), 0.0);
  door_state.users.minutes_today = 7;
  roll_date();  // the same day again: nothing changes
  // Were the count cleared on a second call the same day, the caller would get the minutes already
  // used back.
  EXPECT_EQ(door_state.users.minutes_today, 7);
}

TEST_F(PcboardFiles, DoorBatReturnsToTheBoardsDirectory) {
  start_real();
  write_door_bat();
  // The drive is selected first because cd in DOS does not change the current drive. %1 then runs
  // the command given to the batch file as its first argument.
  EXPECT_EQ(read_file("PCB/$DOOR.BAT"), "C:\r\ncd \\PCB\r\n%1\r\n");
}

}  // namespace
