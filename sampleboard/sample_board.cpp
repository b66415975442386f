// makeboard's library: the sample board's callers, conferences and messages, and the
// writing of every file of the board (see sample_board.h).
#include "sampleboard/sample_board.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "common/helpers.h"
#include "common/mbf.h"
#include "pc/clock.h"
#include "records/message_base_records.h"
#include "runtime/pcboard_records.h"
#include "setup/quillset.h"

namespace {

// Line end of the text files that Writer::lines makes. Message texts inside a base use the single
// character MESSAGE_LINE_END instead.
const std::string CRLF = "\r\n";
constexpr char MESSAGE_LINE_END = SAMPLE_LINE_END;

// ---------------------------------------------------------------------------
// Host files

std::string dos_to_host(const std::string& root, const std::string& dos_path) {
  // The drive letter is dropped, whatever it is, and the root takes its place: with the root
  // /tmp/board, C:\PCB\GEN becomes /tmp/board/PCB/GEN.
  std::string rest = dos_path;
  if (rest.size() >= 2 && rest[1] == ':') rest = rest.substr(2);
  for (char& c : rest)
    if (c == '\\') c = '/';
  // One leading slash goes, because the root supplies the separator; the join then has a single
  // slash whether or not the root ends in one.
  if (!rest.empty() && rest[0] == '/') rest = rest.substr(1);
  std::string host = root;
  if (host.empty() || host.back() != '/') host += '/';
  return host + rest;
}

// Writes the board's files under root and keeps the first error. After a failure each further call
// returns false without touching the disk, so a caller can issue a whole series of writes and look
// at ok() once at the end.
struct Writer {
  std::string root;
  std::string error;

  bool ok() const { return error.empty(); }

  bool directory(const std::string& dos_path) {
    if (!ok()) return false;
    std::error_code ec;
    std::string host = dos_to_host(root, dos_path);
    // Parent directories are made as well, and a directory that already exists is no error, so a
    // board can be written again over an old one.
    std::filesystem::create_directories(host, ec);
    if (ec) {
      error = "makeboard: cannot make the directory " + host + ": " + ec.message();
      return false;
    }
    return true;
  }

  bool file(const std::string& dos_path, const std::string& bytes) {
    if (!ok()) return false;
    std::string host = dos_to_host(root, dos_path);
    std::ofstream out(host, std::ios::binary | std::ios::trunc);
    if (out) out.write(bytes.data(), std::streamsize(bytes.size()));
    // Closing flushes the stream's buffer, so a write that fails only then still shows in the test
    // that follows.
    if (out) out.close();
    if (!out) {
      error = "makeboard: cannot write " + host + ": " + std::strerror(errno);
      return false;
    }
    return true;
  }

