// The QWK mail packet written by the door itself (see qwk_packet.h).
#include "download/qwk_packet.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "board/conference_table.h"
#include "board/door_files.h"
#include "board/node_config.h"
#include "board/run_state.h"
#include "common/helpers.h"
#include "pc/dos.h"
#include "platform/dos_services.h"
#include "qwk/qwk_mail.h"
#include "qwk/qwk_reply.h"
#include "runtime/door_state.h"
#include "runtime/time_exit.h"

namespace {

// The door's name in DOOR.ID, and the board software it serves.
constexpr const char* DOOR_NAME = "Quillpost";
constexpr const char* BOARD_SOFTWARE = "PCBoard 14";
// A line of the conference list is read up to this width.
constexpr size_t LIST_LINE_CAPACITY = 255;
// DOS writes at most this much at once.
constexpr size_t MOST_DOS_WRITE = 0xFFF0;

// The packet being written.
struct QwkBuild {
  int16_t handle = -1;
  uint64_t size = 0;  // bytes written
  QwkMail mail;
  uint16_t conference = 0;  // of the messages now coming
  bool message_open = false;
};
QwkBuild build;

void write_all(int16_t handle, const uint8_t* bytes, size_t size) {
  for (size_t at = 0; at < size;) {
    const uint16_t n = uint16_t(std::min(size - at, MOST_DOS_WRITE));
    write_record_bytes(handle, bytes + at, n);  // a failure is a fatal run-time error
    at += n;
  }
}

bool dos_append(void* context, const uint8_t* bytes, size_t size) {
  QwkBuild& b = *static_cast<QwkBuild*>(context);
  write_all(b.handle, bytes, size);
  b.size += size;
  return true;
}

bool dos_patch(void* context, uint64_t offset, const uint8_t* bytes, size_t size) {
  QwkBuild& b = *static_cast<QwkBuild*>(context);
  seek_record_file(b.handle, uint32_t(offset));
  write_all(b.handle, bytes, size);
  seek_record_file(b.handle, uint32_t(b.size));
  return true;
}

void packet_message(void* context, const PacketHeader& header, bool personal) {
  QwkBuild& b = *static_cast<QwkBuild*>(context);
  qwk_mail_message(b.mail, b.conference, header, personal);
}

void packet_text(void* context, const uint8_t* block) {
  QwkBuild& b = *static_cast<QwkBuild*>(context);
  qwk_mail_text(b.mail, block, MESSAGE_BLOCK_SIZE);
}

// The packet's DOS date and time: now.
void dos_now(uint16_t& date, uint16_t& time) {
  uint16_t year = 0;
  uint8_t month = 0, day = 0, weekday = 0, hour = 0, minute = 0, second = 0, hundredths = 0;
  dos_get_date(year, month, day, weekday);
  dos_get_time(hour, minute, second, hundredths);
  date = uint16_t(((std::max<int>(year, 1980) - 1980) << 9) | (month << 5) | day);
  time = uint16_t((hour << 11) | (minute << 5) | (second / 2));
}

// A line of the conference list without its colour codes (ANSI sequences and
// PCBoard's @X codes) and control characters.
std::string plain_text(const std::string& line) {
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    const uint8_t c = uint8_t(line[i]);
    if (c == 27) {
      size_t j = i + 1;
      if (j < line.size() && line[j] == '[') {
        ++j;
        while (j < line.size() &&
               !((line[j] >= 'A' && line[j] <= 'Z') || (line[j] >= 'a' && line[j] <= 'z')))
          ++j;
      }
      i = j;
    } else if (c == '@' && i + 3 < line.size() && (line[i + 1] == 'X' || line[i + 1] == 'x') &&
               std::isxdigit(uint8_t(line[i + 2])) && std::isxdigit(uint8_t(line[i + 3]))) {
      i += 3;
    } else if (c >= ' ') {
      out += char(c);
    }
  }
  return out;
}

