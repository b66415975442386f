// Caller output and input: colour codes, line input with the NS suffix and
// type-ahead words, the More prompt's answers, line editing, display files, the
// keyboard limit, the caller log and the printer copy.
#include "runtime/caller_io.h"

#include <gtest/gtest.h>

#include <string>

#include "pc/bios.h"
#include "pc/clock.h"
#include "pc/memory_line.h"
#include "pc/uart.h"
#include "runtime/door_state.h"
#include "runtime/serial_port.h"
#include "runtime/sysop_console.h"
#include "runtime/watch.h"
#include "runtime_fixture.h"

namespace {

// Shared ground for the tests. start_call() sets up the call from the settings passed to it, so a
// test changes those settings first. Keys are queued with bios_push_text() before the routine that
// reads them runs, because both happen in the same thread. sent() hands over what the caller was
// sent since its last use and empties it, so a bare sent() discards earlier output and each
// comparison sees one step only.
class CallerIo : public RuntimeTest {};

// The routines return the escape sequence instead of sending it, and remember the colour asked for
// last. Red twice gives the code and then an empty string; green in between makes red needed
// again.
TEST_F(CallerIo, ColourCodesAreSentOnlyWhenTheColourChanges) {
  start_call();
  door_state.graphics = true;
  EXPECT_EQ(red_code(), "\x1b[1;31m");
  EXPECT_EQ(red_code(), "");
  EXPECT_EQ(green_code(), "\x1b[1;32m");
  EXPECT_EQ(red_code(), "\x1b[1;31m");
  EXPECT_EQ(reset_code(), "\x1b[0m");
  // The default colour comes from PCBOARD.DAT lines 111 and 110.
  EXPECT_EQ(ansi_color(0), "\x1b[0;37m");
  // A display file may change the colour: the next request sends it again.
  write_file("SHOWN", "text\r\n");
  EXPECT_EQ(white_code(), "\x1b[1;37m");
  display_file("SHOWN", 1);
  EXPECT_EQ(white_code(), "\x1b[1;37m");
}

TEST_F(CallerIo, ColourCodesAreEmptyWithoutGraphics) {
  start_call();
  EXPECT_FALSE(door_state.graphics);
  for (int i = 0; i <= 8; ++i) EXPECT_EQ(ansi_color(i), "") << i;
  // No colour may be remembered while graphics is off, since none reached the caller's screen.
  EXPECT_EQ(door_state.current_color, "");
  display_red("refused");
  newline();
  EXPECT_EQ(sent().find('\x1b'), std::string::npos);
}

TEST_F(CallerIo, InputLineUpperCasesAndTakesTheNonStopSuffixOffTheEnd) {
  start_call();
  struct Case {
    const char* typed;
    const char* buffer;
    bool non_stop;
  };
  // The suffix counts only at the very end and only after a blank or semicolon: " ns" leaves an
  // empty line that is non-stop, while a bare "ns" stays as typed. A false case follows a true
  // one, which also proves that input_line() takes line_count off its non-stop value from the line
  // before.
  const Case cases[] = {
      {"d 5 y", "D 5 Y", false},     {"menu ns", "MENU", true},
      {"menu;ns", "MENU", true},     {" ns", "", true},
      {"ns menu", "NS MENU", false}, {"a ns b", "A NS B", false},
      {"ns", "NS", false},           {"", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // The return has to be queued with the text, as it is what ends input_line().
    bios_push_text(std::string(c.typed) + "\r");
    input_line();
    EXPECT_EQ(door_state.input_buffer, c.buffer);
    EXPECT_EQ(door_state.line_count == LINE_COUNT_NON_STOP, c.non_stop);
  }
}

TEST_F(CallerIo, NextWordSplitsAtBlanksSemicolonsAndCommas) {
  std::string text = "  D 5;Y,,Q";
  // Each call takes a word and the separator after it off the front of text. The two leading
  // blanks are skipped, but the second comma after Y yields an empty word with Q still to come, so
  // an empty result alone does not mean that the text is used up.
  const char* words[] = {"D", "5", "Y", "", "Q", ""};
  for (const char* w : words) EXPECT_EQ(next_word(text), w);
  EXPECT_EQ(text, "");
  std::string long_word(200, 'A');
  // A word is cut at 128 characters.
  EXPECT_EQ(next_word(long_word).size(), 128u);
}

TEST_F(CallerIo, MorePromptAnswers) {
  start_call();
  struct Case {
    const char* typed;
    bool stop;
    int16_t line_count;
    size_t prompts;
  };
  // Yes restarts the count at 1, no sets 2000, which marks the output as aborted, and ns sets
  // -30000, so far below zero that the page length is not reached. An answer that is none of
  // these, such as x, brings the prompt again, hence two prompts in that case.
  const Case cases[] = {
      {"\r", false, 1, 1},        {"y\r", false, 1, 1},    {"n\r", true, 2000, 1},
      {"ns\r", false, -30000, 1}, {"x\ry\r", false, 1, 2}, {"no\r", true, 2000, 1},
  };
  door_state.users.page_length = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // The prompt reads its answer while a command may still have type-ahead words waiting, so it
    // must put back both the input line and the current word.
    door_state.input_buffer = "KEEP THIS";
    door_state.command_word = "WORD";
    // One more than the page length of 20 is the lowest count that pauses; a count of exactly 20
    // does not.
    door_state.line_count = 21;
    bios_push_text(c.typed);
    EXPECT_EQ(more_prompt(), c.stop);
    EXPECT_EQ(door_state.line_count, c.line_count);
    EXPECT_EQ(count_of(sent(), "More:"), c.prompts);
    EXPECT_EQ(door_state.input_buffer, "KEEP THIS");
    EXPECT_EQ(door_state.command_word, "WORD");
  }
}

TEST_F(CallerIo, MorePromptNeverPausesForShortPagesGoodbyeOrAbortedOutput) {
  start_call();
  struct Case {
    int page_length;
    char start_code;
    int16_t line_count;
    bool logged_off;
    bool stop;
  };
  const Case cases[] = {
      {10, '-', 500, false, false},  // a page of 10 lines or less never pauses
      {20, 'g', 500, false, false},    {20, 'k', 500, false, false},
      {20, 'e', 500, false, false},    {20, '-', 2000, false, true},  // output aborted
      {20, '-', 30, true, true},                                      // the call is ending
      {20, '-', 20, false, false},                                    // not yet past the page
      {20, '-', -30000, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.page_length << " " << c.start_code << " " << c.line_count);
    door_state.users.page_length = uint8_t(c.page_length);
    door_state.start_code = c.start_code;
    door_state.line_count = c.line_count;
    door_state.logged_off = c.logged_off;
    // No keys are queued here, so every case has to be decided without reading an answer.
    EXPECT_EQ(more_prompt(), c.stop);
    EXPECT_EQ(count_of(sent(), "More:"), 0u);
  }
}

TEST_F(CallerIo, EditLineKeepsToTheMaximumAndExpandsTabs) {
  start_call();
  std::string text;
  bios_push_text("abcde\t!\r");
  edit_line(text, 20);
  // The tab after five characters fills up to column 8 with three blanks, and the exclamation mark
  // follows.
  EXPECT_EQ(text, "abcde   !");

  sent();
  bios_push_text(
      "abc\b\x7f"
      "xyz\r");
  // The text left from the edit before is not kept. Backspace takes c away and DEL takes b,
  // leaving a; x and y then fill the three places and z is refused.
  edit_line(text, 3);
  EXPECT_EQ(text, "axy");
  std::string echo = sent();
  EXPECT_NE(echo.find("\b \b\b \b"), std::string::npos);
  EXPECT_NE(echo.find("\x07\x18\b \b"), std::string::npos);  // z at the maximum

  // The literal is split because b is a hex digit and would otherwise become part of the \x01
  // escape.
  bios_push_text(
      "a\x01"
      "b\r");
  edit_line(text, 10);
  EXPECT_EQ(text, "ab");
  // Three marks are shown, backed over, blanked and backed over again, which leaves the cursor
  // where it was; the control character itself stays out of the text.
  EXPECT_NE(sent().find("\x18\x18\x18\b\b\b   \b\b\b"), std::string::npos);

  // Bit 7 is cleared unless PCBOARD.DAT allows eight-bit input.
  bios_push_text("\xC1\r");
  edit_line(text, 10);
  // 0xC1 without bit 7 is 0x41, the letter A.
  EXPECT_EQ(text, "A");
  door_state.pcboard_dat.eight_bit_input = true;
  bios_push_text("\xC1\r");
  edit_line(text, 10);
  EXPECT_EQ(text, "\xC1");
}

// A caller on a line in memory behind COM1, with either driver.
class CallerIoOnLine : public CallerIo {
 public:
  void open_line(bool uart_driver) {
    memory_line_attach(line, uart_com1);
    door_state.local_login = false;
    door_state.port_index = 0;
    serial_state.bios_serial = !uart_driver;
    open_port();
  }
  void TearDown() override {
    close_port();
    uart_reset(uart_com1);
    CallerIo::TearDown();
  }
  MemoryLine line;
};

TEST_F(CallerIoOnLine, LfOrNulStraightAfterCrIsPartOfTheLineEnd) {
  // Each text is typed whole, then read as two lines: the caller sees what a
  // plain CR shows, and neither line holds the line end's second byte.
  struct Case {
    const char* what;
    std::string typed;
    const char* first;
    const char* second;
    const char* echo;
  };
  const Case cases[] = {
      {"plain CR", std::string("ab\rcd\r"), "AB", "CD", "ab\r\ncd\r\n"},
      {"CR LF", std::string("ab\r\ncd\r\n"), "AB", "CD", "ab\r\ncd\r\n"},
      {"CR NUL", std::string("ab\r\0cd\r\0", 8), "AB", "CD", "ab\r\ncd\r\n"},
      {"CR LF on an empty line", std::string("\r\ncd\r"), "", "CD", "\r\ncd\r\n"},
  };
  for (bool uart_driver : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (uart_driver ? ", UART driver" : ", BIOS driver"));
      start_call();
      open_line(uart_driver);
      line.output.clear();
      memory_line_type(line, c.typed);
      input_line();
      EXPECT_EQ(door_state.input_buffer, c.first);
      input_line();
      EXPECT_EQ(door_state.input_buffer, c.second);
      drain_output();
      EXPECT_EQ(line.output, c.echo);
      close_port();
    }
  }
}

