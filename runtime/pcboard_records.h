// PCBoard's files as the door sees them: the PCBOARD.SYS image (128 bytes), the
// USERS record (400 bytes), the PCBOARD.DAT values and the caller log record
// (64 bytes), with explicit little-endian encode and decode of every byte.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/mbf.h"

constexpr size_t PCBOARD_SYS_SIZE = 128;
constexpr size_t USERS_RECORD_SIZE = 400;
constexpr size_t CALLER_LOG_RECORD_SIZE = 64;

// The first line a PCBoard 14 data file must hold.
constexpr const char* PCBOARD_DAT_VERSION = "*** PCBoard Version 14.0 data file ***";
// The number of lines the door reads from PCBOARD.DAT (the last one it uses is 119).
constexpr int PCBOARD_DAT_LINES = 120;

// A 16-bit number as it lies in PCBoard's files: two bytes, low byte first.
// Its alignment is 1, so the records below have their file layout as plain
// structs (no packing, no misaligned members); it converts to and from T.
template <typename T>
struct Le16 {
  uint8_t bytes[2] = {};

  Le16() = default;
  Le16(T value) { set(value); }
  Le16& operator=(T value) {
    set(value);
    return *this;
  }
  operator T() const { return T(uint16_t(bytes[0] | (bytes[1] << 8))); }
  Le16& operator+=(int delta) { return *this = T(T(*this) + delta); }
  Le16& operator-=(int delta) { return *this = T(T(*this) - delta); }

 private:
  void set(T value) {
    bytes[0] = uint8_t(uint16_t(value) & 0xFF);
    bytes[1] = uint8_t(uint16_t(value) >> 8);
  }
};
using LeUint16 = Le16<uint16_t>;
using LeInt16 = Le16<int16_t>;
static_assert(sizeof(LeUint16) == 2 && alignof(LeUint16) == 1);

// PCBOARD.SYS. Texts are blank-padded without a length byte; flags are "-1" (on)
// or " 0" (off). The kept_ fields are PCBoard's and go back unchanged.
struct PcboardSys {
  char display_flag[2];        // 0
  char printer_flag[2];        // 2
  char page_bell_flag[2];      // 4
  char alarm_flag[2];          // 6
  char sysop_next;             // 8: blank, "N" or "X"
  uint8_t kept_9[2];           // 9
  char graphics_mode;          // 11: "Y" graphics, "7" seven-bit line
  uint8_t kept_12;             // 12
  char dte_speed[5];           // 13
  char connect_speed[5];       // 18: "Local" or the connect speed
  LeUint16 user_record;        // 23: 1-based USERS record; "  " or "-1" = no caller
  char first_name[15];         // 25
  uint8_t kept_40[12];         // 40
  LeUint16 logon_minute;       // 52
  LeInt16 minutes_added;       // 54
  char logon_time[5];          // 56: HH:MM
  LeInt16 time_allowed;        // 61
  uint8_t kept_63[2];          // 63
  uint8_t current_conference;  // 65
  uint8_t kept_66[10];         // 66
  LeInt16 minutes_granted;     // 76
  LeInt16 minutes_credit;      // 78
  uint8_t kept_80[4];          // 80
  char full_name[25];          // 84
  LeInt16 minutes_remaining;   // 109
  uint8_t node_number;         // 111
  uint8_t kept_112[16];        // 112
};
static_assert(sizeof(PcboardSys) == PCBOARD_SYS_SIZE && alignof(PcboardSys) == 1);

