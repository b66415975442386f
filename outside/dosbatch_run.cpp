// dosbatch: the batch interpreter. Lines are read one at a time from the file
// (reopened for every line, as the command interpreter does), expanded, shown
// when echo is on, and run: internal commands here, programs through DOS exec.
#include "outside/dosbatch_run.h"

#include <cstdio>

#include "common/helpers.h"
#include "pc/dos.h"

namespace {

const char* const CRLF = "\r\n";

void say(const std::string& text) {
  fwrite(text.data(), 1, text.size(), stdout);
  fflush(stdout);
}

void say_line(const std::string& text) { say(text + CRLF); }

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string upper_text(const std::string& text) {
  std::string out = text;
  for (char& c : out) c = upper_char(c);
  return out;
}

std::string skip_blanks(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && is_blank(text[i])) ++i;
  return text.substr(i);
}

std::string trim(const std::string& text) {
  std::string out = skip_blanks(text);
  while (!out.empty() && is_blank(out.back())) out.pop_back();
  return out;
}

// Splits off the first word (ended by a blank or tab); rest keeps what follows
// the word, its leading blank included.
std::string first_word(const std::string& text, std::string& rest) {
  std::string t = skip_blanks(text);
  size_t end = 0;
  while (end < t.size() && !is_blank(t[end])) ++end;
  rest = t.substr(end);
  return t.substr(0, end);
}

bool ends_with_bat(const std::string& name) {
  return name.size() >= 4 && upper_text(name.substr(name.size() - 4)) == ".BAT";
}

bool can_open(const std::string& name) {
  int16_t handle = -1;
  if (dos_open(name.c_str(), DOS_ACCESS_READ | DOS_DENY_NONE, handle) != DOS_OK) return false;
  dos_close(handle);
  return true;
}

// What reading the next line gave.
enum class LineRead { line, end_of_file, file_missing };

// Reads the line at state.position and moves the position past it. The line
// ends at LF (a CR before it is dropped); Ctrl-Z ends the file.
LineRead read_batch_line(BatchState& state, std::string& line) {
  line.clear();
  if (state.at_end) return LineRead::end_of_file;
  int16_t handle = -1;
  if (dos_open(state.file_name.c_str(), DOS_ACCESS_READ | DOS_DENY_NONE, handle) != DOS_OK)
    return LineRead::file_missing;
  uint32_t at = 0;
  if (dos_seek(handle, DOS_SEEK_FROM_START, int32_t(state.position), at) != DOS_OK) {
    dos_close(handle);
    return LineRead::end_of_file;
  }
  bool any = false;
  bool done = false;
  char buffer[256];
  while (!done) {
    uint16_t got = 0;
    if (dos_read(handle, buffer, sizeof buffer, got) != DOS_OK || got == 0) break;
    for (uint16_t i = 0; i < got; ++i) {
      char c = buffer[i];
      if (c == 0x1a) {  // Ctrl-Z: the end of the file; nothing after it is read
        state.at_end = true;
        done = true;
        break;
      }
      any = true;
      ++state.position;
      if (c == '\n') {
        done = true;
        break;
      }
      line.push_back(c);
    }
  }
  dos_close(handle);
  if (!any) return LineRead::end_of_file;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return LineRead::line;
}

void echo_command(BatchState& state, const std::string& rest) {
  std::string word = upper_text(trim(rest));
  if (word.empty()) {
    say_line(state.echo_on ? "ECHO is on" : "ECHO is off");
  } else if (word == "OFF") {
    state.echo_on = false;
  } else if (word == "ON") {
    state.echo_on = true;
  } else {
    say_line(rest.substr(1));  // the text after the one separating blank
  }
}

std::string current_directory_text(uint8_t drive) {
  std::string directory;
  if (dos_get_cwd(uint8_t(drive + 1), directory) != DOS_OK) return "";
  return std::string(1, char('A' + drive)) + ":\\" + directory;
}

bool is_drive_name(const std::string& word) {
  return word.size() == 2 && word[1] == ':' && upper_char(word[0]) >= 'A' &&
         upper_char(word[0]) <= 'Z';
}

void cd_command(const std::string& rest) {
  std::string target = trim(rest);
  if (target.empty() || is_drive_name(target)) {
    uint8_t drive = target.empty() ? dos_get_drive() : uint8_t(upper_char(target[0]) - 'A');
    std::string text = current_directory_text(drive);
    say_line(text.empty() ? "Invalid drive" : text);
    return;
  }
  if (dos_chdir(target.c_str()) != DOS_OK) say_line("Invalid directory");
}

void del_command(const std::string& rest) {
  std::string more;
  std::string name = first_word(rest, more);
  if (name.empty()) {
    say_line("Required parameter missing");
    return;
  }
  uint16_t code = dos_delete(name.c_str());
  if (code == DOS_ACCESS_DENIED) {
    say_line("Access denied");
  } else if (code != DOS_OK) {
    say_line("File not found");
  }
}

bool name_exists(const std::string& name) {
  DosFindData found;
  if (dos_find_first(name.c_str(), 0, found) != DOS_OK) return false;
  dos_find_close(found);
  return true;
}

BatchStep run_command(BatchState& state, const std::string& line);