TEST_F(CallerIoOnLine, OnlyTheFirstByteAfterCrIsTakenIntoTheLineEnd) {
  // A NUL anywhere else is still refused, a second LF still ignored.
  start_call();
  open_line(true);
  memory_line_type(line, std::string("a\0b\r\0\0c\r\n\nd\r", 12));
  input_line();
  EXPECT_EQ(door_state.input_buffer, "AB");
  input_line();
  EXPECT_EQ(door_state.input_buffer, "C");
  input_line();
  EXPECT_EQ(door_state.input_buffer, "D");
  drain_output();
  const std::string refused = "\x18\x18\x18\b\b\b   \b\b\b";
  EXPECT_EQ(line.output, "a" + refused + "b\r\n" + refused + "c\r\nd\r\n");
}

// At a line end the watch step logs the lost carrier (a line end and the echoed
// log line, each of which calls the step again); a function key the sysop
// pressed meanwhile is read by a nested step and acted on once the outer one is
// over, and the carrier is logged once.
TEST_F(CallerIoOnLine, AFunctionKeyReadWhileTheLostCarrierIsLoggedActsAfterwards) {
  start_call();
  open_line(true);
  const bool printer_before = door_state.pcboard_sys.printer_flag.on();
  memory_line_set_modem(line, true, false);
  bios_push_key(uint16_t(SCAN_F3 << 8));
  watch(WatchPoint::line_end);
  EXPECT_TRUE(door_state.logged_off);
  EXPECT_NE(door_state.pcboard_sys.printer_flag.on(), printer_before) << "F3 acted";
  const std::string log = read_file("PCB/CALLER");
  EXPECT_EQ(count_of(log, "Carrier Lost ..."), 1u) << log;
}

