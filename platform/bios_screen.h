// The local screen and keyboard driver: the door's own local output is drawn
// through BIOS video (cursor kept by the driver, a scrolling window that ends
// above the status line, a colour attribute); console_out stays on DOS
// standard output. Rows and columns are 1-based (1..25, 1..80).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

// The driver's state.
struct BiosScreen {
  uint8_t window_top = 1;         // scrolling always starts at row 1
  uint8_t window_bottom = 25;     // last row of the scrolling area
  uint8_t text_attribute = 15;    // BIOS attribute of every character written
  uint8_t pending_scan_code = 0;  // second half of an extended key (0: none)
};
extern BiosScreen bios_screen;

// Start of the program: the driver takes over the door's local output (state
// back to its start values; console_out is bound to DOS standard output).
void screen_take_over();

// The write routine of the door's local output: BEL goes to console_out, BS
// moves left (not past column 1), LF moves down or scrolls the window, CR goes
// to column 1, every other character is drawn with text_attribute and wraps at
// column 80.
void screen_write(const char* text, size_t count);
void screen_text(std::string_view text);
// The text, then CR LF.
void screen_line(std::string_view text = {});

// DOS standard output (handle 1): rings the bell, carries the local copy of
// the caller's output.
void console_out(std::string_view text);

// One character code; an extended key gives 0, then its scan code next call.
uint8_t read_key();
// True when a key is waiting or a scan code is pending.
bool key_pressed();

void goto_xy(int column, int row);
int where_x();
int where_y();
// Window rows 1..25.
void full_window();
// Window rows 1..n (n kept within 1..25).
void set_window_bottom(int row);
int window_bottom();
uint8_t text_attribute();
void set_text_attribute(uint8_t attribute);
// All 25 rows cleared with text_attribute; cursor to column 1, row 1.
void clear_screen();
// The cursor's row cleared from the cursor to column 80; cursor unchanged.
void clear_to_eol();
// Rows 1..window_bottom moved up one; the new bottom row cleared.
void scroll_window();

constexpr uint8_t NORMAL_VIDEO = 15;           // bright white on black
constexpr uint8_t REVERSE_VIDEO = 112;         // black on light grey
constexpr uint8_t BRIGHT_REVERSE_VIDEO = 240;  // black on white, top bit set
void normal_video();
void reverse_video();
void bright_reverse_video();