  // The last line gets its CR LF too, and an empty list makes an empty file.
  bool lines(const std::string& dos_path, const std::vector<std::string>& text) {
    std::string bytes;
    for (const auto& line : text) bytes += line + CRLF;
    return file(dos_path, bytes);
  }
};

std::string two(int n) {
  char buffer[8];
  // The remainder both limits the width to two digits and shortens a year: 1991 gives "91", and 7
  // gives "07".
  std::snprintf(buffer, sizeof buffer, "%02d", n % 100);
  return buffer;
}

// Expects a minute of the day from 0 to 1439; 754 gives "12:34".
std::string clock_text(int minute_of_day) {
  return two(minute_of_day / 60) + ":" + two(minute_of_day % 60);
}

// ---------------------------------------------------------------------------
// The board's contents

const char* const OUTSIDE_AUTHORS[] = {"TOM BAKER", "SUE PARKER", "DAVE NOLAN"};

const char* const SUBJECTS[] = {
    "Welcome aboard",      "Modem settings",   "Offline readers",
    "New files this week", "Help with ARC",    "Meeting on Friday",
    "Re: Zmodem speed",    "Upload ratio",     "For sale: 2400 baud",
    "Network mail",        "Thanks!",          "Private question",
    "Bug in the editor",   "Conference rules", "Re: Welcome aboard",
    "Game night",
};

const char* const SENTENCES[] = {
    "Thanks for the reply, that cleared it up.",
    "I tried it again last night and it worked at 2400 baud.",
    "Does anyone know where the latest version is kept?",
    "The sysop says the new drive goes in next week.",
    "Please read the conference rules before you post here.",
    "My offline reader packs the replies without any trouble.",
    "Call me on the voice line if you want the details.",
    "I will bring the disks to the meeting on Friday.",
    "The file is in the uploads directory now.",
    "Remember to log off properly so your pointers are saved.",
};

// A name without a blank is returned whole: "JOHN DOE" gives "JOHN", "SYSOP" stays "SYSOP".
std::string first_word(const std::string& name) {
  size_t blank = name.find(' ');
  return blank == std::string::npos ? name : name.substr(0, blank);
}

bool registered(const SampleUser& user, int conference) {
  // Conference 0 is the main board, open to every caller, which is why the users' lists don't name
  // it.
  if (conference == 0) return true;
  for (int c : user.conferences)
    if (c == conference) return true;
  return false;
}

// Builds a text that depends only on the conference and k, so each run gives the same bytes. Its
// length is not tied to m.text_blocks; message_base_bytes fits it to that size.
std::string message_text(const SampleConference& conference, const SampleMessage& m, int k) {
  std::string text;
  text += "Message " + std::to_string(m.number) + " in " + conference.title + ".";
  text += MESSAGE_LINE_END;
  text += MESSAGE_LINE_END;
  // Gives 2 to 10 sentences: k = 3 in conference 1 makes 2 + 16 % 9 = 9.
  int sentences = 2 + (k * 5 + conference.number) % 9;
  for (int i = 0; i < sentences; ++i) {
    // Steps of 3 through 10 sentences meet each one before any comes back, and at most 10 are
    // taken, so no sentence repeats within a message. Adding or removing a sentence means changing
    // the 10 here.
    text += SENTENCES[(k + i * 3 + conference.number) % 10];
    text += MESSAGE_LINE_END;
  }
  text += MESSAGE_LINE_END;
  text += m.from;
  text += MESSAGE_LINE_END;
  return text;
}

// Builds a message base and its index side by side. The base is one header block followed by each
// message's header block and text blocks; the index gets one record per message in the same order,
// killed ones included. Whatever index_bytes held before is discarded.
std::string message_base_bytes(const SampleConference& conference, int messages,
                               std::string& index_bytes) {
  // Block 0 is reserved with zeros now, because the base header needs the count of active
  // messages, known only after the loop.
  std::string base(MESSAGE_BLOCK_SIZE, '\0');
  index_bytes.clear();
  int active = 0;
  // Number of the block where the next message's header goes; block 0 belongs to the base header,
  // so the first message starts at 1.
  int32_t block = 1;
  for (int k = 0; k < messages; ++k) {
    SampleMessage m = sample_message(conference, k);
    MessageHeader h{};
    h.status = m.status;
    h.number = real_to_mbf(m.number);
    // From k = 5 on, every fifth message refers to the one three before it: message 6 of a base
    // that starts at 1 refers to message 3. Starting past k = 3 keeps the reference from falling
    // below the first number.
    h.reference = real_to_mbf(k > 3 && k % 5 == 0 ? m.number - 3 : 0);
    // The text is laid into whole blocks; the header counts itself too.
    std::string text = message_text(conference, m, k);
    int blocks = m.text_blocks;
    // The resize works both ways: a short text is filled with blanks and a long one is cut, so the
    // text takes exactly the blocks the header announces.
    text.resize(size_t(blocks) * MESSAGE_BLOCK_SIZE, ' ');
    h.block_count = uint8_t(blocks + 1);
    int year = 0, month = 0, day = 0;
    // Three messages in a row share a date, and each conference starts 11 days later than the one
    // numbered before it.
    pc_clock_civil_from_days(7675 + k / 3 + conference.number * 11, year, month, day);  // from 1991
    h.date.set(two(month) + "-" + two(day) + "-" + two(year));
    // The remainder keeps this within one day: k = 2 in conference 1 gives 74 + 101 = 175, which
    // is 02:55. Times therefore don't rise steadily with the message numbers.
    h.time.set(clock_text((k * 37 + conference.number * 101) % 1440));
    h.to.set(m.to);
    std::memset(h.kept_48, ' ', sizeof h.kept_48);
    h.from.set(m.from);
    h.subject.set(m.subject);
    h.password.set("");
    h.active_flag = m.killed ? MESSAGE_KILLED : MESSAGE_ACTIVE;
    h.origin_flag = (k % 9 == 4) ? 'E' : 'N';
    std::memset(h.kept_122, ' ', sizeof h.kept_122);
    uint8_t header_bytes[MESSAGE_BLOCK_SIZE];
    encode_record(h, header_bytes);
    base.append(reinterpret_cast<const char*>(header_bytes), MESSAGE_BLOCK_SIZE);
    base += text;
    // A killed message keeps its blocks in the base and its place in the index, but the index
    // record is the one for a missing message instead of a block position.
    MessageIndex index = m.killed ? missing_message_index() : make_message_index(block);
    uint8_t index_record[sizeof(MessageIndex)];
    encode_record(index, index_record);
    index_bytes.append(reinterpret_cast<const char*>(index_record), sizeof index_record);
    if (!m.killed) ++active;
    // The header block counts along with the text. In conference 0 the first message has 1 text
    // block and starts at 1, the second has 4 and starts at 3, and the third starts at 8. This
    // must advance for killed messages as well, or later index records would point to the wrong
    // blocks.
    block += blocks + 1;
  }
  // An empty base holds 0 as its highest and lowest number.
  int32_t low = messages > 0 ? conference.first_number : 0;
  // Message numbers are consecutive, so 300 messages from 1001 on end at 1300.
  int32_t high = messages > 0 ? conference.first_number + messages - 1 : 0;
  BaseHeader header = make_base_header(high, low, active);
  uint8_t header_bytes[MESSAGE_BLOCK_SIZE];
  encode_record(header, header_bytes);
  // The replacement has the same length as the reserved block, so nothing behind it moves and the
  // index stays right.
  base.replace(0, MESSAGE_BLOCK_SIZE, reinterpret_cast<const char*>(header_bytes),
               MESSAGE_BLOCK_SIZE);
  return base;
}

// Writes one fixed-size record per sample user, in the order of sample_users. A caller's record
// number is the position in that list counted from 1, and most figures are made from it so that
// the records differ.
std::string users_bytes(int messages) {
  const auto& users = sample_users();
  std::string bytes;
  int record = 0;
  for (const auto& u : users) {
    ++record;
    UsersRecord r{};
    uint8_t blank[USERS_RECORD_SIZE];
    std::memset(blank, ' ', sizeof blank);
    // Decoding a record of blanks first gives every field a blank start, so what is not set below
    // is encoded as blanks would be.
    decode_record(blank, r);
    r.user_name.set(u.name);
    r.city.set(u.city);
    r.password.set(u.password);
    r.data_phone.set("555-010-" + two(record) + "00");
    r.voice_phone.set("555-020-" + two(record) + "00");
    // Dates run in steps of three days, from 910603 for the first record to 910618 for the sixth;
    // with more than ten users the day would pass 30.
    r.last_date_on.set("9106" + two(record * 3));
    // Stays within the day for the six users: the last one gets 600 + 438 = 1038, which is 17:18.
    r.last_time_on.set(clock_text(600 + record * 73));
    std::memset(r.kept_98, ' ', sizeof r.kept_98);
    r.security = u.security;
    r.times_on = u.times_on;
    r.page_length = 23;
    r.uploads = uint16_t(record * 3);
    r.downloads = uint16_t(record * 7);
    // The byte counters are stored in Microsoft Binary Format, not IEEE, so a plain double must go
    // through the conversion.
    r.daily_bytes = real_to_mbf_double(record * 10240.0);
    r.comment1.set("Sample board caller");
    r.comment2.set(record == 1 ? "The sysop" : "");
    r.minutes_today = int16_t(record * 4);
    r.expiry_date.set("000000");
    std::memset(r.kept_191, 0, sizeof r.kept_191);
    std::memset(r.conference_bits, 0, sizeof r.conference_bits);
    // One bit per conference, lowest bit first, with 40 conferences in five bytes. The sysop, in
    // 0, 1, 3, 4 and 5, gets 1 + 2 + 8 + 16 + 32 = 59 in the first byte. Conference 40 has no bit
    // here.
    for (int c = 0; c < 40; ++c)
      if (registered(u, c))
        r.conference_bits[c / 8] = uint8_t(r.conference_bits[c / 8] | (1 << (c % 8)));
    std::memset(r.kept_198, 0, sizeof r.kept_198);
    r.bytes_down = real_to_mbf_double(record * 81920.0);
    r.bytes_up = real_to_mbf_double(record * 20480.0);
    r.kept_224 = 0;
    // The same 40 conferences have a last-read number each; sample_last_read gives 0 where the
    // caller is not registered or there is no message base.
    for (int c = 0; c < 40; ++c)
      r.last_read_messages[c] = real_to_mbf(sample_last_read(record, c, messages));
    std::memset(r.kept_385, 0, sizeof r.kept_385);
    r.scratch_number = uint8_t(record);
    std::memset(r.kept_395, 0, sizeof r.kept_395);
    uint8_t out[USERS_RECORD_SIZE];
    encode_record(r, out);
    bytes.append(reinterpret_cast<const char*>(out), USERS_RECORD_SIZE);
  }
  return bytes;
}

std::string pcboard_sys_bytes(const BoardOptions& o, int logon_minute) {
  // o.caller counts from 1 and is not checked here; write_sample_board refuses a number outside
  // the list before it gets this far.
  const SampleUser& u = sample_users()[size_t(o.caller - 1)];
  PcboardSys s = blank_pcboard_sys();
  s.display_flag.set(true);
  s.printer_flag.set(false);
  s.page_bell_flag.set(false);
  s.alarm_flag.set(false);
  s.sysop_next = ' ';
  s.graphics_mode = o.graphics ? 'Y' : 'N';
  s.dte_speed.set(o.remote ? "38400" : "19200");
  s.connect_speed.set(o.remote ? "2400" : "Local");
  s.user_record = uint16_t(o.caller);
  s.first_name.set(first_word(u.name));
  // The logon is held twice, as a minute and as the text set below from the same value, so the two
  // must change together.
  s.logon_minute = uint16_t(logon_minute);
  s.minutes_added = 0;
  s.logon_time.set(clock_text(logon_minute));
  s.time_allowed = int16_t(o.time_allowed);
  s.current_conference = 0;
  s.minutes_granted = 0;
  s.minutes_credit = 0;
  s.full_name.set(u.name);
  // No minute of the call is used yet and the three adjustments are 0, so what remains equals what
  // is allowed.
  s.minutes_remaining = int16_t(o.time_allowed);
  s.node_number = uint8_t(o.node);
  uint8_t out[PCBOARD_SYS_SIZE];
  encode_record(s, out);
  return std::string(reinterpret_cast<const char*>(out), PCBOARD_SYS_SIZE);
}

// Makes the lines in two passes: fixed values go in by line number, then encode_pcboard_dat gets
// the same list together with the settings in d. That call must come last, since the fill with
// defaults would wipe out what it put there.
std::vector<std::string> pcboard_dat_lines(const BoardOptions& o) {
  // The lines the door reads past hold values of the sample board's own; none of
  // them begins with "#", which a skip read would take as a remark.
  std::vector<std::string> lines(PCBOARD_DAT_LINES);
  for (int i = 0; i < PCBOARD_DAT_LINES; ++i) lines[size_t(i)] = " 0";
  auto set = [&](int line, const std::string& text) { lines[size_t(line - 1)] = text; };
  set(3, "SECRET");
  set(4, "-1");
  set(6, "110");
  set(7, "-1");
  set(8, "C:\\PCB\\GEN\\");
  set(9, "C:\\PCB\\HELP\\");
  set(10, "C:\\PCB\\MAIN\\MSGS");
  set(11, "C:\\PCB\\GEN\\NEWS");
  set(12, "C:\\PCB\\GEN\\WELCOME");
  set(13, "C:\\PCB\\GEN\\NEWUSER");
  set(14, "C:\\PCB\\GEN\\CLOSED");
  set(15, "C:\\PCB\\GEN\\WARNING");
  set(16, "C:\\PCB\\GEN\\EXPIRED");
  set(17, "C:\\PCB\\GEN\\BLT.LST");
  set(18, "C:\\PCB\\GEN\\BLT");
  set(19, "C:\\PCB\\GEN\\SCRIPT");
  set(20, "C:\\PCB\\GEN\\ANSWERS");
  set(21, "C:\\PCB\\GEN\\DIR");
  set(22, "C:\\PCB\\GEN\\DLPATH.LST");
  set(23, "C:\\PCB\\UPLOAD\\");
  set(24, "C:\\PCB\\GEN\\DOORS");
  set(25, "C:\\PCB\\GEN\\DOORS.LST");
  set(26, "C:\\PCB\\GEN\\TRASHCAN");
  set(27, "C:\\PCB\\GEN\\PWRD");
  set(28, "C:\\PCB\\GEN\\TCAN");
  set(31, "C:\\PCB\\GEN\\CNAMES");
  set(32, SAMPLE_CNFN_PATH);
  set(33, "C:\\PCB\\GEN\\FSEC");
  set(34, "C:\\PCB\\GEN\\UPSEC");
  set(35, "C:\\PCB\\GEN\\PCBTEXT");
  set(36, "C:\\PCB\\GEN\\PCBPROT.DAT");
  set(48, "10");
  set(49, "20");
  set(50, "100");
  set(51, "60");
  set(53, "38400");
  set(54, "ATZ");
  set(55, "ATE0Q0V1X4S0=0");
  set(57, "-1");
  set(58, " 0");
  set(59, "-1");
  set(60, " 0");
  set(62, "300");
  set(63, "1200");
  set(64, "2400");
  set(117, "2");
  set(118, "C:\\PCB\\MAIN\\USERS.INF");
  set(120, "3");

  PcboardDat d;
  d.version = PCBOARD_DAT_VERSION;
  d.sysop_name = "SYSOP";
  d.local_graphics = o.graphics;
  d.users_path = "C:\\PCB\\MAIN\\USERS";
  d.caller_log_path = "C:\\PCB\\MAIN\\CALLER";
  d.end_of_call_file = "C:\\PCB\\GEN\\LOGOFF";
  d.com_port = "COM1";
  d.offhook_command = "ATH1";
  d.offhook_after_call = false;
  d.eight_bit_input = true;
  d.exit_after_call = false;
  d.esc_allowed = false;
  d.keyboard_limit = o.keyboard_limit;
  d.network = true;
  // The node number is a text field here; end_of_call puts it in the log line when network is set,
  // as in the sample log below.
  d.node_text = std::to_string(o.node);
  d.archive_extension = ".ARC";
  const char* macros[10] = {"Y", "N", "NS", "DOWNLOAD", "UPLOAD", "G", "Q", "", "", ""};
  for (int i = 0; i < 10; ++i) d.key_macros[i] = macros[i];
  d.highest_conference = 40;
  d.default_color_second = "40";
  d.default_color_first = "0;37";
  // A negative event_minute means no event. The time field still gets a valid text then, 03:00,
  // while event_active tells that it does not count.
  d.event_active = o.event_minute >= 0;
  d.event_time = clock_text(o.event_minute >= 0 ? o.event_minute : 3 * 60);
  d.event_buffer = o.event_buffer;
  d.event_slides = false;
  d.printer_number = "1";
  encode_pcboard_dat(d, lines);
  return lines;
}

// Holds two finished calls in the form end_of_call logs them: the sign-off line, then 62
// asterisks. Each text becomes a record of CALLER_LOG_RECORD_SIZE bytes with no line ends added
// here.
std::string caller_log_bytes(const BoardOptions& o) {
  std::vector<std::string> texts = {
      "06-12-91 (21:14) (" + std::to_string(o.node) + ") MARY SMITH Off Normally",
      std::string(62, '*'),
      "      Opened Door 1 (QUILLRUN)",
      "06-13-91 (08:02) (" + std::to_string(o.node) + ") JOHN DOE Off Automatically",
      std::string(62, '*'),
  };
  std::string bytes;
  for (const auto& t : texts) {
    CallerLogRecord r = make_caller_log_record(t);
    uint8_t out[CALLER_LOG_RECORD_SIZE];
    encode_record(r, out);
    bytes.append(reinterpret_cast<const char*>(out), CALLER_LOG_RECORD_SIZE);
  }
  bytes += char(26);  // an old editor left its end-of-file mark
  return bytes;
}

// ANSI colour sequence for the "G" variants of the display files.
std::string ansi(const char* code) { return std::string("\x1b[") + code + "m"; }

// Writes the door's screens in pairs, a plain file and one with "G" appended to its name that
// carries ANSI colours. $FIRST$ goes into the file as it stands. The directory must exist already.
void write_display_files(Writer& w) {
  const std::string door = SAMPLE_DOOR_DIRECTORY;
  // The welcome screen.
  w.lines(door + "\\QuillWl", {"", "  Welcome to the offline mail door, $FIRST$!", "",
                               "  Take your mail home, read it offline, and send your replies back",
                               "  in one packet the next time you call.", ""});
  w.lines(door + "\\QuillWlG",
          {"\x1b[2J",
           ansi("1;33") + "  Welcome to the offline mail door, " + ansi("1;36") + "$FIRST$" +
               ansi("1;33") + "!",
           "", ansi("0;37") + "  Take your mail home, read it offline, and send your replies back",
           "  in one packet the next time you call.", ansi("0")});
  // The main menu.
  std::vector<std::string> menu = {
      "",
      "  D) Download mail         U) Upload replies      P) Packet format",
      "  C) Configure conferences V) View your settings",
      "  X) Expert mode on/off    ?) Help",
      "  G) Goodbye (log off)     Q) Quit to the board",
      ""};
  w.lines(door + "\\Menu", menu);
  std::vector<std::string> menu_g = {ansi("1;37")};
  // The menu's blank first and last lines are left out, and the colour line before the loop and
  // the reset after it take their places, so both menus have six lines. The test i + 1 < size
  // leaves out the last line without subtracting from an unsigned size.
  for (size_t i = 1; i + 1 < menu.size(); ++i) menu_g.push_back(ansi("1;36") + menu[i]);
  menu_g.push_back(ansi("0"));
  w.lines(door + "\\MenuG", menu_g);
  // The help file.
  std::vector<std::string> help = {
      "",
      "  D or R  Download: pick the conferences and how much of each to take.",
      "  U or S  Upload a reply packet made by your offline reader.",
      "  C or L  Configure the choices the door remembers for you.",
      "  V       View those choices.",
      "  X       Expert mode: the menu is not shown at each prompt.",
      "  P       Packet format: the door's own mail packet or a QWK packet.",
      "  ? or H  This help.",
      "  G       Goodbye: hang up.",
      "  Q       Quit: back to the board.",
      "",
      "  You may type several answers at once, for example D 5 Y.",
      "  Add NS to a command to see its output without pauses."};
  w.lines(door + "\\DOOR.HLP", help);
  std::vector<std::string> help_g;
  // The help keeps all its lines, blank ones included, so with the reset at the end the colour
  // file is one line longer than the plain one.
  for (const auto& line : help) help_g.push_back(ansi("1;32") + line);
  help_g.push_back(ansi("0"));
  w.lines(door + "\\DOOR.HLPG", help_g);
}

void write_conference_list(Writer& w) {
  std::vector<std::string> plain = {"", "  Conferences of the sample board", ""};
  std::vector<std::string> colour = {ansi("1;33"), "  Conferences of the sample board", ""};
  for (const auto& c : sample_conferences()) {
    // The test is on the title and not on the path: conferences 5 to 39 drop out, while conference
    // 2 is listed although it has no message base.
    if (c.title.empty()) continue;
    std::string line = "  " + pad_right(std::to_string(c.number), 4) + c.title;
    plain.push_back(line);
    colour.push_back(ansi("1;36") + line);
  }
  plain.push_back("");
  colour.push_back(ansi("0"));
  // The list goes to the path that the PCBOARD.DAT lines and the setup answers also name, with the
  // colour version beside it under the added "G".
  w.lines(SAMPLE_CNFN_PATH, plain);
  w.lines(std::string(SAMPLE_CNFN_PATH) + "G", colour);
}

// The node files are QUILLSET's own, from the answers a sysop would give for
// this board.
void write_node_files(Writer& w, const BoardOptions& o) {
  SetupAnswers answers;
  answers.codename = upper_case(o.codename);
  // The node's own number serves as the node count, so writing node 3 answers the setup with three
  // nodes.
  answers.node_count = int16_t(o.node);
  answers.dsz_path = o.dsz_path;
  answers.cnfn_path = SAMPLE_CNFN_PATH;
  answers.door_directory = SAMPLE_DOOR_DIRECTORY;
  answers.kill_own_level = SAMPLE_KILL_OWN_LEVEL;
  answers.kill_any_level = SAMPLE_KILL_ANY_LEVEL;
  answers.sysop_alias = o.sysop_alias;
  answers.max_messages = 2000;
  NodeAnswers node;
  node.board_command = "board";
  node.comm_port = "1";
  // The same function gives write_sample_board its node directory, so the door file lands beside
  // PCBOARD.DAT and PCBOARD.SYS. That directory has to be made before this method runs, as the
  // door file is written straight into it.
  node.pcb_directory = sample_pcb_directory(o);
  w.directory(work_directory_name(answers.door_directory, o.node));
  w.lines(node_batch_name(answers.door_directory, o.node), node_batch_lines(node, o.node));
  w.lines(node_config_name(answers.door_directory, o.node), node_config_lines(answers, node));
  w.lines(door_file_name(node.pcb_directory), door_file_lines(answers, node, o.node));
}

// Accepts a text only if all of it is a number from low to high. On failure value stays as it was,
// so a caller can go on to try another reading of the same text.
bool parse_number(const char* text, int low, int high, int& value) {
  if (!text || !*text) return false;
  char* end = nullptr;
  // strtol sets errno when a number overflows but never clears it, so an old value would be taken
  // for a failure.
  errno = 0;
  long v = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || v < low || v > high) return false;
  value = int(v);
  return true;
}