TEST_F(CallerIo, CancelledOutputDropsTheQueuedReturnAtTheNextInput) {
  start_call();
  cancel_output();
  EXPECT_EQ(door_state.line_count, LINE_COUNT_ABORTED);
  EXPECT_EQ(door_state.pending_keys, "\r");
  // x was typed while the aborted output ran: it goes with the queued return.
  bios_push_text("xQ\r");
  input_line();
  // If the queued return were still there, it would end the line at once and the buffer would be
  // empty.
  EXPECT_EQ(door_state.input_buffer, "Q");
}

TEST_F(CallerIo, DisplayFileShowsLinesUpToCtrlZWithMacros) {
  start_call();
  // port_index counts from 0 and $N$ shows it from 1, so 1 appears as port 2.
  door_state.port_index = 1;
  write_file("HELLO",
             "Hi $FIRST$ on port $N$\r\nlone\nfeed\r\nlast\x1A"
             "never\r\n");
  display_file("HELLO", 1);
  // Only CR LF ends a line: the lone line feed is dropped and joins its neighbours. The last line
  // stops at Ctrl-Z and gets no line end of its own.
  EXPECT_EQ(sent(), "Hi JOHN on port 2\r\nlonefeed\r\nlast");
  // Mode 2 shows a leading ";" as a blank and expands no macros.
  write_file("BYE", ";Bye $FIRST$\r\n");
  display_file("BYE", 2);
  EXPECT_EQ(sent(), " Bye $FIRST$\r\n");
  // A missing file shows nothing.
  display_file("MISSING", 1);
  EXPECT_EQ(sent(), "");
}

