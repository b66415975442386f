// The sysop's console at the node: the status rows 24 and 25, the function keys
// caught by display and get_key, and the More prompt's flag dialogue.
#pragma once
#include <cstdint>
#include <string_view>

void sysop_key(uint8_t scan_code);
void status_line(int form);
void status_line_start();
void flag_files();
void local_write(std::string_view text);
void local_write_char(char c);
void local_space();
void local_tab_to(int column);
