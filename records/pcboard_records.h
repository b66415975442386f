// PCBoard's own files as the door reads and writes them: the PCBOARD.SYS image
// (128 bytes), a record of the USERS file (400 bytes), a record of the caller log
// (64 bytes) and the numbers of the PCBOARD.DAT lines the door uses. The kept_
// fields are PCBoard's: the door never reads them and writes them back unchanged.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "records/fields.h"

// PCBOARD.SYS: the node and the caller PCBoard hands to the door.
struct PcboardSys {
  Flag display_flag;           // caller output shown on the local screen
  Flag printer_flag;           // caller log lines also printed
  Flag page_bell_flag;         //
  Flag alarm_flag;             // a leading BEL sounds locally
  char sysop_next;             // blank, "N" or "X"
  uint8_t kept_9[2];           //
  char graphics_mode;          // "Y" graphics, "7" seven-bit line
  uint8_t kept_12;             //
  BlankText<5> dte_speed;      //
  BlankText<5> connect_speed;  // "Local" or the connect speed
  LeU16 user_record;           // 1-based USERS record; "  " or "-1": no caller
  BlankText<15> first_name;    //
  uint8_t kept_40[12];         //
  LeU16 logon_minute;          // minute of the day
  LeI16 minutes_added;         //
  BlankText<5> logon_time;     // HH:MM
  LeI16 time_allowed;          //
  uint8_t kept_63[2];          //
  uint8_t current_conference;  //
  uint8_t kept_66[10];         //
  LeI16 minutes_granted;       //
  LeI16 minutes_credit;        //
  uint8_t kept_80[4];          //
  BlankText<25> full_name;     //
  LeI16 minutes_remaining;     //
  uint8_t node_number;         //
  uint8_t kept_112[16];        //
};
constexpr size_t PCBOARD_SYS_SIZE = 128;
static_assert(sizeof(PcboardSys) == PCBOARD_SYS_SIZE && is_record_image<PcboardSys>);
static_assert(offsetof(PcboardSys, display_flag) == 0);
static_assert(offsetof(PcboardSys, printer_flag) == 2);
static_assert(offsetof(PcboardSys, page_bell_flag) == 4);
static_assert(offsetof(PcboardSys, alarm_flag) == 6);
static_assert(offsetof(PcboardSys, sysop_next) == 8);
static_assert(offsetof(PcboardSys, kept_9) == 9);
static_assert(offsetof(PcboardSys, graphics_mode) == 11);
static_assert(offsetof(PcboardSys, kept_12) == 12);
static_assert(offsetof(PcboardSys, dte_speed) == 13);
static_assert(offsetof(PcboardSys, connect_speed) == 18);
static_assert(offsetof(PcboardSys, user_record) == 23);
static_assert(offsetof(PcboardSys, first_name) == 25);
static_assert(offsetof(PcboardSys, kept_40) == 40);
static_assert(offsetof(PcboardSys, logon_minute) == 52);
static_assert(offsetof(PcboardSys, minutes_added) == 54);
static_assert(offsetof(PcboardSys, logon_time) == 56);
static_assert(offsetof(PcboardSys, time_allowed) == 61);
static_assert(offsetof(PcboardSys, kept_63) == 63);
static_assert(offsetof(PcboardSys, current_conference) == 65);
static_assert(offsetof(PcboardSys, kept_66) == 66);
static_assert(offsetof(PcboardSys, minutes_granted) == 76);
static_assert(offsetof(PcboardSys, minutes_credit) == 78);
static_assert(offsetof(PcboardSys, kept_80) == 80);
static_assert(offsetof(PcboardSys, full_name) == 84);
static_assert(offsetof(PcboardSys, minutes_remaining) == 109);
static_assert(offsetof(PcboardSys, node_number) == 111);
static_assert(offsetof(PcboardSys, kept_112) == 112);

// The initial image: all blank, display flag "-1", DTE speed "19200", connect
// speed "Local" (and so no caller: user_record holds two blanks).
PcboardSys blank_pcboard_sys();
// True when user_record holds two blanks or "-1": PCBoard has no caller on the node.
bool pcboard_sys_no_caller(const PcboardSys& sys);
// Blanks everything after sysop_next, so that PCBoard finds no caller logged in.
void blank_after_sysop_next(PcboardSys& sys);