TEST_F(CallerIo, DisplayFileTakesTheGraphicsVariantWhenThereIsOne) {
  start_call();
  write_file("MENU", "plain\r\n");
  write_file("MENUG", "\x1b[2Jcolour\r\n");
  // The file with G added to its name is there already, but it is not used until graphics is on.
  display_file("MENU", 1);
  EXPECT_EQ(sent(), "plain\r\n");
  door_state.graphics = true;
  // Starting from 15 makes the clear visible: without it the count would end at 16.
  door_state.line_count = 15;
  display_file("MENU", 1);
  std::string shown = sent();
  EXPECT_NE(shown.find("\x1b[2Jcolour\r\n"), std::string::npos);
  EXPECT_EQ(door_state.line_count, 1);  // cleared to 0 by the screen clear, then one line
}

TEST_F(CallerIo, NoAtTheMorePromptStopsTheFileAndLaterFiles) {
  start_call();
  // The smallest page length that pauses at all, since 10 or less never does.
  door_state.users.page_length = 11;
  std::string text;
  for (int i = 1; i <= 30; ++i) text += "line " + std::to_string(i) + "\r\n";
  write_file("LONG", text);
  door_state.line_count = 0;
  bios_push_text("n\r");
  display_file("LONG", 1);
  std::string shown = sent();
  // The pause comes once more lines than the page holds have been sent.
  EXPECT_NE(shown.find("line 12\r\n"), std::string::npos);
  EXPECT_EQ(shown.find("line 13\r\n"), std::string::npos);
  EXPECT_EQ(count_of(shown, "More:"), 1u);
  // The answer left line_count at its aborted value, and no input has come since to reset it, so
  // the second display sends nothing.
  display_file("LONG", 1);
  EXPECT_EQ(sent(), "");
}