bool parse_clock(const char* text, int& minute_of_day) {
  int h = 0, m = 0;
  char extra = 0;
  // The %c catches anything after the minutes: "12:345" converts three items instead of two and is
  // refused.
  if (!text || std::sscanf(text, "%2d:%2d%c", &h, &m, &extra) != 2) return false;
  // The length test asks for both hour digits, so "9:30" is refused while "09:30" gives 570.
  if (std::strlen(text) != 5 || h < 0 || h > 23 || m < 0 || m > 59) return false;
  minute_of_day = h * 60 + m;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------

const std::vector<SampleUser>& sample_users() {
  // The position in this list is the USERS record number less 1, and other code relies on it:
  // SYSOP must stay first, because record 1 is treated as the sysop. The numbers in braces are the
  // conferences a user is registered in besides 0.
  static const std::vector<SampleUser> users = {
      {"SYSOP", "SAMPLETOWN, OR", "SYSPASS", 110, 412, {1, 3, 4, 5}},
      {"JOHN DOE", "PORTLAND, OR", "JOHNPASS", 20, 37, {1, 3}},
      {"MARY SMITH", "SALEM, OR", "MARYPASS", 40, 120, {1, 3, 4}},
      {"FRED JONES", "EUGENE, OR", "FREDPASS", 10, 3, {}},
      {"ALICE WONG", "BEND, OR", "ALICEPAS", 105, 88, {1, 4}},
      {"BOB MILLER", "MEDFORD, OR", "BOBPASS", 20, 15, {3}},
  };
  return users;
}

const std::vector<SampleConference>& sample_conferences() {
  // Built once at the first call. The entries stand in the order of their numbers, from 0 to 40
  // without a gap, because conf.qul gets one path per line and carries no numbers.
  static const std::vector<SampleConference> conferences = [] {
    std::vector<SampleConference> list;
    list.push_back({0, "C:\\PCB\\MAIN\\MSGS", "Main Board", 1});
    list.push_back({1, "C:\\PCB\\SUPPORT\\SUPPORT", "Modem and Software Support", 1});
    list.push_back({2, "N/A", "Sysops Only (not through the door)", 0});
    list.push_back({3, "C:\\PCB\\SALES\\SALES", "Buy and Sell", 1001});
    list.push_back({4, "C:\\PCB\\TECH\\TECHNEWS", "Technical News", 1});
    // Fills the gap up to 40 with entries that have no title and no base, which keeps position and
    // number equal.
    for (int c = 5; c < 40; ++c) list.push_back({c, "N/A", "", 0});
    list.push_back({40, "C:\\PCB\\BETA\\BETA", "Beta Testers (members only)", 1});
    return list;
  }();
  return conferences;
}

// Makes message k, counted from 0, from arithmetic alone, so every call with the same arguments
// gives the same message. The tests below form a chain in which the first match wins, so their
// order decides what a message becomes.
SampleMessage sample_message(const SampleConference& conference, int k) {
  const auto& users = sample_users();
  SampleMessage m;
  m.number = conference.first_number + k;
  m.killed = false;
  m.status = (k % 3 == 0) ? STATUS_PUBLIC_READ : STATUS_PUBLIC;
  int who = (k / 3 + conference.number) % int(users.size());
  m.to = "ALL";
  // Tested first, so it beats the others: k = 16 also satisfies k % 11 == 5, yet it becomes a
  // killed public message and not a private one.
  if (k % 17 == 16) {
    m.killed = true;  // a killed public message
    m.status = STATUS_PUBLIC;
  } else if (k % 11 == 5) {
    // Odd k are unread and even k read: 5 gives STATUS_PRIVATE, 38 gives STATUS_PRIVATE_READ.
    m.status = (k % 2 == 0) ? STATUS_PRIVATE_READ : STATUS_PRIVATE;  // private, to a caller
    m.to = users[size_t((k / 11 + conference.number) % int(users.size()))].name;
  } else if (k % 13 == 7) {
    m.to = "SYSOP";  // a public message to the sysop
  } else if (k % 19 == 9) {
    m.status = (k % 2 == 0) ? STATUS_RECEIVER_ONLY_READ : STATUS_RECEIVER_ONLY;
    m.to = users[size_t(who)].name;
  } else if (k % 23 == 12) {
    static const char further[] = {'!', '#', '$', '%', '^'};
    // Goes through the five characters in turn, one step for each 23 messages: k = 12 takes '!'
    // and k = 35 takes '#'.
    m.status = further[(k / 23) % 5];
    m.to = users[size_t((who + 1) % int(users.size()))].name;
  } else if (k % 4 == 1) {
    m.to = users[size_t(who)].name;  // public, to one caller
  }
  // The sender: a caller or an outside author, never the addressee.
  int from_index = (k * 5 + conference.number * 3) % int(users.size() + 3);
  // Indexes past the users pick an outside author. With six users the index runs from 0 to 8; k =
  // 1 in conference 1 gives 8, the last outside author.
  m.from = from_index < int(users.size()) ? users[size_t(from_index)].name
                                          : OUTSIDE_AUTHORS[from_index - int(users.size())];
  // Only a user can clash with the addressee, and the outside authors are not among the users, so
  // one replacement is enough.
  if (m.from == m.to) m.from = OUTSIDE_AUTHORS[k % 3];
  // Since 7 and 16 share no factor, 16 messages in a row all have different subjects. The 16 is
  // the length of SUBJECTS and must follow it.
  m.subject = SUBJECTS[(k * 7 + conference.number) % 16];
  // From 1 to 4 blocks of text, without the header block.
  m.text_blocks = 1 + (k * 7 + conference.number) % 4;
  return m;
}

// Gives the number of the last message a caller has read in a conference, or 0 for an unknown
// record, a conference outside 0 to 39, an empty base, a conference without one, or a caller who
// is not registered there.
int32_t sample_last_read(int record, int conference, int messages) {
  const auto& users = sample_users();
  if (record < 1 || record > int(users.size()) || conference < 0 || conference >= 40) return 0;
  if (messages <= 0 || !registered(users[size_t(record - 1)], conference)) return 0;
  for (const auto& c : sample_conferences()) {
    if (c.number != conference) continue;
    if (c.path == "N/A") return 0;
    // With 300 messages from number 1 the sysop stands at 1 + 300 - 1 - 30 = 270, which leaves 30
    // unread.
    if (record == 1)
      return c.first_number + messages - 1 - messages / 10;  // the sysop is nearly up to date
    // Others have read one to five sevenths: record 2 in conference 3 gets 1001 + 300 / 7 = 1043.
    // The factor stays below 7, so the result never passes the last message.
    return c.first_number + (messages * ((record + conference) % 5 + 1)) / 7;
  }
  return 0;
}

std::string sample_pcb_directory(const BoardOptions& options) {
  std::string pcb = SAMPLE_PCB_DIRECTORY;
  // Node 2 of a multi-node board gets \NODE2 below the main directory; otherwise the node's files
  // share the main directory itself.
  return options.multi_node ? pcb + "\\NODE" + std::to_string(options.node) : pcb;
}

std::string sample_host_path(const BoardOptions& options, const std::string& dos_path) {
  return dos_to_host(options.directory, dos_path);
}

std::string board_usage() {
  // The defaults and ranges here are plain text and follow nothing in the code, so a changed limit
  // in parse_board_options or another sample user has to be entered here by hand.
  return "Usage: makeboard [options] DIRECTORY\n"
         "Writes a small, complete PCBoard 14 board with the Quillpost door into DIRECTORY,\n"
         "which becomes drive C: (run the door with QUILL_DRIVE_C=DIRECTORY). Existing files\n"
         "of the same names are overwritten.\n"
         "\n"
         "Options:\n"
         "  --caller N|NAME     the caller logged in: a USERS record (1 the sysop .. 6) or a\n"
         "                      name: SYSOP, JOHN DOE (default), MARY SMITH, FRED JONES,\n"
         "                      ALICE WONG, BOB MILLER\n"
         "  --node N            node number, 1..255 (default 1)\n"
         "  --graphics on|off   ANSI graphics for the caller and the local console (default on)\n"
         "  --remote            the caller is on a remote line (default: the local console)\n"
         "  --messages N        messages in each message base, 0..5000 (default 300)\n"
         "  --time-allowed MIN  minutes allowed for the call, 0..1440 (default 60)\n"
         "  --logon HH:MM       time of the logon (default: now)\n"
         "  --keyboard-limit MIN  minutes without a key before the call ends, 0 = none (default "
         "5)\n"
         "  --event HH:MM       schedule the daily event (default: no event)\n"
         "  --event-buffer MIN  minutes before the event that a call must end (default 5)\n"
         "  --codename NAME     the board's codename (default SAMPLE)\n"
         "  --dsz PATH          DOS path of the protocol driver (default C:\\PCB\\QUILL\\DSZ)\n"
         "  --no-node-files     leave out the node batch file, node configuration and door file\n"
         "  --no-reply          leave out the caller's reply packet C:\\UP\\<codename>.REP\n"
         "  --multi-node        lay the board out for several nodes: the node's own files\n"
         "                      (PCBOARD.DAT, PCBOARD.SYS, board.bat, the door file) go into\n"
         "                      C:\\PCB\\NODE<N> instead of C:\\PCB\n"
         "  --add-node          with --node N: add node N (or write its files anew for the next\n"
         "                      caller) to a board written with --multi-node; the files all\n"
         "                      nodes share (USERS, message bases, conf.qul, quill.dat) stay\n"
         "  -h, --help          show this text\n";
}

// Reads the arguments from left to right, a later option overriding an earlier one. It stops at
// the first error or at a help option, and by then o may already hold the values read so far.
BoardCommand parse_board_options(int argc, char** argv, BoardOptions& o, std::string& error) {
  int users = int(sample_users().size());
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument by moving the loop's own index on, so the loop does not read it
    // again as an option. Whatever follows is taken, even if it starts with a dash; the check of
    // the value then decides.
    auto value = [&](const char*& v) {
      if (i + 1 >= argc) {
        error = "makeboard: " + a + " needs a value";
        return false;
      }
      v = argv[++i];
      return true;
    };
    auto bad = [&](const char* v, const std::string& what) {
      error = "makeboard: " + a + " " + v + ": " + what;
      return BoardCommand::error;
    };
    const char* v = nullptr;
    if (a == "-h" || a == "--help") return BoardCommand::help;
    if (a == "--remote") {
      o.remote = true;
    } else if (a == "--no-node-files") {
      o.node_files = false;
    } else if (a == "--no-reply") {
      o.reply_packet = false;
    } else if (a == "--multi-node") {
      o.multi_node = true;
    } else if (a == "--add-node") {
      // An added node needs its own directory, so --add-node switches the multi-node layout on by
      // itself.
      o.multi_node = true;
      o.add_node = true;
    } else if (a == "--caller") {
      if (!value(v)) return BoardCommand::error;
      // A number is tried first and a name second; "mary smith" fails as a number, leaves o.caller
      // alone and is then found as record 3.
      if (!parse_number(v, 1, users, o.caller)) {
        // A caller's name (any letter case) picks that caller's record.
        int found = 0;
        for (int r = 0; r < users; ++r)
          if (upper_case(v) == sample_users()[size_t(r)].name) found = r + 1;
        if (found == 0)
          return bad(v, "expected a USERS record number from 1 to " + std::to_string(users) +
                            " or a caller's name");
        o.caller = found;
      }
    } else if (a == "--node") {
      if (!value(v)) return BoardCommand::error;
      if (!parse_number(v, 1, 255, o.node)) return bad(v, "expected a node number from 1 to 255");
    } else if (a == "--graphics") {
      if (!value(v)) return BoardCommand::error;
      std::string g = v;
      if (g == "on") {
        o.graphics = true;
      } else if (g == "off") {
        o.graphics = false;
      } else {
        return bad(v, "expected on or off");
      }
    } else if (a == "--messages") {
      if (!value(v)) return BoardCommand::error;
      if (!parse_number(v, 0, 5000, o.messages)) return bad(v, "expected a number from 0 to 5000");
    } else if (a == "--time-allowed") {
      if (!value(v)) return BoardCommand::error;
      if (!parse_number(v, 0, 1440, o.time_allowed))
        return bad(v, "expected minutes from 0 to 1440");
    } else if (a == "--keyboard-limit") {
      if (!value(v)) return BoardCommand::error;
      if (!parse_number(v, 0, 999, o.keyboard_limit))
        return bad(v, "expected minutes from 0 to 999");
    } else if (a == "--event-buffer") {
      if (!value(v)) return BoardCommand::error;
      if (!parse_number(v, 0, 999, o.event_buffer)) return bad(v, "expected minutes from 0 to 999");
    } else if (a == "--logon") {
      if (!value(v)) return BoardCommand::error;
      if (!parse_clock(v, o.logon_minute)) return bad(v, "expected a time HH:MM");
    } else if (a == "--event") {
      if (!value(v)) return BoardCommand::error;
      if (!parse_clock(v, o.event_minute)) return bad(v, "expected a time HH:MM");
    } else if (a == "--codename") {
      if (!value(v)) return BoardCommand::error;
      o.codename = v;
      // The codename becomes part of DOS file names such as the reply packet's, hence at most 8
      // characters and no blanks, separators or wildcards.
      if (o.codename.empty() || o.codename.size() > 8 ||
          o.codename.find_first_of(" \\/:.*?") != std::string::npos)
        return bad(v, "expected a name of 1 to 8 letters or digits");
    } else if (a == "--dsz") {
      if (!value(v)) return BoardCommand::error;
      o.dsz_path = v;
    } else if (!a.empty() && a[0] == '-') {
      // Reached only when no known option matched, so a directory whose name starts with a dash
      // cannot be given this way.
      error = "makeboard: unknown option " + a + " (see makeboard --help)";
      return BoardCommand::error;
    } else if (o.directory.empty()) {
      o.directory = a;
    } else {
      error = "makeboard: more than one directory given: " + o.directory + " and " + a;
      return BoardCommand::error;
    }
  }
  if (o.directory.empty()) {
    error = "makeboard: no directory given (see makeboard --help)";
    return BoardCommand::error;
  }
  return BoardCommand::write;
}