BatchStep if_command(BatchState& state, const std::string& rest) {
  std::string after_condition;
  std::string condition = upper_text(first_word(rest, after_condition));
  std::string command;
  std::string name = first_word(after_condition, command);
  if (condition != "EXIST" || name.empty() || trim(command).empty()) {
    say_line("Syntax error");
    return BatchStep::next_line;
  }
  if (!name_exists(name)) return BatchStep::next_line;
  return run_command(state, command);
}

BatchStep program_command(BatchState& state, const std::string& word, const std::string& tail) {
  std::string program = dos_find_program(word.c_str());
  if (program.empty()) {
    say_line("Bad command or file name");
    return BatchStep::next_line;
  }
  if (ends_with_bat(program)) {
    // Naming another batch file passes control to it for good.
    state.file_name = program;
    state.params.assign(1, word);
    for (const std::string& p : batch_split_parameters(tail)) state.params.push_back(p);
    state.position = 0;
    state.at_end = false;
    return BatchStep::chained;
  }
  // DOS exec searches again from the name as given: the found name may be a host
  // path outside every drive (a PATH entry such as /usr/local/bin).
  uint8_t exit_code = 0;
  fflush(stdout);
  uint16_t code = dos_exec(word.c_str(), tail.c_str(), exit_code);
  if (code == DOS_FILE_NOT_FOUND || code == DOS_PATH_NOT_FOUND) {
    say_line("Bad command or file name");
  } else if (code == DOS_NOT_ENOUGH_MEMORY) {
    say_line("Program too big to fit in memory");
  } else if (code != DOS_OK) {
    say_line("EXEC failure");
  } else {
    state.error_level = exit_code;
  }
  return BatchStep::next_line;
}

// Runs one command (a line after its echo, or the command of an if).
BatchStep run_command(BatchState& state, const std::string& line) {
  std::string rest;
  std::string word = first_word(line, rest);
  if (word.empty()) return BatchStep::next_line;
  std::string name = upper_text(word);
  if (name == "REM") return BatchStep::next_line;
  if (name == "ECHO") {
    echo_command(state, rest);
    return BatchStep::next_line;
  }
  if (name == "CD" || name == "CHDIR") {
    cd_command(rest);
    return BatchStep::next_line;
  }
  if (name == "DEL" || name == "ERASE") {
    del_command(rest);
    return BatchStep::next_line;
  }
  if (name == "IF") return if_command(state, rest);
  if (is_drive_name(word) && trim(rest).empty()) {
    if (dos_set_drive(uint8_t(upper_char(word[0]) - 'A')) != DOS_OK) say_line("Invalid drive");
    return BatchStep::next_line;
  }
  return program_command(state, word, rest);
}

}  // namespace

std::string batch_expand_line(const std::string& line, const std::vector<std::string>& params) {
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '%' && i + 1 < line.size()) {
      char next = line[i + 1];
      if (next >= '0' && next <= '9') {
        size_t n = size_t(next - '0');
        if (n < params.size()) out += params[n];
        ++i;
        continue;
      }
      if (next == '%') {
        out += '%';
        ++i;
        continue;
      }
    }
    out += c;
  }
  return out;
}

std::vector<std::string> batch_split_parameters(const std::string& tail) {
  std::vector<std::string> params;
  std::string current;
  for (char c : tail) {
    if (is_blank(c) || c == ',' || c == ';' || c == '=') {
      if (!current.empty()) params.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) params.push_back(current);
  return params;
}

std::string batch_prompt() { return current_directory_text(dos_get_drive()) + ">"; }

BatchStep batch_run_line(BatchState& state, const std::string& line) {
  std::string command = skip_blanks(line);
  if (command.empty()) return BatchStep::next_line;
  if (state.echo_on) say(std::string(CRLF) + batch_prompt() + command + CRLF);
  return run_command(state, command);
}

// The batch file's name with its drive and directory, so that a `cd` inside the
// batch does not lose the file (the command interpreter keeps the full name too).
std::string full_batch_name(const std::string& name) {
  bool has_drive = name.size() >= 2 && name[1] == ':';
  std::string rest = has_drive ? name.substr(2) : name;
  if (!rest.empty() && (rest[0] == '\\' || rest[0] == '/')) {
    if (has_drive) return name;
    return std::string(1, char('A' + dos_get_drive())) + ":" + rest;
  }
  uint8_t drive = has_drive ? uint8_t(upper_char(name[0]) - 'A') : dos_get_drive();
  std::string directory = current_directory_text(drive);
  if (directory.empty()) return name;
  if (directory.back() != '\\') directory += '\\';
  return directory + rest;
}

int run_batch_file(const std::string& name, const std::vector<std::string>& args) {
  BatchState state;
  state.file_name = name;
  if (!can_open(name)) {
    if (!can_open(name + ".BAT")) {
      say_line("Bad command or file name");
      return BATCH_NOT_FOUND;
    }
    state.file_name = name + ".BAT";
  }
  state.file_name = full_batch_name(state.file_name);
  state.params.assign(1, name);
  for (const std::string& a : args) state.params.push_back(a);

  for (;;) {
    std::string line;
    LineRead read = read_batch_line(state, line);
    if (read == LineRead::end_of_file) break;
    if (read == LineRead::file_missing) {
      say_line("Batch file missing");
      break;
    }
    batch_run_line(state, batch_expand_line(line, state.params));
  }
  return state.error_level;
}
