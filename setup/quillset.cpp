// QUILLSET's dialogue and the node files it writes.
#include "setup/quillset.h"

#include "common/helpers.h"
#include "pc/dos.h"
#include "pc/termination.h"

namespace {

const char* const CRLF = "\r\n";

void say(SetupConsole& console, const std::string& text) {
  fwrite(text.data(), 1, text.size(), console.out);
  fflush(console.out);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool only_blanks(const std::string& line) {
  for (char c : line)
    if (!is_blank(c)) return false;
  return true;
}

// Why the dialogue stopped early.
enum class Stop { none, input_ended, file_failed };

// Asks a text question; the answer is the next input line.
Stop ask_text(SetupConsole& console, const std::string& question, std::string& answer) {
  say(console, question);
  return read_answer_line(console, answer) ? Stop::none : Stop::input_ended;
}

// Asks a yes-or-no question; yes is an answer that begins with Y or y.
Stop ask_yes(SetupConsole& console, const std::string& question, bool& yes) {
  std::string answer;
  Stop stop = ask_text(console, question, answer);
  if (stop != Stop::none) return stop;
  say(console, CRLF);
  answer = upper_case(trimmed_answer(answer));
  yes = !answer.empty() && answer[0] == 'Y';
  return Stop::none;
}

// Asks for the path of a file the door will use: when nothing is found under
// it the sysop may keep it anyway, or else is asked again. An empty answer is
// taken as it is.
Stop ask_file_path(SetupConsole& console, const std::string& question,
                   bool (*found)(const std::string&), std::string& path) {
  for (;;) {
    Stop stop = ask_text(console, question, path);
    if (stop != Stop::none) return stop;
    say(console, CRLF);
    if (only_blanks(path) || found(path)) return Stop::none;
    bool yes = false;
    stop = ask_yes(console, path + " does not exist. Use it anyway? (Y/N) -> ", yes);
    if (stop != Stop::none || yes) return stop;
  }
}

// The protocol driver as the door will look for it when it runs it: the DOS
// name on its drive, or a name without a directory in the current directory
// and then on PATH.
bool driver_found(const std::string& path) { return !dos_find_program(path.c_str()).empty(); }
bool list_file_found(const std::string& path) { return file_exists(path); }

// The numbers a numeric answer may take; shown is the range the refusal names.
struct NumberRange {
  int64_t lowest;
  int64_t highest;
  int64_t shown_lowest;
};

const NumberRange NODE_COUNT_RANGE = {-32768, 255, 0};  // 0 or below: no nodes
const NumberRange LEVEL_RANGE = {-32768, 32767, -32768};
const NumberRange MESSAGE_MAXIMUM_RANGE = {1, 65535, 1};

// Asks a numeric question until it gets a number in the range; a word is refused
// with "Please enter a number.", a number outside the range with "Please enter a
// number from A to B.", and the same question is asked again.
Stop ask_number(SetupConsole& console, const std::string& question, const NumberRange& range,
                int64_t& value) {
  for (;;) {
    say(console, question);
    switch (read_number_answer(console, value)) {
      case NumberAnswer::number:
        if (value >= range.lowest && value <= range.highest) return Stop::none;
        say(console, "Please enter a number from " + std::to_string(range.shown_lowest) + " to " +
                         std::to_string(range.highest) + "." + CRLF);
        break;
      case NumberAnswer::input_ended:
        return Stop::input_ended;
      case NumberAnswer::not_a_number:
        say(console, std::string("Please enter a number.") + CRLF);
        break;
    }
  }
}

std::string dsz_line(const NodeAnswers& node_answers, const char* protocol_part) {
  return "DSZ port " + node_answers.comm_port + " handshake both " + protocol_part;
}

// What this run made and wrote, so that a failure can take it back: directories
// in the order they were made, files with what they held before.
struct WrittenFile {
  std::string name;
  bool existed = false;
  std::string old_bytes;
};
struct SetupRun {
  std::vector<std::string> made_directories;
  std::vector<WrittenFile> written_files;
};

// How a DOS directory stands: there (files can be made in it), or why not.
uint16_t directory_state(const std::string& directory) {
  DosFindData found;
  const std::string pattern = directory + "\\*.*";
  uint16_t code = dos_find_first(pattern.c_str(), 0, found);
  dos_find_close(found);
  if (code == DOS_OK || code == DOS_NO_MORE_FILES || code == DOS_FILE_NOT_FOUND) return DOS_OK;
  return code;
}

// True when an entry of that name (file or directory) is there.
bool entry_exists(const std::string& name) {
  DosFindData found;
  uint16_t code = dos_find_first(
      name.c_str(), DOS_ATTR_DIRECTORY | DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM | DOS_ATTR_READ_ONLY,
      found);
  dos_find_close(found);
  return code == DOS_OK;
}

// Makes a directory and remembers it as this run's.
uint16_t make_directory(SetupRun& run, const std::string& directory) {
  uint16_t code = dos_mkdir(directory.c_str());
  if (code == DOS_OK) run.made_directories.push_back(directory);
  return code;
}

// Takes back what this run made: restores overwritten files, deletes new ones
// and removes the directories it made, the last made first.
void take_back(SetupRun& run) {
  for (auto file = run.written_files.rbegin(); file != run.written_files.rend(); ++file) {
    std::string ignored;
    if (file->existed) {
      write_setup_bytes(file->name, file->old_bytes, ignored);
    } else {
      dos_delete(file->name.c_str());
    }
  }
  for (auto dir = run.made_directories.rbegin(); dir != run.made_directories.rend(); ++dir)
    dos_rmdir(dir->c_str());
  run.written_files.clear();
  run.made_directories.clear();
}

// What a file holds now, to put back if the run fails; false when it is not there.
bool read_old_bytes(const std::string& dos_name, std::string& bytes) {
  bytes.clear();
  int16_t handle = -1;
  if (dos_open(dos_name.c_str(), DOS_DENY_NONE | DOS_ACCESS_READ, handle) != DOS_OK) return false;
  // Read no more than the file's length: a device reads without end.
  uint32_t left = 0;
  uint32_t start = 0;
  if (dos_seek(handle, DOS_SEEK_FROM_END, 0, left) != DOS_OK ||
      dos_seek(handle, DOS_SEEK_FROM_START, 0, start) != DOS_OK)
    left = 0;
  char piece[4096];
  while (left > 0) {
    uint16_t want = left > sizeof piece ? uint16_t(sizeof piece) : uint16_t(left);
    uint16_t done = 0;
    if (dos_read(handle, piece, want, done) != DOS_OK || done == 0) break;
    bytes.append(piece, done);
    left -= done;
  }
  dos_close(handle);
  return true;
}

// Writes one generated file, remembering what it replaced.
bool write_run_file(SetupRun& run, const std::string& dos_name,
                    const std::vector<std::string>& lines, std::string& failure) {
  bool already_taken = false;
  for (const WrittenFile& w : run.written_files)
    already_taken = already_taken || w.name == dos_name;
  // A file written twice by this run (two nodes sharing a PCB directory) keeps
  // its first record: that one holds what was there before the run.
  if (!already_taken) {
    WrittenFile file;
    file.name = dos_name;
    file.existed = read_old_bytes(dos_name, file.old_bytes);
    run.written_files.push_back(file);
  }
  return write_setup_file(dos_name, lines, failure);
}

// The codename: 1 to 8 letters or digits, asked again until it is one.
Stop ask_codename(SetupConsole& console, std::string& codename) {
  for (;;) {
    Stop stop = ask_text(console, "What is your CODENAME -> ", codename);
    if (stop != Stop::none) return stop;
    if (codename_is_valid(codename)) break;
    say(console, std::string("The codename must be 1 to 8 letters or digits.") + CRLF);
  }
  codename = upper_case(codename);
  return Stop::none;
}

// The door directory: made when it is not there; asked again when it is not
// there and cannot be made.
Stop ask_door_directory(SetupConsole& console, SetupRun& run, std::string& door_directory) {
  for (;;) {
    Stop stop =
        ask_text(console,
                 std::string("What directory are you running Quillpost from? (for example,") +
                     CRLF + "C:\\PCB\\QUILL) -> ",
                 door_directory);
    if (stop != Stop::none) return stop;
    say(console, CRLF);
    // A failure to make it (because it exists) is silent.
    uint16_t made = make_directory(run, door_directory);
    if (made == DOS_OK) {
      say(console, door_directory + " directory made" + CRLF);
      return Stop::none;
    }
    uint16_t state = directory_state(door_directory);
    if (state == DOS_OK) return Stop::none;
    say(console, door_directory + " cannot be made: " + dos_error_reason(made) + CRLF);
  }
}

Stop board_questions(SetupConsole& console, SetupRun& run, SetupAnswers& answers) {
  Stop stop = ask_codename(console, answers.codename);
  if (stop != Stop::none) return stop;

  int64_t number = 0;
  stop = ask_number(console, "How many nodes (phone lines) are you running? ", NODE_COUNT_RANGE,
                    number);
  if (stop != Stop::none) return stop;
  answers.node_count = int16_t(number);
  say(console, CRLF);

  stop = ask_file_path(
      console,
      std::string("What is the FULL path of your DSZ.COM (for example, C:\\COMM\\DSZ.COM)") + CRLF +
          " -> ",
      driver_found, answers.dsz_path);
  if (stop != Stop::none) return stop;

  stop =
      ask_file_path(console,
                    std::string("What is the full path of your CNFN file (in your GEN directory)") +
                        CRLF + "(For Example, C:\\PCB\\GEN\\CNFN) -> ",
                    list_file_found, answers.cnfn_path);
  if (stop != Stop::none) return stop;

  stop = ask_door_directory(console, run, answers.door_directory);
  if (stop != Stop::none) return stop;

  stop =
      ask_number(console,
                 std::string("What security level should be needed to kill messages to and from ") +
                     CRLF + "yourself? -> ",
                 LEVEL_RANGE, number);
  if (stop != Stop::none) return stop;
  answers.kill_own_level = int16_t(number);

  stop = ask_number(
      console,
      std::string("What security level should be needed to be able to kill any message?") + CRLF +
          "-> ",
      LEVEL_RANGE, number);
  if (stop != Stop::none) return stop;
  answers.kill_any_level = int16_t(number);

  stop = ask_text(console, "What is the name YOU use on other BBSs? -> ", answers.sysop_alias);
  if (stop != Stop::none) return stop;

  stop = ask_number(
      console,
      std::string("What is the maximum number of messages you want your users to be able to") +
          CRLF + "at once? (1-65536) -> ",
      MESSAGE_MAXIMUM_RANGE, number);
  answers.max_messages = uint16_t(number);
  return stop;
}

// The node's PCB directory, where its door file goes: when it is not there the
// sysop may have it made, or gives another.
Stop ask_pcb_directory(SetupConsole& console, SetupRun& run, std::string& pcb_directory) {
  for (;;) {
    Stop stop = ask_text(console, "What is the PCB \"default\" directory for this node? -> ",
                         pcb_directory);
    if (stop != Stop::none) return stop;
    say(console, CRLF);
    uint16_t state = directory_state(pcb_directory);
    if (state == DOS_OK) return Stop::none;
    bool yes = false;
    stop = ask_yes(console, pcb_directory + " does not exist. Make it now? (Y/N) -> ", yes);
    if (stop != Stop::none) return stop;
    if (!yes) continue;
    uint16_t made = make_directory(run, pcb_directory);
    if (made == DOS_OK) {
      say(console, pcb_directory + " directory made" + CRLF);
      return Stop::none;
    }
    say(console, pcb_directory + " cannot be made: " + dos_error_reason(made) + CRLF);
  }
}

Stop node_questions(SetupConsole& console, SetupRun& run, int node, NodeAnswers& node_answers) {
  say(console, "\x1b[2J");
  say(console, "Information for Node # " + number_text(node) + " : " + CRLF + CRLF);
  Stop stop =
      ask_text(console, "What is the command to bring this node up? (for example, BOARD)-> ",
               node_answers.board_command);
  if (stop != Stop::none) return stop;
  for (;;) {
    stop = ask_text(console, "Which COMM port is this node using? (1 or 2) -> ",
                    node_answers.comm_port);
    if (stop != Stop::none) return stop;
    node_answers.comm_port = trimmed_answer(node_answers.comm_port);
    if (node_answers.comm_port == "1" || node_answers.comm_port == "2") break;
    say(console, std::string("Please enter 1 or 2.") + CRLF);
  }
  say(console, CRLF);
  return ask_pcb_directory(console, run, node_answers.pcb_directory);
}

// What the dialogue shows for the node once its answers are in; the work
// directory is made later, with the files, and is reported now when it is there.
void announce_node(SetupConsole& console, const SetupAnswers& answers, int node) {
  say(console, "Performing Setup for Node # " + number_text(node) + CRLF);
  std::string work = work_directory_name(answers.door_directory, node);
  if (entry_exists(work)) say(console, work + " already exists!" + CRLF);
}

// Makes the node's work directory and writes its three files.
Stop set_up_node(SetupConsole& console, SetupRun& run, const SetupAnswers& answers, int node,
                 const NodeAnswers& node_answers) {
  // Making the work directory never stops the setup: it is there already.
  make_directory(run, work_directory_name(answers.door_directory, node));

  std::string failure;
  if (!write_run_file(run, node_batch_name(answers.door_directory, node),
                      node_batch_lines(node_answers, node), failure) ||
      !write_run_file(run, node_config_name(answers.door_directory, node),
                      node_config_lines(answers, node_answers), failure) ||
      !write_run_file(run, door_file_name(node_answers.pcb_directory),
                      door_file_lines(answers, node_answers, node), failure)) {
    fprintf(console.error, "QUILLSET: %s\n", failure.c_str());
    fprintf(console.error, "QUILLSET: the files and directories this run made are taken back\n");
    fflush(console.error);
    return Stop::file_failed;
  }
  return Stop::none;
}

void closing_words(SetupConsole& console) {
  std::string text = "\x1b[2J";
  text += std::string("Setup is done!") + CRLF + "You only have three things left to do: " + CRLF +
          CRLF;
  text +=
      std::string("(1) If your PCB directory and you QUILLRUN directory are on different drives,") +
      CRLF + "    you will need to modify the batch files and add the drives.  " + CRLF + CRLF;
  text += std::string("(2) You will need to create the CONF.QUL file - see the documentation.") +
          CRLF + CRLF;
  text += std::string("(3) You need to add QUILLRUN to your doors.dat file(s).") + CRLF + CRLF;
  say(console, text);
}

int stop_code(SetupConsole& console, SetupRun& run, Stop stop) {
  take_back(run);
  if (int signal_number = pc_termination_signal()) {
    say(console, CRLF);
    fprintf(console.error,
            "QUILLSET: stopped; the files and directories this run made are taken back\n");
    fflush(console.error);
    pc_end_by_signal(signal_number);
  }
  if (stop == Stop::input_ended) {
    fprintf(console.error, "QUILLSET: standard input ended before the setup was done\n");
    fflush(console.error);
    return SETUP_INPUT_ENDED;
  }
  return SETUP_FILE_FAILED;
}

}  // namespace

bool codename_is_valid(const std::string& codename) {
  if (codename.empty() || codename.size() > 8) return false;
  for (char c : codename) {
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool digit = c >= '0' && c <= '9';
    if (!letter && !digit) return false;
  }
  return true;
}

std::string trimmed_answer(const std::string& answer) {
  size_t first = 0;
  while (first < answer.size() && is_blank(answer[first])) ++first;
  size_t last = answer.size();
  while (last > first && is_blank(answer[last - 1])) --last;
  return answer.substr(first, last - first);
}

std::string setup_usage_text() {
  return "Usage: quillset\n"
         "Asks about the board and each node on the console, then writes per node n\n"
         "quill<n>.bat, quill<n>.CNF and the directory work<n> into the door directory,\n"
         "and the door file quillrun into the node's PCBoard directory.\n"
         "DOS drives in the answers are host directories: set QUILL_DRIVE_C (and any\n"
         "other QUILL_DRIVE_X) before running it.\n";
}

int setup_parameters(SetupConsole& console, const std::string& parameter) {
  if (is_help_parameter(parameter)) {
    say(console, setup_usage_text());
    return SETUP_DONE;
  }
  fprintf(console.error, "QUILLSET: unknown parameter %s\n%s", parameter.c_str(),
          setup_usage_text().c_str());
  fflush(console.error);
  return SETUP_BAD_PARAMETER;
}

bool read_answer_line(SetupConsole& console, std::string& line) {
  line.clear();
  // Told to stop: no answer counts any more, not even one already typed.
  if (pc_termination_signal()) return false;
  bool any = false;
  for (;;) {
    int c = getc(console.in);
    if (c == EOF) break;
    any = true;
    if (c == '\n') break;
    // One character more than the capacity is kept, so that a CR right after
    // a full line is still recognised as part of the line end.
    if (line.size() <= SETUP_LINE_CAPACITY) line.push_back(char(c));
  }
  if (!any || pc_termination_signal()) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() > SETUP_LINE_CAPACITY) line.resize(SETUP_LINE_CAPACITY);
  return true;
}

