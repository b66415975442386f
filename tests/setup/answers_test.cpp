// QUILLSET's reading of answers: whole lines, numbers held at a limit,
// blank lines skipped at numeric questions, and the end of the input.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "setup/quillset.h"

namespace {

// An input stream over a string, so that the answer readers run without a terminal. The stream
// reads straight from text's own buffer, so text must stay unchanged and alive as long as in is
// open.
struct MemoryConsole {
  std::string text;
  FILE* in = nullptr;
  SetupConsole console;
  // Empty input takes /dev/null, which ends at once, because fmemopen may refuse a buffer of size
  // zero.
  explicit MemoryConsole(const std::string& input) : text(input) {
    in = text.empty() ? fopen("/dev/null", "rb") : fmemopen(text.data(), text.size(), "rb");
    console = SetupConsole{in, stdout, stderr};
  }
  // Only in is owned here; stdout and stderr are borrowed and stay open.
  ~MemoryConsole() { fclose(in); }
};

// value counts only where is_number is true.
struct NumberCase {
  const char* line;
  bool is_number;
  int64_t value;
};

TEST(ParseNumberAnswer, SignedDecimalAfterBlanksHeldAtTheLimit) {
  const NumberCase cases[] = {
      {"12", true, 12},
      {"   7", true, 7},
      {"\t42", true, 42},
      {"+9", true, 9},
      {"-1", true, -1},
      {"-32768", true, -32768},
      {"65535", true, 65535},
      {"70000", true, 70000},
      {"-70000", true, -70000},
      {"99999999999999999999", true, SETUP_NUMBER_LIMIT},
      {"-99999999999999999999", true, -SETUP_NUMBER_LIMIT},
      {"0012", true, 12},
      {"15 and the rest", true, 15},
      {"abc", false, 0},
      {"12abc", false, 0},
      {"-", false, 0},
      {"+ 5", false, 0},
      {"1.5", false, 0},
      {"", false, 0},
  };
  for (const NumberCase& c : cases) {
    // No case expects 4321, so a parse that reports success without storing a number fails the
    // comparison below.
    int64_t value = 4321;
    EXPECT_EQ(parse_number_answer(c.line, value), c.is_number) << c.line;
    if (c.is_number) {
      EXPECT_EQ(value, c.value) << c.line;
    }
  }
}

TEST(ReadAnswerLine, LinesEndWithLfOrCrLfAndAreCutAt255) {
  // Of these 300 characters the first 255 are the answer and the other 45 are dropped up to the
  // line end.
  std::string long_line(300, 'x');
  MemoryConsole m("first\r\nsecond\n\n" + long_line + "\nafter\nlast without end");
  std::string line;
  const char* expected[] = {"first", "second", ""};
  for (const char* e : expected) {
    ASSERT_TRUE(read_answer_line(m.console, line));
    EXPECT_EQ(line, e);
  }
  ASSERT_TRUE(read_answer_line(m.console, line));
  EXPECT_EQ(line, std::string(255, 'x'));
  ASSERT_TRUE(read_answer_line(m.console, line));
  EXPECT_EQ(line, "after");  // the rest of the long line was skipped, not taken as an answer
  ASSERT_TRUE(read_answer_line(m.console, line));
  EXPECT_EQ(line, "last without end");
  EXPECT_FALSE(read_answer_line(m.console, line));
}

TEST(ReadAnswerLine, FullLineFollowedByCrLfKeepsAll255Characters) {
  // The CR is character 256, just past the limit: it must neither enter the answer nor leave an
  // empty line before "next".
  MemoryConsole m(std::string(255, 'y') + "\r\nnext\r\n");
  std::string line;
  ASSERT_TRUE(read_answer_line(m.console, line));
  EXPECT_EQ(line, std::string(255, 'y'));
  ASSERT_TRUE(read_answer_line(m.console, line));
  EXPECT_EQ(line, "next");
}

TEST(ReadNumberAnswer, BlankLinesDoNotAnswer) {
  // Three blank lines are skipped, one holding a CR and one a tab, before -12 is read with blanks
  // on both sides. "word" is used up as a failed answer, so the third read meets the end.
  MemoryConsole m("\n   \r\n\t\n  -12 \nword\n");
  int64_t value = 0;
  EXPECT_EQ(read_number_answer(m.console, value), NumberAnswer::number);
  EXPECT_EQ(value, -12);
  EXPECT_EQ(read_number_answer(m.console, value), NumberAnswer::not_a_number);
  EXPECT_EQ(read_number_answer(m.console, value), NumberAnswer::input_ended);
}

TEST(ReadNumberAnswer, InputEndingAmongBlankLinesEndsTheRead) {
  MemoryConsole m("\n\n  \n");
  int64_t value = 0;
  EXPECT_EQ(read_number_answer(m.console, value), NumberAnswer::input_ended);
}

// A backslash is put in even after a directory that ends in one, or after an empty one, which
// gives a name at the root.
TEST(NodeFileNames, AreJoinedExactlyAsTyped) {
  EXPECT_EQ(work_directory_name("C:\\PCB\\QUILL", 1), "C:\\PCB\\QUILL\\work1");
  EXPECT_EQ(node_batch_name("C:\\Q\\", 12), "C:\\Q\\\\quill12.bat");
  EXPECT_EQ(node_config_name("d:", 3), "d:\\quill3.CNF");
  EXPECT_EQ(door_file_name(""), "\\quillrun");
}

}  // namespace
