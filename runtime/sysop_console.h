// The sysop's console at the node: the status rows 24 and 25 and the activity
// they show, the function keys the watch step reads, the chat with the caller,
// the DOS shell through COMSPEC and the question for a keyboard input file.
#pragma once
#include <cstdint>
#include <string_view>

// Scan codes of the sysop's extended keys.
constexpr uint8_t SCAN_ALT_I = 0x17;
constexpr uint8_t SCAN_ALT_P = 0x19;
constexpr uint8_t SCAN_ALT_F = 0x21;
constexpr uint8_t SCAN_ALT_X = 0x2D;
constexpr uint8_t SCAN_ALT_B = 0x30;
constexpr uint8_t SCAN_ALT_N = 0x31;
constexpr uint8_t SCAN_F3 = 0x3D;
constexpr uint8_t SCAN_F4 = 0x3E;
constexpr uint8_t SCAN_F5 = 0x3F;
constexpr uint8_t SCAN_F7 = 0x41;
constexpr uint8_t SCAN_F8 = 0x42;
constexpr uint8_t SCAN_F9 = 0x43;
constexpr uint8_t SCAN_F10 = 0x44;
constexpr uint8_t SCAN_HOME = 0x47;
constexpr uint8_t SCAN_UP = 0x48;
constexpr uint8_t SCAN_PGUP = 0x49;
constexpr uint8_t SCAN_DOWN = 0x50;
constexpr uint8_t SCAN_PGDN = 0x51;
constexpr uint8_t SCAN_SHIFT_F1 = 0x54;
constexpr uint8_t SCAN_SHIFT_F10 = 0x5D;

// The key's action, then the status display redrawn (form 2 after PgUp, 3 after
// PgDn, 1 after Home, else 0).
void sysop_key(uint8_t scan_code);
// Redraws rows 24 and 25 in form 0 (caller), 1 (key help), 2 (conferences) or
// 3 (phones, comments).
void status_line(int form);
// Start-up: makes room below the scrolling window and draws form 0.
void status_line_start();
// A change of the activity the status line shows: the accounting brought up to
// date, then form 0 redrawn.
void set_activity(char c);
// F10: the chat mode with the caller; the sysop's ESC (or the end of the call)
// ends it. Nothing when a chat is already running.
void sysop_chat();
// F5: the command interpreter COMSPEC names, run through DOS exec with an empty
// command line; afterwards the start-up directory is current again.
void sysop_shell();
// Alt-I: closes the keyboard input file, or asks for one and opens it.
void toggle_input_file();
// Alt-B: the stack position, "/", and the free memory in bytes, on the local screen.
void memory_line();
// Local screen only: a text, a character, one blank, a move to a column.
void local_write(std::string_view text);
void local_write_char(char c);
void local_space();
void local_tab_to(int column);
