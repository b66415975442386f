// The sysop's keys served so far: the PCBOARD.SYS flag keys, the forced logoff,
// five minutes more or less, the typing macros, and the flag dialogue.
#include "runtime/sysop_console.h"

#include <gtest/gtest.h>

#include <string>

#include "pc/bios.h"
#include "runtime/caller_io.h"
#include "runtime/door_state.h"
#include "runtime/time_exit.h"
#include "runtime_fixture.h"

namespace {

class SysopConsole : public RuntimeTest {
 public:
  // Queues a key the way the BIOS reports function keys: scan code in the high byte, zero as the
  // character in the low byte. Scan code 0x5E becomes 0x5E00.
  static void press(uint8_t scan_code) { bios_push_key(uint16_t(scan_code << 8)); }
};

TEST_F(SysopConsole, FlagKeysFlipPcboardSysFlags) {
  start_call();
  PcboardSys& sys = door_state.pcboard_sys;
  struct Case {
    uint8_t scan;
    Flag* flag;
  };
  // The pointers go straight into door_state, so each check sees what sysop_key changed there.
  const Case cases[] = {{SCAN_F3, &sys.printer_flag},
                        {SCAN_F4, &sys.page_bell_flag},
                        {SCAN_F7, &sys.alarm_flag},
                        {SCAN_F9, &sys.display_flag}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.scan));
    // A flag is two characters, "-1" for on and " 0" for off. Flipping twice must restore the
    // start value, so the test holds whichever way the sample sets it.
    const std::string before(c.flag->chars, 2);
    sysop_key(c.scan);
    EXPECT_EQ(std::string(c.flag->chars, 2), before == "-1" ? " 0" : "-1");
    sysop_key(c.scan);
    EXPECT_EQ(std::string(c.flag->chars, 2), before);
  }
  sysop_key(SCAN_ALT_X);
  EXPECT_EQ(sys.sysop_next, 'X');
  sysop_key(SCAN_ALT_N);
  EXPECT_EQ(sys.sysop_next, 'N');
  // One field holds the choice: another key replaces it, as N did X, and the same key again blanks
  // it.
  sysop_key(SCAN_ALT_N);
  EXPECT_EQ(sys.sysop_next, ' ');
  sysop_key(0x5E);  // Ctrl-F1: nothing
  EXPECT_FALSE(door_state.logged_off);
}

TEST_F(SysopConsole, UpAndDownGiveOrTakeFiveMinutes) {
  start_call();
  const int16_t left = minutes_left();
  for (int i = 0; i < 3; ++i) sysop_key(SCAN_UP);
  EXPECT_EQ(minutes_left(), left + 15);
  sysop_key(SCAN_DOWN);
  EXPECT_EQ(minutes_left(), left + 10);
}

TEST_F(SysopConsole, ShiftFunctionKeyTypesItsMacro) {
  PcboardDat dat = sample_dat();
  dat.key_macros[2] = "d 5 y";  // PCBOARD.DAT line 99
  start_call(dat);
  // The distance from Shift-F1 is the index of the macro, so +2 types key_macros[2].
  press(SCAN_SHIFT_F1 + 2);
  input_line();  // the sysop key comes back as no key; the macro follows
  // No return was pushed: the one queued after the macro ends the input, and the line arrives in
  // capitals.
  EXPECT_EQ(door_state.input_buffer, "D 5 Y");
  press(SCAN_SHIFT_F1);  // an empty macro line queues only the return
  input_line();
  EXPECT_EQ(door_state.input_buffer, "");
}

TEST_F(SysopConsole, F8DuringADisplayFileEndsTheCall) {
  start_call();
  write_file("LIST", "one\r\ntwo\r\nthree\r\n");
  // The key waits in the buffer before the display begins, so the call ends before the second line
  // is sent.
  press(SCAN_F8);
  display_file("LIST", 1);
  EXPECT_TRUE(door_state.logged_off);
  std::string shown = sent();
  EXPECT_NE(shown.find("Automatic Disconnect Completed!"), std::string::npos);
  EXPECT_EQ(shown.find("two"), std::string::npos);
  EXPECT_NE(read_file("PCB/CALLER").find("      Automatic Disconnect Completed!"),
            std::string::npos);
}

TEST_F(SysopConsole, FlagDialogueOfTheMorePrompt) {
  start_call();
  door_state.input_buffer = "A.ZIP B.ZIP";  // F followed by two names: no question
  flag_files();
  EXPECT_EQ(door_state.flagged_files, "A.ZIP B.ZIP");
  EXPECT_EQ(door_state.input_buffer, "");
  EXPECT_EQ(sent(), "");
  bios_push_text("c.zip\r");
  // The first call used up the names in input_buffer, so this one has to ask. The answer is put in
  // capitals and added to the list.
  flag_files();
  EXPECT_EQ(door_state.flagged_files, "A.ZIP B.ZIP C.ZIP");
  std::string shown = sent();
  EXPECT_NE(shown.find("Flagged files: A.ZIP B.ZIP"), std::string::npos);
  EXPECT_NE(shown.find("Filename(s) to flag: (U)nflag, (Enter)=none? "), std::string::npos);
  bios_push_text("u\r");
  // U without a name empties the whole list.
  flag_files();
  EXPECT_EQ(door_state.flagged_files, "");
}

}  // namespace