// The conference names of PCBoard's conference list: each line that starts
// (after blanks) with a number gives that conference the rest of the line.
std::map<uint16_t, std::string> listed_names() {
  std::map<uint16_t, std::string> names;
  const std::string& path = node_config.cnfn_path;
  if (path.empty() || !file_exists(path)) return names;
  DoorText file;
  text_open_read(file, path);
  while (!text_at_end(file)) {
    const std::string line = plain_text(text_read_line(file, LIST_LINE_CAPACITY));
    size_t p = line.find_first_not_of(' ');
    if (p == std::string::npos || line[p] < '0' || line[p] > '9') continue;
    size_t q = p;
    uint32_t number = 0;
    while (q < line.size() && line[q] >= '0' && line[q] <= '9' && number <= 65535)
      number = number * 10 + uint32_t(line[q++] - '0');
    if (number > 65535 || (q < line.size() && line[q] != ' ')) continue;
    const size_t name_start = line.find_first_not_of(' ', q);
    if (name_start == std::string::npos) continue;
    const std::string name = trim_right(line.substr(name_start));
    if (!name.empty() && !names.count(uint16_t(number))) names[uint16_t(number)] = name;
  }
  text_close(file);
  return names;
}

}  // namespace

std::string qwk_packet_name() {
  return door_core.work_directory + "\\" + node_config.codename + ".QWK";
}

void qwk_packet_begin() {
  build.handle = create_record_file(qwk_packet_name());
  build.size = 0;
  build.conference = 0;
  uint16_t date = 0, time = 0;
  dos_now(date, time);
  ZipOutput output;
  output.append = dos_append;
  output.patch = dos_patch;
  output.context = &build;
  qwk_mail_begin(build.mail, output, date, time,
                 "Quillpost QWK packet for " + trim_right(door_state.users.user_name.text()) +
                     " from " + node_config.codename);
}

MessageWriter qwk_packet_writer(uint16_t conference) {
  build.conference = conference;
  MessageWriter w;
  w.message = packet_message;
  w.text = packet_text;
  w.context = &build;
  return w;
}

void qwk_packet_finish(const std::vector<uint16_t>& taken) {
  QwkPacketFacts facts;
  facts.board_name = node_config.codename;
  const std::string sysop = trim_right(node_config.sysop_alias);
  facts.sysop = sysop.empty() ? "SYSOP" : sysop;
  facts.bbs_id = node_config.codename;
  facts.caller = upper_case(trim_right(door_state.users.user_name.text()));
  // Every conference the caller may read, and every one the packet holds mail of.
  const std::map<uint16_t, std::string> names = listed_names();
  std::vector<uint16_t> listed;
  for (int c = 0; c <= conference_table.conference_count && c < MAX_CONFERENCES; ++c)
    if (conference_open_to_caller(uint16_t(c))) listed.push_back(uint16_t(c));
  for (const QwkIndex& x : build.mail.indexes) listed.push_back(x.conference);
  std::sort(listed.begin(), listed.end());
  listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
  for (uint16_t c : listed) {
    QwkConference q;
    q.number = c;
    const auto it = names.find(c);
    q.name = it != names.end() ? it->second : trim_right(conference_short_name(c));
    // Appended, not assigned: GCC 12 at -O3 misreads a short literal's assignment.
    if (std::find(taken.begin(), taken.end(), c) != taken.end()) q.reader_flags.push_back('a');
    facts.conferences.push_back(q);
  }
  facts.door = DOOR_NAME;
  facts.version = version_number;
  facts.system = BOARD_SOFTWARE;
  facts.reader_extensions = true;
  // The upload carries out ADD and DROP control messages to this name.
  facts.control_name = QWK_CONTROL_NAME;
  if (!qwk_mail_finish(build.mail, facts))
    fatal_error("QWK packet " + qwk_packet_name() + " not written: " + build.mail.zip.error);
  close_record_file(build.handle);
  build.handle = -1;
}

void qwk_packet_abandon() {
  qwk_mail_abandon(build.mail);
  if (build.handle >= 0) close_record_file(build.handle);
  build.handle = -1;
  delete_if_exists(qwk_packet_name());
}
