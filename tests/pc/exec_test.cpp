// DOS exec: the program search, arguments without a shell, the working
// directory, exit codes, batch files through dosbatch.
#include <sys/stat.h>
#include <unistd.h>

#include "pc/ports.h"
#include "pc_fixture.h"

namespace {

// Records what the bus tells a device about children.
std::string g_suspends;
// One string takes both calls, so a test can check their order and their number with a single
// comparison.
void record_suspend(bool child_running) { g_suspends += child_running ? "child;" : "back;"; }

// Each test starts with a copy of pc_argecho in C:\Door, which is also the current directory. The
// program writes its arguments and its working directory, one to a line, to the file named by
// PC_ARGECHO_OUT, and echoed() reads them back.
class ExecTest : public DrivesTest {
 protected:
  std::filesystem::path out;
  std::string saved_path;

  void SetUp() override {
    // The base must run first, since the lines below use the drive roots.
    DrivesTest::SetUp();
    out = d_root / "args.txt";
    setenv("PC_ARGECHO_OUT", out.c_str(), 1);
    unsetenv("PC_ARGECHO_EXIT");
    // getenv returns null for an unset variable, and a std::string must not be built from null.
    const char* p = getenv("PATH");
    saved_path = p ? p : "";
    install(c_root / "Door" / "argecho");
    ASSERT_EQ(dos_chdir("C:\\DOOR"), DOS_OK);
  }
  void TearDown() override {
    setenv("PATH", saved_path.c_str(), 1);
    DrivesTest::TearDown();
  }
  static void install(const std::filesystem::path& to) {
    std::filesystem::create_directories(to.parent_path());
    // copy_file also copies the permission bits, so the copy can be executed like the original.
    std::filesystem::copy_file(std::string(QUILL_BIN) + "/pc_argecho", to,
                               std::filesystem::copy_options::overwrite_existing);
  }
  std::string echoed() { return read_host(out); }
};

TEST_F(ExecTest, ArgumentsAreSplitWithoutAShell) {
  struct Case {
    const char* tail;
    std::vector<std::string> args;
  } cases[] = {
      {"", {}},
      {"   ", {}},
      {"port 1 handshake both sz C:\\WORK1\\QUILL.ML",
       {"port", "1", "handshake", "both", "sz", "C:\\WORK1\\QUILL.ML"}},
      {" a\t b  ", {"a", "b"}},
      {"\"two words\" x\"y z\"", {"two words", "xy z"}},
      {"\"\"", {""}},
      {"a b\r", {"a", "b"}},
      {"x;rm -rf / | cat $(id) `id` > f &",
       {"x;rm", "-rf", "/", "|", "cat", "$(id)", "`id`", ">", "f", "&"}},
  };
  // Blanks separate and quotes join, even in the middle of a word: x"y z" is one argument, xy z.
  // An empty pair of quotes is one empty argument, while a tail of blanks gives none.
  for (const Case& c : cases) EXPECT_EQ(dos_split_tail(c.tail), c.args) << c.tail;

  // Starting from 99 shows that the 0 comes from the call.
  uint8_t code = 99;
  ASSERT_EQ(dos_exec("argecho", "one \"two three\" $(id) ; >x", code), DOS_OK);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(echoed(), "one\ntwo three\n$(id)\n;\n>x\ncwd=" + (c_root / "Door").string() + "\n");
  EXPECT_FALSE(std::filesystem::exists(c_root / "Door" / "x"));  // no shell redirected anything
}

TEST_F(ExecTest, DevicesLetGoOfTheirLinesWhileTheChildRuns) {
  PortDevice d;
  d.first_port = d.last_port = 0x3E0;
  d.suspend = record_suspend;
  register_port_device(d);
  g_suspends.clear();
  uint8_t code;
  ASSERT_EQ(dos_exec("argecho", "", code), DOS_OK);
  // The device is told once before the child runs and once after it, in that order.
  EXPECT_EQ(g_suspends, "child;back;");
  g_suspends.clear();
  EXPECT_EQ(dos_exec("nosuch", "", code), DOS_FILE_NOT_FOUND);
  EXPECT_EQ(g_suspends, "");  // nothing started, nothing suspended
}

TEST_F(ExecTest, ExitCodesAndWorkingDirectory) {
  std::filesystem::create_directories(c_root / "Door" / "Work1");
  ASSERT_EQ(dos_chdir("WORK1"), DOS_OK);
  struct Case {
    const char* exit;
    uint8_t code;
  } cases[] = {{"0", 0}, {"1", 1}, {"99", 99}, {"255", 255}, {"-9", 128 + 9}, {"-15", 128 + 15}};
  // A child ended by a signal comes back as 128 plus the signal's number, as shells report it:
  // signal 9 gives 137 and signal 15 gives 143.
  for (const Case& c : cases) {
    setenv("PC_ARGECHO_EXIT", c.exit, 1);
    uint8_t code = 0;
    ASSERT_EQ(dos_exec("C:\\DOOR\\ARGECHO", "", code), DOS_OK) << c.exit;
    EXPECT_EQ(code, c.code) << c.exit;
  }
  // The child runs in the current DOS directory and not in the one that holds the program. One
  // line is left after six runs because each run writes the file anew.
  EXPECT_EQ(echoed(), "cwd=" + (c_root / "Door" / "Work1").string() + "\n");
}

TEST_F(ExecTest, ProgramSearch) {
  install(d_root / "Bin" / "sz");
  install(c_root / "Tools" / "pkarc");
  // Directories normally carry execute bits, so a search that tested only those would take this
  // one for a program.
  std::filesystem::create_directories(c_root / "Door" / "notaprogram");
  write_host(c_root / "Door" / "plain", "not executable");
  setenv("PATH", (d_root / "Bin").c_str(), 1);  // a host PATH
  struct Case {
    const char* program;
    std::string found;  // "" for none
  } cases[] = {
      {"argecho", "C:\\Door\\argecho"},      // the current directory first
      {"ARGECHO", "C:\\Door\\argecho"},      // any case
      {"ARGECHO.EXE", "C:\\Door\\argecho"},  // a DOS extension finds the Linux program
      {"ARGECHO.BAT", ""},
      {"sz", "D:\\Bin\\sz"},  // then PATH
      {"C:\\TOOLS\\PKARC.EXE", "C:\\Tools\\pkarc"},
      {"\\tools\\pkarc", "C:\\Tools\\pkarc"},
      {"pkarc", ""},  // not on PATH
      {"plain", ""},  // not executable
      {"notaprogram", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(dos_find_program(c.program), c.found) << c.program;

  // Entries are split at semicolons here, since the colon belongs to the drive letter. D:\NONE
  // does not exist and must not spoil the search.
  setenv("PATH", "C:\\TOOLS;D:\\NONE", 1);  // a DOS PATH
  EXPECT_EQ(dos_find_program("PKARC"), "C:\\Tools\\pkarc");
  EXPECT_EQ(dos_find_program("sz"), "");

  uint8_t code;
  EXPECT_EQ(dos_exec("nosuch", "", code), DOS_FILE_NOT_FOUND);
  EXPECT_EQ(dos_exec("C:\\NODIR\\X", "", code), DOS_PATH_NOT_FOUND);
  EXPECT_EQ(dos_exec("E:\\X", "", code), DOS_PATH_NOT_FOUND);
  ASSERT_EQ(dos_exec("PKARC", "m X.ML *.*", code), DOS_OK);
  EXPECT_EQ(echoed(),
            "m\nX.ML\n*.*\ncwd=" + (c_root / "Door").string() + "\n");  // no wildcard expansion
}

TEST_F(ExecTest, BatchFilesRunThroughDosbatch) {
  write_host(c_root / "Door" / "SUB1.BAT", "rem\r\n");
  // The copy bears the name dosbatch but still only echoes, so the test sees the command line that
  // a batch file leads to.
  install(d_root / "Bin" / "dosbatch");  // the stand-in writes what it was given
  setenv("PATH", (d_root / "Bin").c_str(), 1);
  EXPECT_EQ(dos_find_program("sub1"), "C:\\Door\\SUB1.BAT");
  uint8_t code = 1;
  ASSERT_EQ(dos_exec("sub1", "%1 two", code), DOS_OK);
  EXPECT_EQ(code, 0);
  if (!std::filesystem::exists(std::string(QUILL_BIN) + "/dosbatch")) {
    // found on PATH: it gets the batch file's DOS name and the arguments
    EXPECT_EQ(echoed(), "C:\\Door\\SUB1.BAT\n%1\ntwo\ncwd=" + (c_root / "Door").string() + "\n");
  }
}

}  // namespace
