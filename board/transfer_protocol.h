// The protocol question and the protocol driver's command line index, and the
// copying of a packet at the local console: the mail download and the reply
// upload share them.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// Asks for a protocol unless the waiting words name one; returns the letter (upper
// or lower case; compare it upper-cased). When the call ends at the question the
// letter is none of X, Y, G and Z.
char choose_protocol();
// The DSZ command line's index for a protocol letter (either case); -1 for none
// of them.
int protocol_index(char letter);
// Copies the source file into a newly created destination in 1024-byte pieces.
void copy_file(std::string_view source, std::string_view destination);
// The directory part of a DOS file name: up to and including its last "\\" (or
// the drive's ":"); "" for a name in the current directory.
std::string directory_part(std::string_view name);
// True when the DOS directory is there ("" is the current directory, "C:\\" or
// "C:" the drive's root), so that a file can be made in it.
bool directory_found(std::string_view directory);
// Runs the protocol driver (dsz_path) with the command tail and gives its exit
// code. A driver that cannot be started is named on the local screen and in the
// caller log ("Protocol driver not found: C:\\COMM\\DSZ.COM"); false then.
bool run_protocol_driver(std::string_view tail, uint8_t& exit_code);
// The packet files and the caller's copy of them: a file that cannot be opened or
// created is named on the local screen by the DOS error report, then it is the
// fatal run-time error with the DOS error code.
int16_t open_named_file(std::string_view name);
int16_t create_named_file(std::string_view name);
