// Time limits, carrier watch and exit: minutes across midnight on the virtual
// clock, the event cut, the time limit by start code, the end of the call in
// the caller log and in the written-back files, fatal_error's "$door.err" and
// exit code 99, the run-time error trap, move_file.
#include "runtime/time_exit.h"

#include <gtest/gtest.h>

#include <csignal>
#include <new>
#include <string>

#include "common/run_error.h"
#include "pc/bios.h"
#include "pc/clock.h"
#include "runtime/caller_io.h"
#include "runtime/door_state.h"
#include "runtime_fixture.h"

namespace {

// The helpers build the two things these tests compare most: moments on the virtual clock, and
// exact lines of the two logs.
class TimeExit : public RuntimeTest {
 public:
  // A logon ten minutes before midnight, so that short calls already cross into the next day. The
  // minute (23 * 60 + 50 = 1430) and the text have to agree.
  static PcboardSys late_logon(int allowed) {
    PcboardSys sys = sample_sys();
    sys.logon_minute = 23 * 60 + 50;
    sys.logon_time.set("23:50");
    sys.time_allowed = int16_t(allowed);
    return sys;
  }
  // A moment in December 2026 for the virtual clock; day 22 is the "12-22-26" of the expected log
  // lines.
  static int64_t at(int day, int hour, int minute, int second = 0) {
    return pc_clock_from_parts(2026, 12, day, hour, minute, second);
  }
  // A caller log line is blank-padded to 62 characters and closed with CR LF, 64 bytes in all. The
  // text may not be longer than 62, since the unsigned subtraction would wrap.
  static std::string log_line(const std::string& text) {
    return text + std::string(62 - text.size(), ' ') + "\r\n";
  }
  // Lines count from 1: the loop steps over n - 1 line ends, and the log must contain that many.
  std::string error_log_line(int n) {
    std::string log = read_file("$door.err");
    size_t start = 0;
    for (int i = 1; i < n; ++i) start = log.find("\r\n", start) + 2;
    return log.substr(start, log.find("\r\n", start) - start);
  }
};

TEST_F(TimeExit, MinutesAcrossMidnight) {
  start_call(sample_dat(), late_logon(60), at(22, 23, 55));
  EXPECT_EQ(minutes_used(), 5);
  pc_clock_advance(25 * 60 * 1000);  // 00:20 the next day
  // The clock now reads minute 20 and the logon was minute 1430, so a day is added: 20 + 1440 -
  // 1430 = 30.
  EXPECT_EQ(minutes_used(), 30);
  EXPECT_EQ(minutes_left(), 30);
  EXPECT_EQ(door_state.pcboard_sys.minutes_remaining, 30);
  door_state.pcboard_sys.minutes_credit = 5;
  door_state.pcboard_sys.minutes_granted = 2;
  door_state.pcboard_sys.minutes_added = 1;
  // All three extra amounts count on top of the allowance: 60 - 30 + 5 + 2 + 1 = 38.
  EXPECT_EQ(minutes_left(), 38);
}

TEST_F(TimeExit, EventCutsTheAllowanceAtStartUp) {
  PcboardDat dat = sample_dat();
  dat.event_active = true;
  dat.event_time = "01:00";
  // The buffer is taken off the time to the event: 23:50 to 01:00 is 70 minutes, less 5 gives 65.
  // That is below the 120 allowed, so the allowance is cut.
  dat.event_buffer = 5;
  write_board(dat, late_logon(120));
  write_lines("quill1.cnf", {"HANDSHAKE"});
  start_program({"quill1.cnf", "C:\\PCB"}, at(22, 23, 50));
  // The capture must be running before door_startup, because the notice is sent during the start;
  // start_call would begin it too late.
  begin_capture();
  door_startup();
  EXPECT_NE(sent().find("\r\nTime limit reduced because an event is scheduled in 65 minutes.\r\n"),
            std::string::npos);
  EXPECT_EQ(minutes_left(), 65);
  EXPECT_EQ(door_state.pcboard_sys.time_allowed, 65);
  EXPECT_FALSE(event_due());
  pc_clock_advance(70 * 60 * 1000);  // 01:00
  EXPECT_TRUE(event_due());
}

TEST_F(TimeExit, SlidingEventKeepsTheAllowanceButStillComesDue) {
  PcboardDat dat = sample_dat();
  dat.event_active = true;
  dat.event_slides = true;
  dat.event_time = "01:00";
  dat.event_buffer = 5;
  start_call(dat, late_logon(120), at(22, 23, 50));
  event_check();
  EXPECT_EQ(sent(), "");
  // A sliding event gives way to the caller, so there is no notice and the full 120 minutes stay.
  EXPECT_EQ(minutes_left(), 120);
  pc_clock_advance(69 * 60 * 1000);  // 00:59
  EXPECT_FALSE(event_due());
  pc_clock_advance(60 * 1000);
  EXPECT_TRUE(event_due());
  // The count to the event includes the buffer, so at 01:00 it is 0 - 5 = -5. Being due goes by
  // the event time itself: at 00:59, inside the buffer, it was still false.
  EXPECT_EQ(minutes_until_event(), -5);
}

TEST_F(TimeExit, TimeLimitEndsTheCallOnlyForTheCallersStartCodes) {
  struct Case {
    char start_code;
    bool ends;
  };
  const Case cases[] = {{'-', true}, {'N', true}, {'K', false}, {'g', false}, {'R', false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start_code);
    start_call(sample_dat(), sample_sys(), at(22, 15, 0));  // 60 minutes used of 60
    // The log is removed so that only lines of this pass are compared; read_file gives an empty
    // string for a missing file, which the rows without a line rely on.
    std::remove(host("PCB/CALLER").c_str());
    door_state.start_code = c.start_code;
    check_time_limit();
    EXPECT_EQ(door_state.logged_off, c.ends);
    EXPECT_EQ(read_file("PCB/CALLER"), c.ends ? log_line("      Time Limit Exceeded!") : "");
  }
  // While the sysop chats the time limit waits.
  start_call(sample_dat(), sample_sys(), at(22, 15, 0));
  // Without the chat this same state, with start code '-' and no time left, ends the call, as the
  // first row shows.
  door_state.chat_active = true;
  check_time_limit();
  EXPECT_FALSE(door_state.logged_off);
}

TEST_F(TimeExit, CarrierLossIsConfirmedThenEndsTheCallEvenOnAFullPage) {
  struct Case {
    char start_code;
    bool logged;
  };
  // Start code R also ends the call, as the exit code demands for every row, but writes no log
  // line and shows no message.
  const Case cases[] = {{'-', true}, {'N', true}, {'R', false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start_code);
    start_call();
    std::remove(host("PCB/CALLER").c_str());
    door_state.local_login = false;  // a caller on the line, and no carrier on it
    door_state.start_code = c.start_code;
    door_state.users.page_length = 20;
    door_state.line_count = 25;  // the log line's echo comes past the end of a page
    // The check runs in a forked child whose door_state is lost to this process, so the verdict
    // comes back as the exit code and the texts through files. At least 2000 ms must pass on the
    // virtual clock before the loss is believed. The trace file is closed before the exit so that
    // the output can be read afterwards.
    EXPECT_EXIT(
        {
          alarm(20);  // a page pause waiting on the dead line would never end
          const int64_t before = pc_clock_now_ms();
          check_carrier();
          const bool confirmed = pc_clock_now_ms() - before >= 2000;
          close_trace_file();
          std::exit(door_state.logged_off && confirmed ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(read_file("PCB/CALLER"), c.logged ? log_line("      Carrier Lost ...") : "");
    const std::string shown = read_file("CAPTURE.OUT");
    EXPECT_EQ(count_of(shown, "More:"), 0u);
    EXPECT_EQ(count_of(shown, "Carrier Lost ..."), c.logged ? 1u : 0u);
  }
}

TEST_F(TimeExit, AdjustCreditCountsWholeMinutes) {
  start_call();
  adjust_credit(300);
  // Seconds are turned into minutes on each call, dropping the remainder toward zero: 300 gives 5
  // and -59 gives 0. Adding up seconds first would leave 241, or 4 minutes.
  adjust_credit(-59);
  EXPECT_EQ(door_state.pcboard_sys.minutes_credit, 5);
  adjust_credit(-300);
  EXPECT_EQ(door_state.pcboard_sys.minutes_credit, 0);
}

TEST_F(TimeExit, ReturnToTheBoardKeepsTheCallerAndWritesNoLogLines) {
  // Logged on at 14:00 with 60 minutes, so at 14:20 there are 40 left.
  start_call(sample_dat(), sample_sys(), at(22, 14, 20));
  const std::string users = read_file("PCB/USERS");
  bios_push_text("\r");
  input_line();  // every input line brings minutes_remaining up to date
  EXPECT_EXIT(close_door(), ::testing::ExitedWithCode(0), "");
  EXPECT_NE(read_file("CAPTURE.OUT").find("Returning to system.  Please wait...\r\n"),
            std::string::npos);
  EXPECT_EQ(read_file("PCB/CALLER"), "");
  EXPECT_EQ(read_file("PCB/USERS"), users);
  std::string sys = read_file("PCB/PCBOARD.SYS");
  ASSERT_EQ(sys.size(), PCBOARD_SYS_SIZE);
  EXPECT_EQ(sys.substr(84, 8), "JOHN DOE");
  // 40 is 28h, stored low byte first. The length 2 is given because the string holds a zero byte.
  EXPECT_EQ(sys.substr(109, 2), std::string("\x28\x00", 2));  // 40 minutes left
}

TEST_F(TimeExit, EndOfCallLinesAndTheReleasedNode) {
  struct Case {
    char start_code;
    const char* status;
  };
  const Case cases[] = {{'g', " Off Automatically"}, {'-', " Off Abnormally"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    start_call(sample_dat(), sample_sys(), at(22, 14, 25));
    std::remove(host("PCB/CALLER").c_str());
    // This flag decides between the two endings: set, close_door ends the call and releases the
    // node; clear, it hands the caller back to the board.
    door_state.logged_off = true;
    door_state.start_code = c.start_code;
    // The credit separates the two totals: the log and the screen show all 25 minutes, the user
    // record only 20.
    door_state.pcboard_sys.minutes_credit = 5;
    const std::string users_before = read_file("PCB/USERS");
    EXPECT_EXIT(close_door(), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(read_file("PCB/CALLER"),
              log_line("      Minutes Used: 25") +
                  log_line(std::string("12-22-26 (14:25)  JOHN DOE") + c.status) +
                  log_line(std::string(62, '*')));
    std::string shown = read_file("CAPTURE.OUT");
    EXPECT_NE(shown.find("Minutes Used: 25\r\n"), std::string::npos);
    EXPECT_NE(shown.find("Thanks for calling, JOHN!\r\n"), std::string::npos);
    // PCBoard finds no caller on the node any more.
    std::string sys = read_file("PCB/PCBOARD.SYS");
    // Bytes 0 to 8 are kept and the other 119 of the 128 are blanked, the caller's name among
    // them.
    EXPECT_EQ(sys.substr(9), std::string(119, ' '));
    // The caller's record: a new day, today's minutes without the sysop's credit.
    std::string users = read_file("PCB/USERS");
    // User records are 400 bytes long and JOHN DOE is record 2, so his starts at byte 400. The
    // records on both sides must stay as they were.
    std::string record = users.substr(400, 400);
    EXPECT_EQ(record.substr(87, 6), "261222");
    EXPECT_EQ(record.substr(93, 5), "14:00");
    EXPECT_EQ(record.substr(183, 2), std::string("\x14\x00", 2));  // 25 - 5
    EXPECT_EQ(record.substr(115, 8), std::string(8, '\0'));
    EXPECT_EQ(users.substr(0, 400), users_before.substr(0, 400));
    EXPECT_EQ(users.substr(800), users_before.substr(800));
  }
}

TEST_F(TimeExit, LocalTestEndsWithoutTheCallersLinesAndLeavesPcboardSysAlone) {
  for (bool logged_off : {false, true}) {
    SCOPED_TRACE(logged_off);
    write_board();
    const std::string sys = read_file("PCB/PCBOARD.SYS");
    const std::string users = read_file("PCB/USERS");
    start_program({"quill1.cnf", "C:\\PCB", "LOCAL"}, at(22, 14, 30));
    door_startup();
    // Started after door_startup, so the capture holds only what close_door sends.
    begin_capture();
    door_state.logged_off = logged_off;
    EXPECT_EXIT(close_door(), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(read_file("PCB/PCBOARD.SYS"), sys);
    EXPECT_EQ(read_file("PCB/USERS"), users);  // record 1 goes back as it was read
    EXPECT_EQ(read_file("PCB/CALLER"), "");
    const std::string shown = read_file("CAPTURE.OUT");
    EXPECT_EQ(shown.find("Returning to system."), std::string::npos);
    EXPECT_EQ(shown.find("Thanks for calling"), std::string::npos);
  }
}

TEST_F(TimeExit, EventDueAtTheEndMovesEventSys) {
  PcboardDat dat = sample_dat();
  // The event is one minute past due at 14:31, with no buffer in play.
  dat.event_active = true;
  dat.event_slides = true;
  dat.event_time = "14:30";
  dat.event_buffer = 0;
  dat.exit_after_call = true;
  start_call(dat, sample_sys(), at(22, 14, 31));
  write_file("PCB/EVENT.SYS", "event batch\r\n");
  door_state.logged_off = true;
  EXPECT_EXIT(close_door(), ::testing::ExitedWithCode(0), "");
  EXPECT_FALSE(host_exists("PCB/EVENT.SYS"));
  EXPECT_EQ(read_file("PCB/EVENT.BAT"), "event batch\r\n");
  std::string log = read_file("PCB/CALLER");
  // The event line has to stand directly before the closing row of asterisks.
  EXPECT_NE(
      log.find(log_line("      Scheduled Event ran at 14:31") + log_line(std::string(62, '*'))),
      std::string::npos);
  // Byte 8 lies just before the part that is blanked when the node is released, so the mark
  // survives.
  EXPECT_EQ(read_file("PCB/PCBOARD.SYS")[8], 'X');
}

TEST_F(TimeExit, FatalErrorWritesDoorErrAndEndsWithNinetyNine) {
  start_call();
  // An older entry shows that the error log is appended to and not replaced.
  write_file("$door.err", "earlier\r\n");
  door_state.program_name = "Quillpost";
  EXPECT_EXIT(fatal_error("Error: Something broke"), ::testing::ExitedWithCode(99), "");
  EXPECT_EQ(error_log_line(1), "earlier");
  EXPECT_EQ(error_log_line(2), std::string("12-22-26 14:00 Quillpost ") + version_text);
  EXPECT_EQ(error_log_line(3), " Error: Something broke");
  // The same message gets one leading blank in "$door.err" but six in the caller log.
  EXPECT_EQ(read_file("PCB/CALLER"), log_line("      Error: Something broke"));
  // The batch file changes to the board's drive and directory and then runs its first parameter.
  EXPECT_EQ(read_file("PCB/$DOOR.BAT"), "C:\r\ncd \\PCB\r\n%1\r\n");
}

TEST_F(TimeExit, RunTimeFaultsEndThroughTheFatalPath) {
  struct Case {
    const char* name;
    void (*fault)();
    const char* prefix;
  };
  // Three ways into the same ending: a direct run_error, a signal, and the new-handler. The last
  // calls whatever handler is installed, so install_error_trap must have run before the fault.
  const Case cases[] = {
      {"invalid number", [] { run_error(106); }, " Runtime error: 106 PC="},
      {"file not found", [] { run_error(2); }, " Runtime error: 2 PC="},
      {"divide error", [] { std::raise(SIGFPE); }, " Runtime error: 200 PC="},
      {"bad memory access", [] { std::raise(SIGSEGV); }, " Runtime error: 216 PC="},
      {"no memory left", [] { std::get_new_handler()(); }, " Runtime error: 203 PC="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_call();
    std::remove(host("$door.err").c_str());
    // The trap is installed in the child only, so the test process keeps its own signal and new
    // handlers.
    EXPECT_EXIT(
        {
          install_error_trap();
          c.fault();
        },
        ::testing::ExitedWithCode(99), "");
    std::string line = error_log_line(2);
    ASSERT_EQ(line.substr(0, std::string(c.prefix).size()), c.prefix);
    std::string address = line.substr(std::string(c.prefix).size());
    // Four hex digits, a colon and four more; only the form is checked, since the address varies
    // with the fault.
    ASSERT_EQ(address.size(), 9u) << address;
    EXPECT_EQ(address[4], ':');
    EXPECT_EQ(address.find_first_not_of("0123456789ABCDEF:"), std::string::npos) << address;
  }
}

TEST_F(TimeExit, RuntimeErrorTextNamesTheAddress) {
  // The upper 16 bits come before the colon and the lower 16 after it, each padded to four digits:
  // 0x10 gives 0000:0010.
  EXPECT_EQ(runtime_error_text(106, 0x1A2B3C4D), "Runtime error: 106 PC=1A2B:3C4D");
  EXPECT_EQ(runtime_error_text(2, 0x00000010), "Runtime error: 2 PC=0000:0010");
}

TEST_F(TimeExit, MoveFileRenamesOrCopiesAcrossDrives) {
  start_call();
  write_file("PCB/EVENT.SYS", "rename me");
  move_file("C:\\PCB\\EVENT.SYS", "C:\\PCB\\EVENT.BAT");
  EXPECT_FALSE(host_exists("PCB/EVENT.SYS"));
  EXPECT_EQ(read_file("PCB/EVENT.BAT"), "rename me");

  // Another drive: the rename fails and the file is copied, then the source deleted.
  const std::string other = dir + "/other";
  mkdir(other.c_str(), 0755);
  // D: is a directory below the test's own, so read_file can reach the copy as "other/BIG".
  setenv("QUILL_DRIVE_D", other.c_str(), 1);
  std::string big(150000, 'x');
  // A different letter at every 997th byte makes a block that is lost, repeated or out of order
  // show up in the comparison.
  for (size_t i = 0; i < big.size(); i += 997) big[i] = char('a' + i % 26);
  write_file("PCB/BIG", big);
  move_file("C:\\PCB\\BIG", "D:\\BIG");
  EXPECT_EQ(read_file("other/BIG"), big);
  EXPECT_FALSE(host_exists("PCB/BIG"));
  // A target that cannot be created leaves the source alone.
  write_file("PCB/KEEP", "keep");
  // The source may be deleted only after a complete copy, and here not even the target's directory
  // exists.
  move_file("C:\\PCB\\KEEP", "D:\\NO\\SUCH\\DIR\\KEEP");
  EXPECT_EQ(read_file("PCB/KEEP"), "keep");
  unsetenv("QUILL_DRIVE_D");
}

}  // namespace
