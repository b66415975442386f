// DOS services (interrupt 21h) of the emulated PC: files, directories, search,
// drives, clock, memory blocks, program execution, environment and exit.
// Every call answers like DOS: 0 for success, otherwise a DOS error code.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// DOS error codes the door and the outside programs meet.
enum : uint16_t {
  DOS_OK = 0,
  DOS_INVALID_FUNCTION = 1,
  DOS_FILE_NOT_FOUND = 2,
  DOS_PATH_NOT_FOUND = 3,
  DOS_TOO_MANY_FILES = 4,
  DOS_ACCESS_DENIED = 5,
  DOS_INVALID_HANDLE = 6,
  DOS_NOT_ENOUGH_MEMORY = 8,
  DOS_INVALID_BLOCK = 9,
  DOS_INVALID_FORMAT = 11,
  DOS_INVALID_ACCESS = 12,
  DOS_INVALID_DRIVE = 15,
  DOS_NOT_SAME_DEVICE = 17,
  DOS_NO_MORE_FILES = 18,
  DOS_WRITE_PROTECT = 19,
  DOS_GENERAL_FAILURE = 31,
  DOS_SHARING_VIOLATION = 32,
  DOS_DISK_FULL = 39,
  DOS_FILE_EXISTS = 80,
};

// File attributes (create 3Ch, find first 4Eh).
enum : uint8_t {
  DOS_ATTR_READ_ONLY = 0x01,
  DOS_ATTR_HIDDEN = 0x02,
  DOS_ATTR_SYSTEM = 0x04,
  DOS_ATTR_VOLUME = 0x08,
  DOS_ATTR_DIRECTORY = 0x10,
  DOS_ATTR_ARCHIVE = 0x20,
};

// Handles 0..4 are the standard devices; handle 1 (standard output) is drawn
// on the local screen through the ANSI.SYS-style interpreter.
constexpr int16_t DOS_STDIN = 0;
constexpr int16_t DOS_STDOUT = 1;
constexpr int16_t DOS_STDERR = 2;

// Access codes of 3Dh open: the access in the low 3 bits, the sharing in bits 4-6.
constexpr uint8_t DOS_ACCESS_READ = 0x00;
constexpr uint8_t DOS_ACCESS_WRITE = 0x01;
constexpr uint8_t DOS_ACCESS_READ_WRITE = 0x02;
constexpr uint8_t DOS_DENY_NONE = 0x40;
// Seek methods of 42h seek.
constexpr uint8_t DOS_SEEK_FROM_START = 0;
constexpr uint8_t DOS_SEEK_FROM_CURRENT = 1;
constexpr uint8_t DOS_SEEK_FROM_END = 2;

// 3Dh open. access_code: low 3 bits 0 read, 1 write, 2 read/write; bits 4-6 sharing
// (40h deny none). Opening the names PRN, LPT1..LPT3 opens the printer (QUILL_LPTn;
// DOS_ACCESS_DENIED when that is unset); NUL and CON are the null device and the console.
uint16_t dos_open(const char* name, uint8_t access_code, int16_t& handle);
// 3Ch create or truncate with the given attributes.
uint16_t dos_create(const char* name, uint8_t attributes, int16_t& handle);
// 5Bh create new: fails with DOS_FILE_EXISTS when the file is there (exclusive create).
uint16_t dos_create_new(const char* name, uint8_t attributes, int16_t& handle);
// 3Eh close.
uint16_t dos_close(int16_t handle);
// 3Fh read: done = bytes read (0 at end of file).
uint16_t dos_read(int16_t handle, void* buffer, uint16_t count, uint16_t& done);
// 40h write: done = bytes written. A count of 0 truncates the file at the position.
uint16_t dos_write(int16_t handle, const void* buffer, uint16_t count, uint16_t& done);
// 42h seek: method DOS_SEEK_FROM_START, _CURRENT or _END; position = new offset.
uint16_t dos_seek(int16_t handle, uint8_t method, int32_t offset, uint32_t& position);
// 41h delete.
uint16_t dos_delete(const char* name);
// 56h rename (also moves between directories of one drive).
uint16_t dos_rename(const char* from, const char* to);
// 39h, 3Ah, 3Bh: make, remove and change directory.
uint16_t dos_mkdir(const char* name);
uint16_t dos_rmdir(const char* name);
uint16_t dos_chdir(const char* name);
// 19h current drive (0 = A:), 0Eh select drive.
uint8_t dos_get_drive();
uint16_t dos_set_drive(uint8_t drive);
// 47h current directory of a drive (0 = current, 1 = A:), without drive and
// leading backslash, as DOS gives it ("PCB\WORK1" or "").
uint16_t dos_get_cwd(uint8_t drive, std::string& directory);

