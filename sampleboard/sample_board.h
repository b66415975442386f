// makeboard's library: writes a small, complete PCBoard 14 board into a host
// directory that a test or the demo maps as drive C: (QUILL_DRIVE_C). Inside the
// files every path is a DOS path on C:, as on a real board.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The DOS directories of the sample board.
constexpr const char* SAMPLE_PCB_DIRECTORY = "C:\\PCB";          // PCBoard's directory
constexpr const char* SAMPLE_DOOR_DIRECTORY = "C:\\PCB\\QUILL";  // the door's directory
constexpr const char* SAMPLE_CNFN_PATH = "C:\\PCB\\GEN\\CNFN";   // conference list display file

// What makeboard writes. Defaults give the demo's board.
struct BoardOptions {
  std::string directory;      // host directory that becomes drive C:
  int caller = 2;             // USERS record number of the caller in PCBOARD.SYS
  int node = 1;               // node number (PCBOARD.SYS and the node files)
  bool graphics = true;       // the caller (and the local console) has ANSI graphics
  bool remote = false;        // the caller is on a remote line instead of the local console
  int messages = 300;         // messages in each message base
  int time_allowed = 60;      // minutes allowed for the call (PCBOARD.SYS)
  int logon_minute = -1;      // minute of the day of the logon; -1: the clock's present minute
  int keyboard_limit = 5;     // minutes without a key before the call ends (0: no limit)
  int event_minute = -1;      // minute of the day of the scheduled event; -1: no event
  int event_buffer = 5;       // minutes before the event that a call must end
  std::string codename = "SAMPLE";
  std::string dsz_path = "C:\\PCB\\QUILL\\DSZ";
  std::string sysop_alias = "QUILL SYSOP";
  bool node_files = true;     // write QUILLSET's node files (node batch, .CNF, door file, work dir)
};

// One caller of the sample board's USERS file (record number = position + 1).
struct SampleUser {
  const char* name;        // upper case, as PCBoard keeps it
  const char* city;
  const char* password;
  uint8_t security;
  uint16_t times_on;
  std::vector<int> conferences;  // registered conferences 1..39 (and 0, which everyone has)
};

// One line of conf.qul: a message base of the board, or "N/A".
struct SampleConference {
  int number;
  std::string path;        // DOS path of the message base, or "N/A"
  std::string title;       // shown in the conference list
  int first_number;        // the lowest message number in the base
};

const std::vector<SampleUser>& sample_users();
// Every line of conf.qul in order (conferences 0..40).
const std::vector<SampleConference>& sample_conferences();

// Outcome of reading makeboard's command line.
enum class BoardCommand { write, help, error };
BoardCommand parse_board_options(int argc, char** argv, BoardOptions& options, std::string& error);
std::string board_usage();

// Writes the whole board. On failure returns false with a line naming the file.
bool write_sample_board(const BoardOptions& options, std::string& error);

// Facts about a written board that tests and the demo use.
// The host path of a DOS path on the sample's drive C: (case as makeboard wrote it).
std::string sample_host_path(const BoardOptions& options, const std::string& dos_path);
// The k-th message (k from 0) of a conference's base: its number and what it is.
struct SampleMessage {
  int32_t number;
  char status;
  bool killed;
  std::string to;
  std::string from;
  std::string subject;
  int text_blocks;
};
SampleMessage sample_message(const SampleConference& conference, int k);
// The USERS last-read pointer of user record r (1-based) in conference c (0..39).
int32_t sample_last_read(int record, int conference, int messages);
