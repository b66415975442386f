// PCBoard's interface files at run time: reading PCBOARD.SYS, PCBOARD.DAT and the
// caller's USERS record into door_state at start-up, writing the two images back
// at the end, the derived file names and the date change.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

void read_pcboard_sys();
void read_pcboard_dat();
void load_caller_record();
void save_caller_record();
void write_pcboard_sys();
void release_pcboard_sys();
void derive_file_names();
void roll_date();
// PCBOARD.DAT lines: a flag is true when the line begins with "-" or "Y"; a number
// is the value of the decimal digits among its first nine characters.
bool pcboard_dat_flag(std::string_view line);
int32_t pcboard_dat_number(std::string_view line);
