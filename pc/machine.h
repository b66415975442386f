// The emulated PC's own wiring between its parts (not for the door's code):
// drive and name translation results, the screen cells, the terminal mirror,
// the keyboard buffer, the errno translation shared by the DOS calls and the
// reading of a host directory's entries.
#pragma once
#include <dirent.h>

#include <cstdint>
#include <string>
#include <vector>

// ---- Letters ----

// The letter in upper case (ASCII letters only, as DOS compares names).
inline char dos_upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// ---- DOS names (dos_names.cpp) ----

// A DOS name translated to the host: the drive (0 = A:), the host path and the
// components below the drive's root in their host spelling.
struct ResolvedName {
  uint8_t drive = 2;
  std::string host_path;
  std::vector<std::string> components;
  bool exists = false;  // the last component was found on the host
  // The directory holding the last component was read (so a name not found
  // there is a missing file, not a missing path).
  bool directory_read = false;
};
// Translates a DOS name; 0 or the DOS error (3 for a missing directory or an
// unmapped drive, 15 for a drive that is no letter).
uint16_t resolve_dos_name(const char* name, ResolvedName& out);
// Its two steps: the host path as the name spells it (the drive, the current
// directory, "." and ".." applied; nothing asked of the host), then the host
// spelling of each component (spelled_missing: the name as spelled is known
// not to be there).
uint16_t spell_dos_name(const char* name, ResolvedName& out);
uint16_t resolve_spelled_name(ResolvedName& out, bool spelled_missing);
// The host directory of a drive's root ("" when unmapped), and of its current directory.
std::string drive_root(uint8_t drive);
std::string drive_cwd_host(uint8_t drive);
// The DOS spelling ("C:\PCB\WORK1") of a host path below some mapped drive;
// "" when no drive holds it.
std::string dos_name_of_host(const std::string& host_path);
// Host errno to DOS error code; for ENOENT the host path tells 2 from 3.
uint16_t dos_error_from_errno(int error, const std::string& host_path = std::string());
// Case-insensitive match of a name inside a host directory: the host spelling,
// exact match first; "" when there is none.
std::string find_in_host_dir(const std::string& dir, const std::string& name);
// True when the last component of a DOS name is a device (PRN, LPT1..3, NUL, CON);
// device is then its upper-case name without extension.
bool dos_device_name(const char* name, std::string& device);

// ---- screen (bios_video.cpp) ----

struct ScreenState {
  uint16_t cells[25][80];  // low byte character, high byte attribute
  uint8_t row = 0, column = 0;
  bool row_dirty[25];
  bool cursor_dirty = true;
  bool bell = false;  // a BEL waits to be rung on the terminal
};
ScreenState& screen_state();
// Standard output (handles 1 and 2): bytes through the ANSI interpreter.
void ansi_write(const uint8_t* bytes, size_t count);

// ---- terminal (terminal.cpp) ----

bool terminal_active();
// Starts the terminal mirror when standard input and output are a terminal.
void terminal_start();
void terminal_stop();
// Draws what changed on the screen onto the terminal, at once (before a wait).
void terminal_refresh();
// The same, but only when the last drawing is older than the drawing interval:
// a program that writes on and on is drawn a few dozen times a second.
void terminal_refresh_due();
// Moves keys the terminal has ready into the BIOS keyboard buffer. Between waits
// the terminal is asked only every few milliseconds; after a wait, only when the
// wait saw keys (terminal_keys_seen).
void terminal_pump_keys();
// What a wait's poll saw on the keyboard descriptor.
void terminal_keys_seen(bool ready);
// True when the terminal is to be drawn anew (resized, or continued after a
// stop): an idle wait interrupted by the signal ends rather than waiting on.
bool terminal_wants_drawing();
// The descriptor an idle wait watches for keys (-1 without a terminal).
int terminal_key_fd();
// The descriptor an idle wait also watches so that a resize or a continue that
// comes just before it ends it (-1 without a terminal), and its emptying.
int terminal_wake_fd();
void terminal_drain_wake();
// A child program takes the console (true) or gives it back (false).
void terminal_child(bool child_running);

// ---- keyboard (bios_keyboard.cpp) ----

// Adds a key to the buffer; false when it is full (the key is dropped).
bool keyboard_put(uint16_t key);
// The BIOS key code (scan code and character) of a plain character typed.
uint16_t key_of_char(uint8_t character);

// ---- DOS files (dos_files.cpp) ----

// Closes every file handle (the end of the program).
void dos_close_all_files();
// The host descriptor of an open file handle; -1 for devices and closed handles.
int dos_handle_host_fd(int16_t handle);

// The BIOS key code of a key decoded from the terminal (a byte or a terminfo key
// number); following is the next key already read after an ESC (-1 when none):
// ESC + letter is Alt-letter, and used_following tells that it was taken. 0 for
// keys the PC has no code for.
uint16_t bios_key_of_terminal(int key, int following, bool& used_following);

// Calls visit(entry) for each entry of an open host directory, read straight from
// its descriptor (no directory stream to set up), until visit returns false.
template <class Visit>
void for_each_host_entry(int fd, Visit visit) {
  alignas(8) char buffer[8192];
  for (;;) {
    const ssize_t n = getdents64(fd, buffer, sizeof buffer);
    if (n <= 0) return;
    for (ssize_t at = 0; at < n;) {
      const dirent64* e = reinterpret_cast<const dirent64*>(buffer + at);
      at += e->d_reclen;
      if (!visit(*e)) return;
    }
  }
}