bool parse_number_answer(const std::string& line, int64_t& value) {
  size_t i = 0;
  while (i < line.size() && is_blank(line[i])) ++i;
  bool negative = false;
  if (i < line.size() && (line[i] == '+' || line[i] == '-')) {
    negative = line[i] == '-';
    ++i;
  }
  size_t first_digit = i;
  int64_t magnitude = 0;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
    magnitude = magnitude * 10 + (line[i] - '0');
    if (magnitude > SETUP_NUMBER_LIMIT) magnitude = SETUP_NUMBER_LIMIT;
    ++i;
  }
  if (i == first_digit) return false;
  if (i < line.size() && !is_blank(line[i])) return false;
  value = negative ? -magnitude : magnitude;
  return true;
}

NumberAnswer read_number_answer(SetupConsole& console, int64_t& value) {
  std::string line;
  for (;;) {
    if (!read_answer_line(console, line)) return NumberAnswer::input_ended;
    if (only_blanks(line)) continue;  // Enter alone does not answer
    return parse_number_answer(line, value) ? NumberAnswer::number : NumberAnswer::not_a_number;
  }
}

std::string work_directory_name(const std::string& door_directory, int node) {
  return door_directory + "\\work" + number_text(node);
}

std::string node_batch_name(const std::string& door_directory, int node) {
  return door_directory + "\\quill" + number_text(node) + ".bat";
}

