// DoorState: the runtime's one state record for a run of the door: PCBoard's
// files as read at start-up, the start-up values, and the state of caller
// output and input, of the time accounting and of the sysop console.
#pragma once
#include <cstdint>
#include <string>

#include "runtime/pcboard_records.h"

// Key codes of get_key besides ordinary characters.
constexpr uint8_t no_key = 255;
constexpr uint8_t lost_carrier_key = 227;

// line_count values with a meaning of their own.
constexpr int16_t LINE_COUNT_ABORTED = 2000;     // output aborted: page checks answer stop
constexpr int16_t LINE_COUNT_NON_STOP = -30000;  // the page length is never reached
constexpr int16_t LINE_COUNT_END_OF_CALL = -1000;

constexpr int16_t CARRIER_WATCHED = -99;
constexpr int16_t CARRIER_DONE = -77;

// Capacities of the runtime's texts (longer values are cut).
constexpr size_t START_TEXT_CAPACITY = 45;  // config_file_name, system_directory, paths
constexpr size_t PROGRAM_NAME_CAPACITY = 20;
constexpr size_t FIRST_NAME_CAPACITY = 20;
constexpr size_t FULL_NAME_CAPACITY = 30;
constexpr size_t CONNECT_SPEED_CAPACITY = 8;
constexpr size_t INPUT_BUFFER_CAPACITY = 255;
constexpr size_t PENDING_KEYS_CAPACITY = 128;
constexpr size_t COLOR_CAPACITY = 8;

struct DoorState {
  // PCBoard's files (pcboard_files.h reads and writes them).
  PcboardSys pcboard_sys = blank_pcboard_sys();
  UsersRecord users{};
  PcboardDat pcboard_dat;

  // Start-up values (startup.h).
  std::string config_file_name;  // parameter 1
  std::string system_directory;  // parameter 2 ("C:\" becomes "C:")
  std::string parameter3;        // parameter 3 as given
  char start_code = '-';         // "-", "N", "R", "K" (local mode), "g" (goodbye) ...
  bool local_mode = false;       // the last parameter is exactly "LOCAL"
  bool local_login = true;       // the caller sits at the local console
  std::string home_directory;    // current directory at start-up, "C:\PCB\DOOR" form
  std::string comspec;
  std::string program_name;  // "Lintel" at start-up, then the door's own name
  char port_mode = ' ';      // first character of node configuration line 1
  bool local_echo = true;    // the runtime copies caller output to the local screen
  bool debug_trace = false;  // the trace file is open
  int16_t port_index = -1;   // 0 = COM1, 1 = COM2, -1 = none or local login

  // Paths made at program start from system_directory.
  std::string door_bat_name;     // $DOOR.BAT
  std::string door_log_name;     // $DOOR.LOG
  std::string door_nam_name;     // $DOOR.NAM
  std::string pcboard_sys_name;  // PCBOARD.SYS

  // Names derived at start-up (derive_file_names).
  std::string result_file_name;  // \$DOOR.RES
  std::string scratch_file_name;
  std::string mail_file_name;
  std::string trace_file_name;  // DEBUG[node].OUT
  std::string caller_log_name;  // saved caller-log name (PCBOARD.DAT line 30 [+ node])

  // The caller, from PCBOARD.SYS.
  std::string first_name;
  std::string full_name;
  std::string connect_speed_text;

  // Caller output and input (caller_io.h).
  std::string color_table[9] = {"0", "1;31", "1;32", "1;33", "1;34", "1;35", "1;36", "1;37", "0"};
  std::string current_color = "none";
  bool graphics = false;
  int16_t line_count = 0;
  std::string input_buffer;
  std::string command_word;
  std::string pending_keys;
  bool key_from_caller = false;
  bool after_caller_cr = false;  // the last byte taken from the caller's line was CR
  bool logged_off = false;
  bool printer_echo = false;
  bool status_line_shown = false;
  int16_t last_warned_minutes = 99;

  // Time accounting and exit (time_exit.h).
  int32_t last_accounting = 0;  // seconds since midnight
  char activity = '0';
  bool event_ran = false;
  int16_t carrier_watch = CARRIER_WATCHED;
  bool in_adjust_credit = false;  // the accounting's own re-entry guard

  // Sysop console (sysop_console.h).
  bool chat_active = false;
  bool input_file_active = false;
  std::string flagged_files;
};

// The one instance of the run.
extern DoorState door_state;

// Resets door_state to its start values (colour table included).
void reset_door_state();
