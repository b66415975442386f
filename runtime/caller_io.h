// Caller output and input: everything sent to the caller or read from the caller
// goes through here (colour codes, display with its local copy, line input with
// type-ahead, the "More:" page pause and its flag dialogue, display files with
// macros, the keyboard input file, the caller log, the printer copy). At fixed
// points these call the watch step (watch.h), which looks at carrier, keys,
// limits and the status line.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// Colour codes: ESC "[" + table text + "m", or "" when graphics is off or the
// colour is already current.
std::string ansi_color(int index);
std::string red_code();
std::string green_code();
std::string yellow_code();
std::string blue_code();
std::string magenta_code();
std::string cyan_code();
std::string white_code();
std::string reset_code();
void default_color();

// The output primitive and its relatives.
void display(std::string_view text);
void display_char(char c);
void newline();
void display_line(std::string_view text);
void display_red(std::string_view text);
void display_green(std::string_view text);
void display_yellow(std::string_view text);
void bell();
void display_spaces(int n);
void display_space();
void erase_input_line(int n);

// Input.
uint8_t get_key();
void edit_line(std::string& text, int max_length);
void input_line(int erase_width = 0);
std::string next_word(std::string& text);
void next_command_word();
// The first character of the command word; '\0' for an empty word.
char first_of_command_word();
void prompt(std::string_view question, std::string_view hint);
void prompt_input(std::string_view question, std::string_view hint);
void prompt_or_none(std::string_view question, std::string_view hint);

// Paging and display files. Mode 1 for the door and chat, mode 2 at the end of the call.
bool more_prompt();
// The More prompt's F answer: the list of flagged files.
void flag_files();
void display_file(std::string_view name, int mode);
// The display-file macros ($B$, $N$, $R$, $@$, $FIRST$, $SCRATCH$, $MAIL$, $SYSOP$).
void expand_macros(std::string& text);

// The keyboard input file the sysop names (Alt-I): get_key takes its characters
// before it waits. Opening sets input_file_active when the file can be read.
bool open_input_file(const std::string& name);
void close_input_file();
// The next character of the keyboard input file; -1 at its end (the file is then
// closed and input_file_active cleared) or when none is open.
int input_file_next_char();

// PCBoard's caller log (64-byte records) and the printer copy.
void caller_log(std::string_view text, bool echo);
void caller_log_raw(std::string_view text, bool echo);
void print_copy(std::string_view text);

// The debug trace (LINDEBUG): opened at start-up, copied into by display.
void open_trace_file();
void close_trace_file();
void write_trace(std::string_view text);