std::string node_config_name(const std::string& door_directory, int node) {
  return door_directory + "\\quill" + number_text(node) + ".CNF";
}

std::string door_file_name(const std::string& pcb_directory) {
  return pcb_directory + "\\quillrun";
}

// node_batch: removes a stale hand-off file, runs the door, then passes control
// to the hand-off file when the door left one, else brings the board back.
std::vector<std::string> node_batch_lines(const NodeAnswers& node_answers, int node) {
  std::string n = number_text(node);
  return {
      "if exist sub" + n + ".bat del sub" + n + ".bat",
      "quillrun quill" + n + ".cnf " + node_answers.pcb_directory,
      "if exist sub" + n + ".bat sub" + n,
      "cd " + node_answers.pcb_directory,
      "if exist event.bat event",
      node_answers.board_command,
  };
}

// The node configuration file: 16 lines, the meaning of each is its position.
std::vector<std::string> node_config_lines(const SetupAnswers& answers,
                                           const NodeAnswers& node_answers) {
  return {
      "HANDSHAKE",
      upper_case(answers.codename),
      answers.cnfn_path,
      answers.dsz_path,
      dsz_line(node_answers, "sx"),
      dsz_line(node_answers, "rx -c"),
      dsz_line(node_answers, "sx -k"),
      dsz_line(node_answers, "rx -c -k"),
      dsz_line(node_answers, "sz"),
      dsz_line(node_answers, "rz"),
      number_text(answers.kill_own_level),
      number_text(answers.kill_any_level),
      dsz_line(node_answers, "sb -k -g"),
      dsz_line(node_answers, "rb -g"),
      upper_case(answers.sysop_alias),
      number_text(answers.max_messages),
  };
}