// Writes in a fixed order: the node's files first, then, unless a node is being added, what the
// whole board shares. Write errors collect in the Writer and are looked at only at the end, so
// files written before a failure stay on the disk.
bool write_sample_board(const BoardOptions& o, std::string& error) {
  if (o.caller < 1 || o.caller > int(sample_users().size())) {
    error = "makeboard: no caller number " + std::to_string(o.caller) + " on the sample board";
    return false;
  }
  int logon_minute = o.logon_minute;
  if (logon_minute < 0) {
    int64_t now = pc_clock_now_ms() / 60000;
    // The second remainder keeps a negative clock within the day: -1 becomes 1439. A negative
    // logon_minute in the options asks for the present time.
    logon_minute = int(((now % 1440) + 1440) % 1440);
  }
  Writer w;
  w.root = o.directory;
  const std::string pcb = SAMPLE_PCB_DIRECTORY;
  const std::string door = SAMPLE_DOOR_DIRECTORY;
  const std::string node_pcb = sample_pcb_directory(o);
  const std::string caller_log = pcb + "\\MAIN\\CALLER" + std::to_string(o.node);
  if (o.add_node) {
    // A node joins a board already written: the files it shares must be there.
    for (const std::string& shared : {pcb + "\\MAIN\\USERS", door + "\\conf.qul"}) {
      std::error_code ec;
      // With the error_code argument a missing path gives false instead of an exception, and the
      // message names the host path that was looked for.
      if (!std::filesystem::is_regular_file(dos_to_host(o.directory, shared), ec)) {
        error = "makeboard: no board to add node " + std::to_string(o.node) + " to in " +
                o.directory + ": " + dos_to_host(o.directory, shared) + " is missing";
        return false;
      }
    }
  } else {
    // Opening a file for writing does not create its directory, so the directories come before
    // every file that goes into them.
    w.directory(pcb + "\\MAIN");
    w.directory(pcb + "\\GEN");
    w.directory(door);
    // Where a caller at the local console takes packets to and brings replies from.
    w.directory(SAMPLE_MAIL_DIRECTORY);
    w.directory(SAMPLE_UPLOAD_DIRECTORY);
  }

  // PCBoard's own files: the node's, then (unless a node is added) the board's.
  w.directory(node_pcb);
  w.lines(node_pcb + "\\PCBOARD.DAT", pcboard_dat_lines(o));
  w.file(node_pcb + "\\PCBOARD.SYS", pcboard_sys_bytes(o, logon_minute));
  // The node's caller log grows with every call: an added node keeps the one it has.
  std::error_code ec;
  if (!o.add_node || !std::filesystem::exists(dos_to_host(o.directory, caller_log), ec))
    w.file(caller_log, caller_log_bytes(o));
  w.lines(node_pcb + "\\board.bat",
          {"echo The sample board takes the caller back to its main prompt."});
  // Without an event there is no EVENT.SYS, matching the inactive event in PCBOARD.DAT.
  if (o.event_minute >= 0)
    w.lines(node_pcb + "\\EVENT.SYS", {"echo The scheduled event of the sample board runs."});
  if (o.node_files) write_node_files(w, o);
  // Ends here for an added node, so the users, message bases and door tables of the board stay as
  // its callers have left them.
  if (o.add_node) {
    error = w.error;
    return w.ok();
  }
  w.file(pcb + "\\MAIN\\USERS", users_bytes(o.messages));
  w.lines(pcb + "\\GEN\\LOGOFF",
          {"", ";  Thank you for visiting the sample board.", "", "  Call again soon!"});
  write_conference_list(w);

  // The message bases and their indexes.
  for (const auto& c : sample_conferences()) {
    if (c.path == "N/A") continue;
    // The base's directory is the path up to the last backslash: C:\PCB\SALES\SALES needs
    // C:\PCB\SALES.
    w.directory(c.path.substr(0, c.path.rfind('\\')));
    std::string index;
    std::string base = message_base_bytes(c, o.messages, index);
    w.file(c.path, base);
    w.file(message_index_file_name(c.path), index);
  }

  // The door's files: the conference table, a member list, the display files.
  std::vector<std::string> conf;
  // Conferences without a base are written too, as "N/A"; leaving them out would shift every later
  // conference to a wrong line.
  for (const auto& c : sample_conferences()) conf.push_back(c.path);
  w.lines(door + "\\conf.qul", conf);
  // The 40 in the name is the number of the members-only conference, which the registration bits
  // in USERS do not reach.
  w.lines(door + "\\private.40", {"MARY SMITH", "alice wong", "Bob Miller   "});
  write_display_files(w);
  // The reply packet the caller's offline reader made, waiting for U.
  if (o.reply_packet)
    w.file(sample_reply_packet_path(o),
           reply_packet_archive(
               reply_packet_files(upper_case(o.codename), sample_replies(o), sample_kills(o))));

  // One test covers the whole series, because the Writer refused all work after its first failure
  // and kept that message.
  if (!w.ok()) {
    error = w.error;
    return false;
  }
  return true;
}
