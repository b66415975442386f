// BIOS services of the emulated PC: video (interrupt 10h) on an 80x25 buffer of
// character and attribute cells, keyboard (interrupt 16h), the multitasker calls
// (interrupts 15h and FEh), and the test hooks onto screen and keyboard.
#pragma once
#include <cstdint>
#include <string>

constexpr int SCREEN_ROWS = 25;
constexpr int SCREEN_COLUMNS = 80;
// The time slice a give-up-time-slice call gives up when it is not told how long.
constexpr int MULTITASKER_SLICE_MS = 5;

// 10h function 2: set the cursor (0-based row and column, display page 0).
void bios_set_cursor(uint8_t row, uint8_t column);
// 10h function 3: read the cursor.
void bios_get_cursor(uint8_t& row, uint8_t& column);
// 10h function 6: scroll the rectangle up by lines (0 clears it), filling with attribute.
void bios_scroll_up(uint8_t lines, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right,
                    uint8_t attribute);
// 10h function 9: write the character count times with the attribute at the cursor;
// the cursor does not move.
void bios_write_char(uint8_t character, uint8_t attribute, uint16_t count);
// 10h function 8: read the character (low byte) and attribute (high byte) at a cell.
uint16_t bios_read_cell(uint8_t row, uint8_t column);

// 16h function 0: wait for a key; high byte the scan code, low byte the character
// (0 for extended keys). Waiting gives up the time slice. Without a terminal no key
// can come but a pushed one: with none pushed it answers 0 at once.
uint16_t bios_read_key();
// 16h function 1: true when a key is waiting; key = the key, left in the buffer.
bool bios_key_ready(uint16_t& key);

// 15h function 1022h: DESQview's version (0: not running).
uint16_t bios_desqview_version();
// The give-up-time-slice calls: the program sleeps until a key or a line event
// comes, or at most max_ms milliseconds of the clock pass (a short slice by
// default; a program that knows when its next timer falls asks for that long).
// 15h function 1000h: DESQview's give-up-time-slice.
void bios_desqview_pause(int max_ms = MULTITASKER_SLICE_MS);
// FEh function 1: the second multitasker's give-up-time-slice.
void multitasker_give_up_slice(int max_ms = MULTITASKER_SLICE_MS);

// Test hooks: put a key into the BIOS keyboard buffer; read back a screen row as
// code page 437 bytes (trailing blanks kept, 80 characters).
void bios_push_key(uint16_t key);
void bios_push_text(const std::string& text);
std::string bios_screen_row(int row);