TEST_F(CallerIo, KeyboardLimitRingsAfterTheFirstMinuteAndEndsTheCall) {
  PcboardDat dat = sample_dat();
  // The limit is in minutes: 3 gives the 180000 ms expected below, with two seconds of leeway.
  dat.keyboard_limit = 3;
  start_call(dat);
  const int64_t before = pc_clock_now_ms();
  EXPECT_EQ(get_key(), lost_carrier_key);
  EXPECT_TRUE(door_state.logged_off);
  const int64_t waited = pc_clock_now_ms() - before;
  EXPECT_GE(waited, 180000);
  EXPECT_LT(waited, 182000);
  std::string shown = sent();
  // Seconds 61, 90, 115, 118 of the second minute and 121, 150, 175, 178 of the third.
  EXPECT_EQ(count_of(shown, "\x07"), 8u);
  EXPECT_NE(shown.find("Keyboard Time Expired!"), std::string::npos);
  std::string log = read_file("PCB/CALLER");
  // A log record is 62 characters and CR LF. The indent of 6 and the message of 22 make 28, and
  // blanks fill the rest.
  EXPECT_EQ(log, "      Keyboard Time Expired!" + std::string(62 - 28, ' ') + "\r\n");
  // Once the call is ending, input returns at once.
  EXPECT_EQ(get_key(), lost_carrier_key);
}

TEST_F(CallerIo, NoKeyboardLimitWithZero) {
  start_call();  // PCBOARD.DAT line 89 is 0
  bios_push_text("x");
  EXPECT_EQ(get_key(), 'x');
  EXPECT_FALSE(door_state.logged_off);
}

TEST_F(CallerIo, CallerLogAppendsOverATrailingCtrlZ) {
  start_call();
  const std::string first = std::string(62, 'a') + "\r\n";
  write_file("PCB/CALLER", first + "\x1A");
  caller_log("Hello", false);
  caller_log(std::string(70, 'b'), false);
  // The new record starts on the old Ctrl-Z, and no new one is written at the end. Hello is padded
  // with 51 blanks to 62 characters; the 70 b's are cut to the 56 that fit after the indent.
  EXPECT_EQ(read_file("PCB/CALLER"), first + "      Hello" + std::string(51, ' ') + "\r\n" +
                                         "      " + std::string(56, 'b') + "\r\n");
  EXPECT_EQ(sent(), "");  // no echo asked
}

TEST_F(CallerIo, CallerLogEchoLeavesTheIndentOutAndNoPathMeansNoLog) {
  PcboardDat dat = sample_dat();
  dat.caller_log_path = "C:";  // shorter than 3 characters: no caller log
  start_call(dat);
  caller_log("Told the caller", true);
  EXPECT_EQ(sent(), "Told the caller\r\n");
  EXPECT_FALSE(host_exists("PCB/CALLER"));
}

TEST_F(CallerIo, NetworkNodeNamesItsOwnCallerLog) {
  PcboardDat dat = sample_dat();
  dat.network = true;
  dat.node_text = "3";
  start_call(dat);
  caller_log("node three", false);
  // The node text is added to the end of the log's file name, so that nodes do not share one log.
  EXPECT_TRUE(host_exists("PCB/CALLER3"));
}

TEST_F(CallerIo, PrintCopyLeavesEscapeSequencesOut) {
  setenv("QUILL_LPT1", (dir + "/printer").c_str(), 1);
  start_call();
  // ESC followed by a plain letter is a whole sequence of two characters, so the c goes with it.
  // The literal is split there because c is a hex digit.
  print_copy(
      "\x1b[1;31m\x1b[0mred\x1b"
      "cplain\x1b[2J!");
  // The variable belongs to the whole process, so it is removed before later tests can print to
  // this one's file.
  unsetenv("QUILL_LPT1");
  EXPECT_EQ(read_file("printer"), "redplain!");
}

TEST_F(CallerIo, PrinterFlagPrintsCallerLogLines) {
  setenv("QUILL_LPT1", (dir + "/printer").c_str(), 1);
  PcboardSys sys = sample_sys();
  sys.printer_flag.set(true);
  start_call(sample_dat(), sys);
  caller_log("printed", false);
  unsetenv("QUILL_LPT1");
  // The printed line has an indent of 10 instead of the log's 6 and is not padded to 62
  // characters.
  EXPECT_EQ(read_file("printer"), "          printed\r\n");
}

}  // namespace