// The disk transfer area of find first / find next.
struct DosFindData {
  uint8_t attribute = 0;
  uint16_t time = 0;  // DOS packed time
  uint16_t date = 0;  // DOS packed date
  uint32_t size = 0;
  char name[13] = {};   // the entry's name as DOS shows it, upper case 8.3, NUL-terminated
  int32_t search = -1;  // the emulation's search slot
};
// 4Eh find first matching a DOS pattern (* and ? wildcards in the last component)
// with an attribute mask (hidden, system, directory entries only when asked for);
// 4Fh find next. DOS_NO_MORE_FILES ends the search (also when nothing matched).
// Only host entries with 8.3 names are seen; "." and ".." are not listed.
uint16_t dos_find_first(const char* pattern, uint8_t attributes, DosFindData& found);
uint16_t dos_find_next(DosFindData& found);
// Ends a search early, releasing its slot (DOS has no such call; harmless to skip).
void dos_find_close(DosFindData& found);
// True when a DOS file name matches a DOS wildcard pattern (8.3 rules: * fills the
// rest of the name or extension, ? any one character), case-insensitively.
bool dos_wildcard_match(const char* pattern, const char* name);

// 2Ah date and 2Ch time from the emulated clock (see clock.h).
void dos_get_date(uint16_t& year, uint8_t& month, uint8_t& day, uint8_t& weekday);
void dos_get_time(uint8_t& hour, uint8_t& minute, uint8_t& second, uint8_t& hundredths);

// 48h allocate paragraphs of 16 bytes (largest = biggest block available on failure),
// 49h free. dos_memory gives the bytes of segment:0 of a held block.
uint16_t dos_allocate(uint16_t paragraphs, uint16_t& segment, uint16_t& largest);
uint16_t dos_free(uint16_t segment);
uint8_t* dos_memory(uint16_t segment);

// 4Bh exec: runs a program (searched as given, then with .COM, .EXE, .BAT, in the
// current directory and then PATH) with the command tail split into arguments,
// never through a shell, in the emulated current directory. exit_code is what 4Dh
// would report. The UART stops reading its line while the child runs.
uint16_t dos_exec(const char* program, const char* tail, uint8_t& exit_code);
// The full DOS-style name of a program as dos_exec would find it; "" when not found.
std::string dos_find_program(const char* program);
// The arguments dos_exec makes of a command tail: split at blanks and tabs, double
// quotes group (and are dropped), a trailing CR ends the tail.
std::vector<std::string> dos_split_tail(const char* tail);

// The environment (the PSP's environment block).
bool dos_get_env(const char* name, std::string& value);
// The program's parameters as the PSP gives them (1-based; 0 is the program name).
int dos_param_count();
std::string dos_param(int n);

// 33h Ctrl-Break checking on or off.
void dos_set_break(bool on);

// 4Ch terminate with an exit code: restores the terminal and ends the process.
[[noreturn]] void dos_exit(uint8_t code);

// E4h: the second multitasker's presence call (1 or 2 means present).
uint8_t dos_multitasker_query();

// Translation of a DOS name to the host path (drives, separators, case-insensitive
// components). On failure the DOS error code (2, 3, 15) is returned.
uint16_t dos_host_path(const char* name, std::string& host_path);