// One record of PCBoard's USERS file; record n lies at byte (n - 1) * 400.
struct UsersRecord {
  char user_name[25];                // 0
  char city[24];                     // 25
  char password[12];                 // 49
  char data_phone[13];               // 61
  char voice_phone[13];              // 74
  char last_date_on[6];              // 87: yymmdd
  char last_time_on[5];              // 93: HH:MM
  uint8_t kept_98[9];                // 98
  uint8_t security;                  // 107
  LeUint16 times_on;                 // 108
  uint8_t page_length;               // 110
  LeUint16 uploads;                  // 111
  LeUint16 downloads;                // 113
  MbfDouble daily_bytes;             // 115
  char comment1[30];                 // 123
  char comment2[30];                 // 153
  LeInt16 minutes_today;             // 183
  char expiry_date[6];               // 185
  uint8_t kept_191[2];               // 191
  uint8_t conference_bits[5];        // 193: conference c = bit (c mod 8) of byte (c div 8)
  uint8_t kept_198[10];              // 198
  MbfDouble bytes_down;              // 208
  MbfDouble bytes_up;                // 216
  uint8_t kept_224;                  // 224
  MbfSingle last_read_messages[40];  // 225: conference c at 225 + 4c
  uint8_t kept_385[9];               // 385
  uint8_t scratch_number;            // 394
  uint8_t kept_395[5];               // 395
};
static_assert(sizeof(UsersRecord) == USERS_RECORD_SIZE && alignof(UsersRecord) == 1);

// One line of PCBoard's caller log: 62 characters, blank-padded, then CR LF.
struct CallerLogRecord {
  char text[62];
  char cr;
  char lf;
};
static_assert(sizeof(CallerLogRecord) == CALLER_LOG_RECORD_SIZE);

// The PCBOARD.DAT values the door uses (line numbers count from 1). Flags are
// true when the line begins with "-" or "Y"; numbers are the decimal digits
// among the line's first nine characters.
struct PcboardDat {
  std::string version;                     // 1
  std::string sysop_name;                  // 2
  bool local_graphics = false;             // 5
  std::string users_path;                  // 29
  std::string caller_log_path;             // 30 (+ node_text on a network, after reading)
  std::string end_of_call_file;            // 47
  std::string com_port;                    // 52: fourth character "E" (NONE) or the port digit
  std::string offhook_command;             // 56
  bool offhook_after_call = false;         // 61
  bool eight_bit_input = false;            // 71
  bool exit_after_call = false;            // 78
  bool esc_allowed = false;                // 82
  int32_t keyboard_limit = 0;              // 89: minutes
  bool network = false;                    // 90
  std::string node_text;                   // 91
  std::string archive_extension = ".ARC";  // 96, at most 4 characters
  std::string key_macros[10];              // 97..106
  int32_t highest_conference = 0;          // 108
  std::string default_color_second;        // 110
  std::string default_color_first;         // 111
  bool event_active = false;               // 112
  std::string event_time;                  // 113, at most 7 characters, HH:MM
  int32_t event_buffer = 0;                // 114
  bool event_slides = false;               // 116
  std::string printer_number;              // 119
};

// Byte images. decode then encode gives back every byte unchanged.
void decode_pcboard_sys(const uint8_t* bytes, PcboardSys& sys);
void encode_pcboard_sys(const PcboardSys& sys, uint8_t* bytes);
void decode_users_record(const uint8_t* bytes, UsersRecord& user);
void encode_users_record(const UsersRecord& user, uint8_t* bytes);
void encode_caller_log_record(const CallerLogRecord& record, uint8_t* bytes);
// The record for a text: cut at 62 characters or padded with blanks, then CR LF.
CallerLogRecord make_caller_log_record(std::string_view text);

// The initial PCBOARD.SYS image: all blank, display flag "-1", DTE speed "19200",
// connect speed "Local" (and so no caller: user_record reads as two blanks).
PcboardSys blank_pcboard_sys();

// Blank-padded text fields.
void set_field_text(char* field, size_t width, std::string_view text);
std::string field_text(const char* field, size_t width);
// The field without trailing blanks and control characters.
std::string field_text_trimmed(const char* field, size_t width);
// Two-character flags: "-1" for on, " 0" for off; on means the first character is "-".
void set_flag(char* flag, bool on);
bool flag_on(const char* flag);
// True when user_record holds two blanks or "-1": PCBoard has no caller on the node.
bool pcboard_sys_no_caller(const PcboardSys& sys);

// Writes the door's values into the lines of a PCBOARD.DAT (line n is lines[n - 1]);
// the vector grows to at least PCBOARD_DAT_LINES lines, and the lines the door
// does not use keep their text. Flags are written "-1" / " 0".
void encode_pcboard_dat(const PcboardDat& dat, std::vector<std::string>& lines);
