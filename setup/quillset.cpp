// QUILLSET's dialogue and the node files it writes.
#include "setup/quillset.h"

#include "common/helpers.h"
#include "pc/dos.h"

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

// Asks a numeric question until it gets a number; a word is refused with
// "Please enter a number." and the same question is asked again.
Stop ask_number(SetupConsole& console, const std::string& question, uint16_t& value) {
  for (;;) {
    say(console, question);
    switch (read_number_answer(console, value)) {
      case NumberAnswer::number:
        return Stop::none;
      case NumberAnswer::input_ended:
        return Stop::input_ended;
      case NumberAnswer::not_a_number:
        say(console, std::string("Please enter a number.") + CRLF);
        break;
    }
  }
}

Stop ask_signed(SetupConsole& console, const std::string& question, int16_t& value) {
  uint16_t bits = 0;
  Stop stop = ask_number(console, question, bits);
  value = int16_t(bits);
  return stop;
}

std::string dsz_line(const NodeAnswers& node_answers, const char* protocol_part) {
  return "DSZ port " + node_answers.comm_port + " handshake both " + protocol_part;
}

Stop board_questions(SetupConsole& console, SetupAnswers& answers) {
  Stop stop = ask_text(console, "What is your CODENAME -> ", answers.codename);
  if (stop != Stop::none) return stop;
  answers.codename = upper_case(answers.codename);

  stop = ask_signed(console, "How many nodes (phone lines) are you running? ", answers.node_count);
  if (stop != Stop::none) return stop;
  say(console, CRLF);

  stop = ask_text(
      console,
      std::string("What is the FULL path of your DSZ.COM (for example, C:\\COMM\\DSZ.COM)") + CRLF +
          " -> ",
      answers.dsz_path);
  if (stop != Stop::none) return stop;
  say(console, CRLF);

  stop = ask_text(console,
                  std::string("What is the full path of your CNFN file (in your GEN directory)") +
                      CRLF + "(For Example, C:\\PCB\\GEN\\CNFN) -> ",
                  answers.cnfn_path);
  if (stop != Stop::none) return stop;
  say(console, CRLF);

  stop = ask_text(console,
                  std::string("What directory are you running Quillpost from? (for example,") +
                      CRLF + "C:\\PCB\\QUILL) -> ",
                  answers.door_directory);
  if (stop != Stop::none) return stop;
  say(console, CRLF);

  // The door directory: a failure (it exists, no parent, ...) is silent.
  if (dos_mkdir(answers.door_directory.c_str()) == DOS_OK)
    say(console, answers.door_directory + " directory made" + CRLF);

  stop =
      ask_signed(console,
                 std::string("What security level should be needed to kill messages to and from ") +
                     CRLF + "yourself? -> ",
                 answers.kill_own_level);
  if (stop != Stop::none) return stop;

  stop = ask_signed(
      console,
      std::string("What security level should be needed to be able to kill any message?") + CRLF +
          "-> ",
      answers.kill_any_level);
  if (stop != Stop::none) return stop;

  stop = ask_text(console, "What is the name YOU use on other BBSs? -> ", answers.sysop_alias);
  if (stop != Stop::none) return stop;

  return ask_number(
      console,
      std::string("What is the maximum number of messages you want your users to be able to") +
          CRLF + "at once? (1-65536) -> ",
      answers.max_messages);
}

Stop node_questions(SetupConsole& console, int node, NodeAnswers& node_answers) {
  say(console, "\x1b[2J");
  say(console, "Information for Node # " + number_text(node) + " : " + CRLF + CRLF);
  Stop stop =
      ask_text(console, "What is the command to bring this node up? (for example, BOARD)-> ",
               node_answers.board_command);
  if (stop != Stop::none) return stop;
  stop =
      ask_text(console, "Which COMM port is this node using? (1 or 2) -> ", node_answers.comm_port);
  if (stop != Stop::none) return stop;
  say(console, CRLF);
  stop = ask_text(console, "What is the PCB \"default\" directory for this node? -> ",
                  node_answers.pcb_directory);
  if (stop != Stop::none) return stop;
  say(console, CRLF);
  return Stop::none;
}

// Makes the node's work directory and writes its three files.
Stop set_up_node(SetupConsole& console, const SetupAnswers& answers, int node,
                 const NodeAnswers& node_answers) {
  say(console, "Performing Setup for Node # " + number_text(node) + CRLF);
  std::string work = work_directory_name(answers.door_directory, node);
  if (dos_mkdir(work.c_str()) != DOS_OK) say(console, work + " already exists!" + CRLF);

  std::string failure;
  if (!write_setup_file(node_batch_name(answers.door_directory, node),
                        node_batch_lines(node_answers, node), failure) ||
      !write_setup_file(node_config_name(answers.door_directory, node),
                        node_config_lines(answers, node_answers), failure) ||
      !write_setup_file(door_file_name(node_answers.pcb_directory),
                        door_file_lines(answers, node_answers, node), failure)) {
    fprintf(console.error, "QUILLSET: %s\n", failure.c_str());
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

int stop_code(SetupConsole& console, Stop stop) {
  if (stop == Stop::input_ended) {
    fprintf(console.error, "QUILLSET: standard input ended before the setup was done\n");
    fflush(console.error);
    return SETUP_INPUT_ENDED;
  }
  return SETUP_FILE_FAILED;
}

}  // namespace

bool read_answer_line(SetupConsole& console, std::string& line) {
  line.clear();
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
  if (!any) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() > SETUP_LINE_CAPACITY) line.resize(SETUP_LINE_CAPACITY);
  return true;
}

bool parse_number_answer(const std::string& line, uint16_t& value) {
  size_t i = 0;
  while (i < line.size() && is_blank(line[i])) ++i;
  bool negative = false;
  if (i < line.size() && (line[i] == '+' || line[i] == '-')) {
    negative = line[i] == '-';
    ++i;
  }
  size_t first_digit = i;
  uint16_t bits = 0;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
    bits = uint16_t(bits * 10u + unsigned(line[i] - '0'));
    ++i;
  }
  if (i == first_digit) return false;
  if (i < line.size() && !is_blank(line[i])) return false;
  value = negative ? uint16_t(0u - bits) : bits;
  return true;
}

NumberAnswer read_number_answer(SetupConsole& console, uint16_t& value) {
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

  SetupAnswers answers;
  Stop stop = board_questions(console, answers);
  if (stop != Stop::none) return stop_code(console, stop);

  for (int node = 1; node <= answers.node_count; ++node) {
    NodeAnswers node_answers;
    stop = node_questions(console, node, node_answers);
    if (stop == Stop::none) stop = set_up_node(console, answers, node, node_answers);
    if (stop != Stop::none) return stop_code(console, stop);
  }

  closing_words(console);
  return SETUP_DONE;
}
