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
constexpr const char* SAMPLE_MAIL_DIRECTORY = "C:\\MAIL";  // where the local caller takes packets
constexpr const char* SAMPLE_UPLOAD_DIRECTORY =
    "C:\\UP";  // where the local caller's reply packet waits
// The security levels that may kill their own messages and any message (the
// setup answers of the sample board).
constexpr int SAMPLE_KILL_OWN_LEVEL = 20;
constexpr int SAMPLE_KILL_ANY_LEVEL = 100;

// What makeboard writes. Defaults give the demo's board.
struct BoardOptions {
  std::string directory;   // host directory that becomes drive C:
  int caller = 2;          // USERS record number of the caller in PCBOARD.SYS
  int node = 1;            // node number (PCBOARD.SYS and the node files)
  bool graphics = true;    // the caller (and the local console) has ANSI graphics
  bool remote = false;     // the caller is on a remote line instead of the local console
  int messages = 300;      // messages in each message base
  int time_allowed = 60;   // minutes allowed for the call (PCBOARD.SYS)
  int logon_minute = -1;   // minute of the day of the logon; -1: the clock's present minute
  int keyboard_limit = 5;  // minutes without a key before the call ends (0: no limit)
  int event_minute = -1;   // minute of the day of the scheduled event; -1: no event
  int event_buffer = 5;    // minutes before the event that a call must end
  std::string codename = "SAMPLE";
  std::string dsz_path = "C:\\PCB\\QUILL\\DSZ";
  std::string sysop_alias = "QUILL SYSOP";
  bool node_files = true;    // write QUILLSET's node files (node batch, .CNF, door file, work dir)
  bool reply_packet = true;  // write the caller's reply packet C:\UP\<codename>.REP
  // A board of several nodes: each node's own files (PCBOARD.DAT, PCBOARD.SYS,
  // board.bat, the door file) in a PCB directory of its own, C:\PCB\NODE<n>,
  // instead of C:\PCB; the node batch file and configuration name that directory.
  bool multi_node = false;
  // With multi_node: write only the node's own files (its PCB directory, its
  // caller log when missing, its node files) into a board already written; the
  // files all nodes share (USERS, the bases, conf.qul, quill.dat, ...) stay.
  bool add_node = false;
};

// The node's PCB directory: C:\PCB, or C:\PCB\NODE<n> on a board of several nodes.
std::string sample_pcb_directory(const BoardOptions& options);

// One caller of the sample board's USERS file (record number = position + 1).
struct SampleUser {
  const char* name;  // upper case, as PCBoard keeps it
  const char* city;
  const char* password;
  uint8_t security;
  uint16_t times_on;
  std::vector<int> conferences;  // registered conferences 1..39 (and 0, which everyone has)
};

// One line of conf.qul: a message base of the board, or "N/A".
struct SampleConference {
  int number;
  std::string path;   // DOS path of the message base, or "N/A"
  std::string title;  // shown in the conference list
  int first_number;   // the lowest message number in the base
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

// ---------------------------------------------------------------------------
// PCBoard ends the lines of a message's text with this character (E3h), in the
// bases and in both packets.
constexpr char SAMPLE_LINE_END = char(0xE3);

// Reply packets: what a caller's offline reader sends back. <CODENAME>.REP is an
// ARC archive of the reply files <CODENAME>.<c> (block 0 not read, then per reply
// a packet header and its text blocks) and the kill file <CODENAME>.KIL.

// One reply as the reader writes it.
struct SampleReply {
  int conference = 0;
  std::string from;  // the caller's name (the door posts only the caller's own)
  std::string to;
  std::string subject;
  std::string text;       // lines ended by E3h; padded with blanks to whole blocks
  int32_t reference = 0;  // the message replied to, 0 for none
  char status = ' ';
  bool active = true;  // false: the active field is not 225, the door passes it over
};

// One kill request: a message number (16 bits in the file) in a conference.
struct SampleKill {
  int32_t number;
  int conference;
};

// One file of a reply packet.
struct ReplyPacketFile {
  std::string name;  // DOS name, upper case: SAMPLE.0, SAMPLE.KIL
  std::string bytes;
};

// The 128-byte packet header and the text blocks of one reply.
std::string reply_message_bytes(const SampleReply& reply);
// The files of a reply packet: one reply file per conference that has replies
// (lowest conference first, replies in their given order), then the kill file
// when there are kills.
std::vector<ReplyPacketFile> reply_packet_files(const std::string& codename,
                                                const std::vector<SampleReply>& replies,
                                                const std::vector<SampleKill>& kills);
// The ARC archive of the files, packed by our archiver's library.
std::string reply_packet_archive(const std::vector<ReplyPacketFile>& files);

// The sample board's reply packet from its caller: two replies to the main board
// and one to a further conference the caller may enter (SALES for JOHN DOE), and
// the kill of one of the caller's own main-board messages when the caller's level
// may kill its own and there is one.
std::vector<SampleReply> sample_replies(const BoardOptions& options);
std::vector<SampleKill> sample_kills(const BoardOptions& options);
// C:\UP\<CODENAME>.REP
std::string sample_reply_packet_path(const BoardOptions& options);
