// dosbatch: parameter expansion and splitting, and the commands of a batch file
// run by the real program (echo, rem, cd, drives, del, if exist, programs,
// chaining, line ends).
#include <string>
#include <vector>

#include "outside/dosbatch_run.h"
#include "tests/dosbatch/batch_fixture.h"

namespace {

// Two tests call the line functions directly; the others write batch files to a temporary drive
// C:, run the real dosbatch on them and compare what it printed, its exit code or the log.
// Programs that a batch file starts are links to fakedoor, which logs its name, arguments and
// directory and prints nothing, so they show up in the log and not in the output. Echo starts on,
// so the line that turns it off is itself shown first in most expected outputs.
struct ExpandCase {
  const char* line;
  const char* expanded;
};

// Element 0 is the batch file's own name, %0. Replaced text isn't scanned again: in "%%1 is not
// %1" the pair %% becomes a single %, the 1 after it stays plain text, and only the later %1 turns
// into one.
TEST(BatchExpandLine, ReplacesParametersAndDoublePercent) {
  const std::vector<std::string> params = {"C:\\RUN.BAT", "one", "two"};
  const ExpandCase cases[] = {
      {"echo %1 %2", "echo one two"},
      {"%0", "C:\\RUN.BAT"},
      {"x%3y%9z", "xyz"},  // parameters not given are empty
      {"100%% sure", "100% sure"},
      {"%%1 is not %1", "%1 is not one"},
      {"%x and 50%", "%x and 50%"},  // any other % stays
      {"%1%2%1", "onetwoone"},
  };
  for (const ExpandCase& c : cases)
    EXPECT_EQ(batch_expand_line(c.line, params), c.expanded) << c.line;
}

// A run of separators counts as one and those at either end yield nothing, so "  , " gives no
// parameter at all. Comma, semicolon and equals sign separate just as blanks and tabs do.
TEST(BatchSplitParameters, SeparatorsOfTheCommandInterpreter) {
  EXPECT_EQ(batch_split_parameters(" a  b\tc"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(batch_split_parameters("x,y;z=w"), (std::vector<std::string>{"x", "y", "z", "w"}));
  EXPECT_EQ(batch_split_parameters("C:\\PCB\\QUILL quill1.cnf"),
            (std::vector<std::string>{"C:\\PCB\\QUILL", "quill1.cnf"}));
  EXPECT_TRUE(batch_split_parameters("  , ").empty());
}

using DosbatchScenario = BatchFixture;

// What echo shows for a line run with echo on at the prompt.
std::string shown(const std::string& prompt, const std::string& line) {
  return "\r\n" + prompt + ">" + line + "\r\n";
}

// Whether a line is shown depends on the state before it runs: "echo off" still appears and "Echo
// On" doesn't. A blank line shows nothing even with echo on, a bare echo reports the state, and
// the last line runs although it has no line end.
TEST_F(DosbatchScenario, EchoShowsLinesUntilEchoOff) {
  put("T.BAT",
      "rem a remark\r\n"
      "echo hello  world\r\n"
      "echo\n"
      "\r\n"
      "echo off\r\n"
      "echo quiet now\n"
      "ECHO\r\n"
      "rem\r\n"
      "Echo On\r\n"
      "echo back");
  ProgramRun r = dosbatch({"C:\\T.BAT"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, shown("C:\\", "rem a remark") + shown("C:\\", "echo hello  world") +
                       "hello  world\r\n" + shown("C:\\", "echo") + "ECHO is on\r\n" +
                       shown("C:\\", "echo off") +
                       "quiet now\r\n"
                       "ECHO is off\r\n" +
                       shown("C:\\", "echo back") + "back\r\n");
}

// Text before the Ctrl-Z on the same line still counts, so three is printed.
TEST_F(DosbatchScenario, LinesEndWithCrLfOrLfAndCtrlZEndsTheFile) {
  put("ENDS.BAT", "echo off\r\necho one\necho two\r\necho three\x1a\r\necho never\r\n");
  ProgramRun r = dosbatch({"C:\\ENDS.BAT"});
  EXPECT_EQ(r.out, shown("C:\\", "echo off") + "one\r\ntwo\r\nthree\r\n");
}

TEST_F(DosbatchScenario, ParametersZeroToNine) {
  // %3 wasn't given, so "echo %3" shrinks to a bare echo and reports the state instead of printing
  // an empty line.
  put("P.BAT", "echo off\r\necho %0 [%1] [%2] [%9] 100%% %x\r\necho %3\r\n");
  ProgramRun r = dosbatch({"C:\\P.BAT", "one", "two"});
  EXPECT_EQ(r.out,
            shown("C:\\", "echo off") + "C:\\P.BAT [one] [two] [] 100% %x\r\nECHO is off\r\n");
}

TEST_F(DosbatchScenario, CdAndDriveChangesFollowDosRules) {
  char pattern[] = "/tmp/dosbatch-d-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  fs::path drive_d = pattern;
  extra_env = {{"QUILL_DRIVE_D", drive_d.string()}};
  fs::create_directories(drive_c / "SUB");
  fs::create_directories(drive_d / "Deep");
  add_tool("where");
  put("CD.BAT",
      "echo off\r\n"
      "cd\r\n"
      "cd \\sub\r\n"
      "cd\r\n"
      "where\r\n"
      "d:\r\n"
      "cd\r\n"
      "cd deep\r\n"
      "where\r\n"
      "cd c:\r\n"
      "cd c:\\\r\n"
      "cd\r\n"
      "c:\r\n"
      "cd\r\n"
      "cd \\nowhere\r\n"
      "q:\r\n"
      "cd\r\n");
  ProgramRun r = dosbatch({"C:\\CD.BAT"});
  EXPECT_EQ(r.out, shown("C:\\", "echo off") +
                       "C:\\\r\n"
                       "C:\\SUB\r\n"
                       "D:\\\r\n"
                       "C:\\SUB\r\n"   // the drive change kept C:'s own directory
                       "D:\\DEEP\r\n"  // cd c:\ changed C:, not the current drive
                       "C:\\\r\n"
                       "Invalid directory\r\n"
                       "Invalid drive\r\n"
                       "C:\\\r\n");
  // fakedoor logs a directory on drive C: relative to its root, but D: lies elsewhere and appears
  // as the full host path. That path keeps the host's spelling, Deep, though cd prints DEEP.
  EXPECT_EQ(log_text(), "where in /SUB\nwhere in " + (drive_d / "Deep").string() + "\n");
  fs::remove_all(drive_d);
}

TEST_F(DosbatchScenario, DelAndIfExist) {
  put("A.TXT", "a");
  put("b.txt", "b");
  fs::create_directories(drive_c / "SUB");
  // A.TXT and b.txt must be found whatever letter case the batch file uses. A failing command,
  // such as the second del of a.txt, only prints its message; the lines after it still run.
  put("IF.BAT",
      "echo off\r\n"
      "if exist a.txt echo a there\r\n"
      "IF EXIST A.TXT echo A there\r\n"
      "if exist nothing.txt echo never\r\n"
      "if exist *.txt echo some text files\r\n"
      "if exist SUB echo a directory is no file\r\n"
      "del A.txt\r\n"
      "if exist a.txt echo still there\r\n"
      "del a.txt\r\n"
      "del\r\n"
      "if exist b.txt del B.TXT\r\n"
      "if exist b.txt echo b still there\r\n"
      "if bogus x echo y\r\n"
      "echo done\r\n");
  ProgramRun r = dosbatch({"C:\\IF.BAT"});
  EXPECT_EQ(r.out, shown("C:\\", "echo off") +
                       "a there\r\n"
                       "A there\r\n"
                       "some text files\r\n"
                       "File not found\r\n"
                       "Required parameter missing\r\n"
                       "Syntax error\r\n"
                       "done\r\n");
  EXPECT_FALSE(fs::exists(drive_c / "A.TXT"));
  EXPECT_FALSE(fs::exists(drive_c / "b.txt"));
}

// The arguments reach recorder as they stand: a;b stays one argument, unlike in a parameter list,
// quotes join two words into one, and shell characters have no effect. WHICH.BAT in the current
// directory wins over the program which on PATH, so which leaves no log line.
TEST_F(DosbatchScenario, ProgramsAreFoundAsDosExecFindsThemAndNeverThroughAShell) {
  add_tool("recorder");
  add_tool("TOOL.EXE");
  add_tool("which");
  put("WHICH.BAT", "echo which.bat of the current directory\r\n");
  put("RUN.BAT",
      "echo off\r\n"
      "RECORDER a;b $(touch x) \"two words\" |y >z `id`\r\n"
      "tool one\r\n"
      "nosuchprogram with arguments\r\n"
      "echo goes on\r\n"
      "which\r\n");
  ProgramRun r = dosbatch({"C:\\RUN.BAT"});
  EXPECT_EQ(r.out, shown("C:\\", "echo off") +
                       "Bad command or file name\r\n"
                       "goes on\r\n"
                       "which.bat of the current directory\r\n");
  EXPECT_EQ(log_text(),
            "recorder [a;b] [$(touch] [x)] [two words] [|y] [>z] [`id`] in /\n"
            "TOOL.EXE [one] in /\n");
  for (const char* name : {"x", "y", "z"}) EXPECT_FALSE(fs::exists(drive_c / name)) << name;
}

TEST_F(DosbatchScenario, ProgramsOnAHostPathOutsideTheDrives) {
  char pattern[] = "/tmp/dosbatch-bin-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  fs::path host_bin = pattern;
  fs::create_symlink(std::string(QUILL_BIN) + "/fakedoor", host_bin / "hosttool");
  extra_env = {{"PATH", tools.string() + ":" + host_bin.string()}};
  put("H.BAT", "echo off\r\nhosttool here\r\n");
  ProgramRun r = dosbatch({"C:\\H.BAT"});
  EXPECT_EQ(r.out, shown("C:\\", "echo off"));
  EXPECT_EQ(log_text(), "hosttool [here] in /\n");
  fs::remove_all(host_bin);
}

TEST_F(DosbatchScenario, ExitCodeIsTheLastProgramsErrorLevel) {
  add_tool("exit3");
  add_tool("exit0");
  // exit3 is the last program to run and rem starts none, so 3 survives to the end.
  put("E.BAT", "echo off\r\nexit0\r\nexit3\r\nrem the level stays\r\n");
  EXPECT_EQ(dosbatch({"C:\\E.BAT"}).exit_code, 3);
}

TEST_F(DosbatchScenario, NamingAnotherBatchFilePassesControlForGood) {
  put("FIRST.BAT", "echo off\r\nsecond x,y\r\necho not reached\r\n");
  put("DIR/SECOND.BAT", "echo in %0 with %1 %2\r\necho [%3]\r\n");
  ProgramRun r = dosbatch({"C:\\FIRST.BAT"}, "");
  // SECOND.BAT lies in C:\DIR, not on the way: first it is not found...
  EXPECT_EQ(r.out, shown("C:\\", "echo off") + "Bad command or file name\r\nnot reached\r\n");
  // ...then from C:\DIR it is, and the echo state carries over.
  ProgramRun r2 = dosbatch({"C:\\FIRST.BAT"}, "DIR");
  // %0 is the name as typed, without directory or .BAT; "x,y" arrives as two parameters; and %3,
  // not given, leaves just the brackets.
  EXPECT_EQ(r2.out, shown("C:\\DIR", "echo off") + "in second with x y\r\n[]\r\n");
}

TEST_F(DosbatchScenario, BatchFileNamesOnTheCommandLine) {
  put("RUNME.BAT", "echo off\r\necho ran %0\r\n");
  put("PLAIN", "echo off\r\necho plain ran\r\n");
  EXPECT_EQ(dosbatch({"C:\\runme"}).out, shown("C:\\", "echo off") + "ran C:\\runme\r\n");
  EXPECT_EQ(dosbatch({"plain"}).out, shown("C:\\", "echo off") + "plain ran\r\n");
  // A name given relative to the current directory still finds its next lines
  // after the batch changes directory.
  put("SUB/X.TXT", "");
  put("HOP.BAT", "echo off\r\ncd sub\r\necho still here\r\n");
  EXPECT_EQ(dosbatch({"hop"}).out, shown("C:\\", "echo off") + "still here\r\n");
  ProgramRun missing = dosbatch({"C:\\NOTHERE"});
  EXPECT_EQ(missing.out, "Bad command or file name\r\n");
  EXPECT_EQ(missing.exit_code, BATCH_NOT_FOUND);
  ProgramRun none = dosbatch({});
  EXPECT_EQ(none.exit_code, BATCH_USAGE);
  EXPECT_NE(none.err.find("Usage: dosbatch FILE [ARGS]"), std::string::npos);
}

// Deleting an open file doesn't stop a Linux process from reading it, so the message means that
// dosbatch looks for the file by name again before the next line.
TEST_F(DosbatchScenario, BatchFileDeletedWhileRunning) {
  put("SELF.BAT", "echo off\r\ndel self.bat\r\necho after\r\n");
  EXPECT_EQ(dosbatch({"C:\\SELF.BAT"}).out, shown("C:\\", "echo off") + "Batch file missing\r\n");
}

}  // namespace
