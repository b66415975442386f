// Small helpers shared by QUILLRUN, QUILLSET and the outside programs: file
// presence and deletion through DOS names (pc/dos.h), text helpers, and the
// name of the protocol driver's receiving directory.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// True when the file can be opened for reading; directories and missing files
// give false.
bool file_exists(std::string_view name);
// When file_exists: opens the file once with shared read/write access, closes
// it and deletes it. A file that then cannot be opened or deleted is a fatal
// run-time error (run_error with the DOS error code); a missing file is no error.
void delete_if_exists(std::string_view name);

// The text's first capacity characters (all of it when it is shorter).
inline std::string cut(std::string_view text, size_t capacity) {
  return std::string(text.substr(0, capacity));
}
// The decimal digits of a text in their order, every other character skipped; a
// text without digits gives 0. The value is kept modulo 2^32.
int32_t decimal_digits_value(std::string_view text);
// The text with blanks appended up to width, never cut.
std::string pad_right(std::string_view text, size_t width);
// The number in decimal, rounded to a whole number (halves away from zero),
// without blanks; "-" for negative values.
std::string number_text(double number);
// A letter a-z as its capital; any other character as it is.
inline char upper_char(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }
// Letters a-z replaced by A-Z, all else unchanged.
std::string upper_case(std::string_view text);
// True for the words that ask a program for its usage: --help, -h and /?.
bool is_help_parameter(std::string_view word);
// True when text is upper_case(name), compared without making that copy.
bool equals_upper_case(std::string_view text, std::string_view name);
// The text without its trailing blanks.
std::string trim_right(std::string_view text);

// The protocol driver (dsz) receives a file into a directory of its own beside
// the file's place, named TRANSFER_DIRECTORY_PREFIX and six letters or digits,
// and puts the file in place only after a good transfer.
constexpr std::string_view TRANSFER_DIRECTORY_PREFIX = ".dsz-";
// True when host_name has that form (a driver killed before it could remove
// its directory leaves one behind; any other name is somebody else's).
bool is_transfer_directory_name(std::string_view host_name);