// door_file: what PCBoard runs when a caller opens the door.
std::vector<std::string> door_file_lines(const SetupAnswers& answers,
                                         const NodeAnswers& node_answers, int node) {
  std::string n = number_text(node);
  return {
      "echo off",
      "rem get to the QUILLRUN directory",
      "cd " + answers.door_directory,
      "rem run this nodes door batch file",
      "if exist up" + n + " del up" + n,
      "if exist down" + n + " del down" + n,
      "quill" + n,
      "rem in case that batch file is missing, bring back board",
      "cd " + node_answers.pcb_directory,
      "if exist event.bat event",
      node_answers.board_command,
  };
}

std::string dos_error_reason(uint16_t code) {
  switch (code) {
    case DOS_FILE_NOT_FOUND:
      return "file not found";
    case DOS_PATH_NOT_FOUND:
      return "path not found";
    case DOS_TOO_MANY_FILES:
      return "too many open files";
    case DOS_ACCESS_DENIED:
      return "access denied";
    case DOS_INVALID_HANDLE:
      return "invalid handle";
    case DOS_INVALID_DRIVE:
      return "invalid drive";
    case DOS_WRITE_PROTECT:
      return "disk write-protected";
    case DOS_GENERAL_FAILURE:
      return "general failure";
    case DOS_SHARING_VIOLATION:
      return "sharing violation";
    case DOS_DISK_FULL:
      return "disk full";
    default:
      return "DOS error " + number_text(code);
  }
}