// One record of the USERS file; record n lies at byte (n - 1) * USERS_RECORD_SIZE.
struct UsersRecord {
  BlankText<25> user_name;           // upper case
  BlankText<24> city;                //
  BlankText<12> password;            //
  BlankText<13> data_phone;          //
  BlankText<13> voice_phone;         //
  BlankText<6> last_date_on;         // yymmdd
  BlankText<5> last_time_on;         // HH:MM
  uint8_t kept_98[9];                //
  uint8_t security;                  //
  LeU16 times_on;                    //
  uint8_t page_length;               //
  LeU16 uploads;                     //
  LeU16 downloads;                   //
  MbfDouble daily_bytes;             //
  BlankText<30> comment1;            //
  BlankText<30> comment2;            //
  LeI16 minutes_today;               //
  BlankText<6> expiry_date;          //
  uint8_t kept_191[2];               //
  uint8_t conference_bits[5];        // conference c: bit (c mod 8) of byte (c div 8)
  uint8_t kept_198[10];              //
  MbfDouble bytes_down;              //
  MbfDouble bytes_up;                //
  uint8_t kept_224;                  //
  MbfSingle last_read_messages[40];  // conferences 0 to 39
  uint8_t kept_385[9];               //
  uint8_t scratch_number;            //
  uint8_t kept_395[5];               //
};
constexpr size_t USERS_RECORD_SIZE = 400;
static_assert(sizeof(UsersRecord) == USERS_RECORD_SIZE && is_record_image<UsersRecord>);
static_assert(offsetof(UsersRecord, user_name) == 0);
static_assert(offsetof(UsersRecord, city) == 25);
static_assert(offsetof(UsersRecord, password) == 49);
static_assert(offsetof(UsersRecord, data_phone) == 61);
static_assert(offsetof(UsersRecord, voice_phone) == 74);
static_assert(offsetof(UsersRecord, last_date_on) == 87);
static_assert(offsetof(UsersRecord, last_time_on) == 93);
static_assert(offsetof(UsersRecord, kept_98) == 98);
static_assert(offsetof(UsersRecord, security) == 107);
static_assert(offsetof(UsersRecord, times_on) == 108);
static_assert(offsetof(UsersRecord, page_length) == 110);
static_assert(offsetof(UsersRecord, uploads) == 111);
static_assert(offsetof(UsersRecord, downloads) == 113);
static_assert(offsetof(UsersRecord, daily_bytes) == 115);
static_assert(offsetof(UsersRecord, comment1) == 123);
static_assert(offsetof(UsersRecord, comment2) == 153);
static_assert(offsetof(UsersRecord, minutes_today) == 183);
static_assert(offsetof(UsersRecord, expiry_date) == 185);
static_assert(offsetof(UsersRecord, kept_191) == 191);
static_assert(offsetof(UsersRecord, conference_bits) == 193);
static_assert(offsetof(UsersRecord, kept_198) == 198);
static_assert(offsetof(UsersRecord, bytes_down) == 208);
static_assert(offsetof(UsersRecord, bytes_up) == 216);
static_assert(offsetof(UsersRecord, kept_224) == 224);
static_assert(offsetof(UsersRecord, last_read_messages) == 225);
static_assert(offsetof(UsersRecord, kept_385) == 385);
static_assert(offsetof(UsersRecord, scratch_number) == 394);
static_assert(offsetof(UsersRecord, kept_395) == 395);

// One line of PCBoard's caller log: 62 characters, blank-padded, then CR LF.
struct CallerLogRecord {
  BlankText<62> text;
  char cr;
  char lf;
};
constexpr size_t CALLER_LOG_RECORD_SIZE = 64;
static_assert(sizeof(CallerLogRecord) == CALLER_LOG_RECORD_SIZE &&
              is_record_image<CallerLogRecord>);
static_assert(offsetof(CallerLogRecord, text) == 0);
static_assert(offsetof(CallerLogRecord, cr) == 62);
static_assert(offsetof(CallerLogRecord, lf) == 63);

// The record for a text: cut at 62 characters or padded with blanks, then CR LF.
CallerLogRecord make_caller_log_record(std::string_view text);

// PCBOARD.DAT is a text file of lines, numbered from 1. Its first line must be
// PCBOARD_DAT_VERSION; the door reads its first PCBOARD_DAT_LINES lines and uses
// those below. Flag lines are "-1" or " 0" (on when the line begins with "-" or
// "Y"); number lines are the decimal digits among the line's first nine characters.
constexpr const char* PCBOARD_DAT_VERSION = "*** PCBoard Version 14.0 data file ***";
constexpr int PCBOARD_DAT_LINES = 120;
enum PcboardDatLine : int {
  DAT_VERSION = 1,
  DAT_SYSOP_NAME = 2,
  DAT_LOCAL_GRAPHICS = 5,        // flag
  DAT_USERS_PATH = 29,           //
  DAT_CALLER_LOG_PATH = 30,      //
  DAT_END_OF_CALL_FILE = 47,     //
  DAT_COM_PORT = 52,             // fourth character "E" (NONE) or the port digit
  DAT_OFFHOOK_COMMAND = 56,      //
  DAT_OFFHOOK_AFTER_CALL = 61,   // flag
  DAT_EIGHT_BIT_INPUT = 71,      // flag
  DAT_EXIT_AFTER_CALL = 78,      // flag
  DAT_ESC_ALLOWED = 82,          // flag
  DAT_KEYBOARD_LIMIT = 89,       // number: minutes
  DAT_NETWORK = 90,              // flag
  DAT_NODE_TEXT = 91,            //
  DAT_ARCHIVE_EXTENSION = 96,    // at most DAT_ARCHIVE_EXTENSION_WIDTH characters
  DAT_KEY_MACRO_1 = 97,          // ten lines: macros 1 to 10
  DAT_HIGHEST_CONFERENCE = 108,  // number
  DAT_COLOR_SECOND = 110,        //
  DAT_COLOR_FIRST = 111,         //
  DAT_EVENT_ACTIVE = 112,        // flag
  DAT_EVENT_TIME = 113,          // HH:MM, at most DAT_EVENT_TIME_WIDTH characters
  DAT_EVENT_BUFFER = 114,        // number
  DAT_EVENT_SLIDES = 116,        // flag
  DAT_PRINTER_NUMBER = 119,      //
};
constexpr int DAT_KEY_MACROS = 10;
constexpr size_t DAT_ARCHIVE_EXTENSION_WIDTH = 4;
constexpr size_t DAT_EVENT_TIME_WIDTH = 7;
