// QUILLSET, the door's setup program: the console dialogue that asks for the
// board's and each node's answers, and the directories and node files it makes
// (node batch file, node configuration file, door file).
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Answers are read as whole lines of up to this many characters; the rest of a
// longer line is skipped.
constexpr size_t SETUP_LINE_CAPACITY = 255;

// The board-wide answers, asked once.
struct SetupAnswers {
  std::string codename;  // upper-cased right after input
  int16_t node_count = 0;
  std::string dsz_path;
  std::string cnfn_path;
  std::string door_directory;  // D
  int16_t kill_own_level = 0;
  int16_t kill_any_level = 0;
  std::string sysop_alias;  // as typed; upper-cased when written
  uint16_t max_messages = 0;
};

// The answers asked again for every node.
struct NodeAnswers {
  std::string board_command;
  std::string comm_port;      // any text; goes into the DSZ command lines
  std::string pcb_directory;  // P
};

// The console QUILLSET talks on: answers come from in, everything it says goes
// to out, and a line that ends the program early goes to error.
struct SetupConsole {
  FILE* in = nullptr;
  FILE* out = nullptr;
  FILE* error = nullptr;
};

// Exit codes of run_setup.
enum : int {
  SETUP_DONE = 0,
  SETUP_INPUT_ENDED = 1,    // standard input ended before the dialogue did
  SETUP_FILE_FAILED = 2,    // a generated file could not be created or written
  SETUP_BAD_PARAMETER = 3,  // a parameter other than --help was given
};

// The whole dialogue and every file and directory it makes; returns the exit code.
// Every answer is checked when it is given; files are written only after the
// last answer, and a failure while writing takes back what this run wrote. So
// does a termination signal caught by pc_catch_termination, after which the
// program ends by that signal.
int run_setup(SetupConsole& console);

// The program's parameters: "--help" (or "-h", "/?") prints the usage on out
// and gives SETUP_DONE; any other parameter prints it on error and gives
// SETUP_BAD_PARAMETER. Nothing is asked or written either way.
int setup_parameters(SetupConsole& console, const std::string& parameter);
// The usage lines, each ended by a line feed.
std::string setup_usage_text();

// Reads one answer line (up to SETUP_LINE_CAPACITY characters, the rest of the
// line skipped; LF or CR LF ends it). False when the input has ended.
bool read_answer_line(SetupConsole& console, std::string& line);

// What reading a numeric answer gave.
enum class NumberAnswer { number, not_a_number, input_ended };
// Reads a number: blank lines are skipped (Enter alone does not answer), then
// the line must hold an optionally signed decimal integer after leading blanks,
// ended by a blank or the line end.
NumberAnswer read_number_answer(SetupConsole& console, int64_t& value);
// The number rule on one line: true with the value when the line (after leading
// blanks) is an optionally signed decimal integer, ended by a blank or the end
// of the line. Values beyond +-SETUP_NUMBER_LIMIT are held at that limit, so
// that any range test sees them as out of range.
constexpr int64_t SETUP_NUMBER_LIMIT = 1000000000;
bool parse_number_answer(const std::string& line, int64_t& value);

// A codename is 1 to 8 letters or digits: it names the packets (C.ML, C.REP).
bool codename_is_valid(const std::string& codename);
// The COMM port answer with its surrounding blanks removed; a valid one is "1" or "2".
std::string trimmed_answer(const std::string& answer);

// Names of the node files and directories, joined exactly as typed (no
// backslash added or removed).
std::string work_directory_name(const std::string& door_directory, int node);
std::string node_batch_name(const std::string& door_directory, int node);
std::string node_config_name(const std::string& door_directory, int node);
std::string door_file_name(const std::string& pcb_directory);

// The lines of the generated files, without line ends.
std::vector<std::string> node_batch_lines(const NodeAnswers& node_answers, int node);
std::vector<std::string> node_config_lines(const SetupAnswers& answers,
                                           const NodeAnswers& node_answers);
std::vector<std::string> door_file_lines(const SetupAnswers& answers,
                                         const NodeAnswers& node_answers, int node);

// Creates (or overwrites) the file with the lines, each ended by CR LF, and
// closes it. On a failure returns false with one line naming the file and the
// reason in failure ("cannot create C:\PCB\quillrun: path not found").
bool write_setup_file(const std::string& dos_name, const std::vector<std::string>& lines,
                      std::string& failure);
// The same with the file's bytes as they are.
bool write_setup_bytes(const std::string& dos_name, const std::string& bytes, std::string& failure);
// The reason for a DOS error code in words ("path not found", ...).
std::string dos_error_reason(uint16_t code);