bool write_setup_file(const std::string& dos_name, const std::vector<std::string>& lines,
                      std::string& failure) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + CRLF;
  return write_setup_bytes(dos_name, bytes, failure);
}

bool write_setup_bytes(const std::string& dos_name, const std::string& bytes,
                       std::string& failure) {
  int16_t handle = -1;
  uint16_t code = dos_create(dos_name.c_str(), 0, handle);
  if (code != DOS_OK) {
    failure = "cannot create " + dos_name + ": " + dos_error_reason(code);
    return false;
  }
  size_t at = 0;
  while (at < bytes.size()) {
    size_t left = bytes.size() - at;
    uint16_t count = left > 0x8000 ? uint16_t(0x8000) : uint16_t(left);
    uint16_t done = 0;
    code = dos_write(handle, bytes.data() + at, count, done);
    if (code != DOS_OK || done != count) {
      failure = "cannot write " + dos_name + ": " +
                (code != DOS_OK ? dos_error_reason(code) : std::string("disk full"));
      dos_close(handle);
      return false;
    }
    at += done;
  }
  code = dos_close(handle);
  if (code != DOS_OK) {
    failure = "cannot close " + dos_name + ": " + dos_error_reason(code);
    return false;
  }
  return true;
}

int run_setup(SetupConsole& console) {
  say(console, std::string("\x1b[2J") + CRLF);
  say(console, std::string("Quillpost Door Setup Program version ") + "2.70" + CRLF);
  say(console, std::string(CRLF) + CRLF);

  SetupRun run;
  SetupAnswers answers;
  Stop stop = board_questions(console, run, answers);
  if (stop != Stop::none) return stop_code(console, run, stop);

  // Every answer first; the files only when all of them are in.
  std::vector<NodeAnswers> nodes;
  for (int node = 1; node <= answers.node_count; ++node) {
    NodeAnswers node_answers;
    stop = node_questions(console, run, node, node_answers);
    if (stop != Stop::none) return stop_code(console, run, stop);
    announce_node(console, answers, node);
    nodes.push_back(node_answers);
  }
  for (int node = 1; node <= answers.node_count; ++node) {
    stop = set_up_node(console, run, answers, node, nodes[size_t(node - 1)]);
    if (stop != Stop::none) return stop_code(console, run, stop);
  }
  // Told to stop while the files were written: nothing of them stays.
  if (pc_termination_signal()) return stop_code(console, run, Stop::input_ended);

  closing_words(console);
  return SETUP_DONE;
}
