// makeboard's library: reply packets as a caller's offline reader makes them, and
// the sample board's own packet from its caller (see sample_board.h).
#include <cstdint>
#include <cstring>
#include <map>

#include "arc/arc_archive.h"
#include "common/helpers.h"
#include "records/packet_records.h"
#include "sampleboard/sample_board.h"

namespace {

// The reader's own date and time in its headers and archive (the door writes
// the date and time of posting instead): 06-14-91 10:00.
constexpr const char* READER_DATE = "06-14-91";
constexpr const char* READER_TIME = "10:00";
// DOS packs a date as years since 1980 from bit 9, the month from bit 5 and the day below: 5632 +
// 192 + 14 = 5838.
constexpr uint16_t READER_DOS_DATE = uint16_t(((1991 - 1980) << 9) | (6 << 5) | 14);
// The hour starts at bit 11, so 10:00 is 20480; minutes and seconds are zero.
constexpr uint16_t READER_DOS_TIME = uint16_t(10 << 11);

// Lines joined with the message line end, each line ended by it.
std::string message_lines(std::initializer_list<std::string> lines) {
  std::string text;
  // The last line gets a line end too, and an empty string becomes a blank line.
  for (const std::string& line : lines) text += line + SAMPLE_LINE_END;
  return text;
}

bool caller_registered(const SampleUser& user, int conference) {
  for (int c : user.conferences)
    if (c == conference) return true;
  return false;
}

// The further conference of the caller's third reply: SALES when the caller is
// registered there, otherwise the first registered conference with a base, or
// the main board.
int further_conference(const SampleUser& user) {
  constexpr int SALES = 3;
  if (caller_registered(user, SALES)) return SALES;
  // The order of sample_conferences decides which registered conference is taken.
  for (const SampleConference& c : sample_conferences())
    if (c.number > 0 && c.path != "N/A" && caller_registered(user, c.number)) return c.number;
  return 0;
}

const SampleUser* board_caller(const BoardOptions& o) {
  const auto& users = sample_users();
  // Callers are numbered from 1. A number outside the list gives null, which sample_replies and
  // sample_kills answer with an empty result.
  if (o.caller < 1 || o.caller > int(users.size())) return nullptr;
  return &users[size_t(o.caller - 1)];
}

}  // namespace

std::string reply_message_bytes(const SampleReply& reply) {
  // Rounds up to whole blocks: one byte past a full block adds another, and an empty text needs
  // none.
  const size_t text_blocks = (reply.text.size() + PACKET_HEADER_SIZE - 1) / PACKET_HEADER_SIZE;
  uint8_t header[PACKET_HEADER_SIZE];
  // Bytes that no field below sets stay blanks, not zeros.
  std::memset(header, ' ', sizeof header);
  PacketHeader h = decode_record<PacketHeader>(header);
  h.status = reply.status;
  h.number.set(0);
  h.date.set(READER_DATE);
  h.time.set(READER_TIME);
  h.to.set(reply.to);
  h.from.set(reply.from);
  h.subject.set(reply.subject);
  h.password.set("");
  h.reference.set(reply.reference);
  // The count includes the header itself, so a text of two blocks is stored as 3.
  h.blocks.set(double(1 + text_blocks));
  h.active = reply.active ? PACKET_ACTIVE : uint8_t(' ');
  h.origin_mark = ' ';
  encode_record(h, header);
  std::string bytes(reinterpret_cast<const char*>(header), PACKET_HEADER_SIZE);
  std::string text = reply.text;
  // Pads the last block with blanks. The block count was rounded up, so no text is cut.
  text.resize(text_blocks * PACKET_HEADER_SIZE, ' ');
  return bytes + text;
}

std::vector<ReplyPacketFile> reply_packet_files(const std::string& codename,
                                                const std::vector<SampleReply>& replies,
                                                const std::vector<SampleKill>& kills) {
  const std::string name = upper_case(codename);
  // The map puts the files in order of conference number, while replies within one conference keep
  // the order they were given in.
  std::map<int, std::string> by_conference;
  for (const SampleReply& r : replies) {
    std::string& file = by_conference[r.conference];
    if (file.empty())
      file.assign(PACKET_HEADER_SIZE, ' ');  // block 0, which the door does not read
    file += reply_message_bytes(r);
  }
  std::vector<ReplyPacketFile> files;
  for (const auto& [conference, bytes] : by_conference)
    files.push_back({name + "." + std::to_string(conference), bytes});
  // Without kill requests the packet has no KIL file at all, not an empty one.
  if (!kills.empty()) {
    std::string bytes;
    for (const SampleKill& k : kills) {
      // Each request takes four bytes, the message number and then the conference, low byte first:
      // number 300 is stored as 2C 01.
      const uint16_t number = uint16_t(int16_t(k.number));
      const uint16_t conference = uint16_t(k.conference);
      bytes += char(number & 0xFF);
      bytes += char(number >> 8);
      bytes += char(conference & 0xFF);
      bytes += char(conference >> 8);
    }
    files.push_back({name + ".KIL", bytes});
  }
  return files;
}

std::string reply_packet_archive(const std::vector<ReplyPacketFile>& files) {
  std::vector<uint8_t> image;
  for (const ReplyPacketFile& f : files)
    arc_add_file(image, f.name.c_str(), READER_DOS_DATE, READER_DOS_TIME,
                 reinterpret_cast<const uint8_t*>(f.bytes.data()), f.bytes.size());
  // The end mark closes the archive, so it must follow the last file.
  arc_append_end(image);
  return std::string(image.begin(), image.end());
}

std::vector<SampleReply> sample_replies(const BoardOptions& o) {
  const SampleUser* caller = board_caller(o);
  if (!caller) return {};
  const std::string name = caller->name;
  std::string first = name.substr(0, name.find(' '));
  // Turns ANNA into Anna. The arithmetic holds for the capitals A to Z only, so the first name
  // must consist of them.
  for (size_t i = 1; i < first.size(); ++i) first[i] = char(first[i] - 'A' + 'a');
  const bool sysop = o.caller == 1;
  const int further = further_conference(*caller);

  std::vector<SampleReply> replies(3);
  replies[0].conference = 0;
  replies[0].to = "ALL";
  replies[0].subject = "Hello from my reader";
  replies[0].text =
      message_lines({"Hi everyone,", "", "I took my mail home from the door, read it offline and",
                     "wrote this reply there. It came back in my reply packet.", "",
                     "See you on the board!", first});
  replies[1].conference = 0;
  // The sysop is caller 1 and would be writing to himself, so his second reply goes to ALL with a
  // different subject and text.
  replies[1].to = sysop ? "ALL" : o.sysop_alias;  // the door posts it to SYSOP
  replies[1].subject = sysop ? "The mail door is open" : "Thanks for the mail door";
  replies[1].text =
      sysop
          ? message_lines({"The offline mail door is open for everyone.",
                           "Press D to take your mail home and U to send your replies.", "", first})
          : message_lines({"Thank you for the new mail door, it saves me a lot of", "time on line.",
                           "", first});
  replies[2].conference = further;
  replies[2].to = "ALL";
  replies[2].subject = "Wanted: a 2400 baud modem";
  replies[2].text = message_lines({"Hello everyone,", "",
                                   "Is anyone selling a 2400 baud modem? Mine still runs at 1200.",
                                   "Leave me a message here.", "", first});
  // Set for all replies at once, with the full name as it stands in the user list, not the
  // shortened signature.
  for (SampleReply& r : replies) r.from = name;
  return replies;
}

std::vector<SampleKill> sample_kills(const BoardOptions& o) {
  const SampleUser* caller = board_caller(o);
  if (!caller || caller->security < SAMPLE_KILL_OWN_LEVEL) return {};
  // The caller's latest message on the main board, or else the latest one to the
  // caller; a kill request holds a 16-bit number.
  const SampleConference& main_board = sample_conferences()[0];
  int32_t to_caller = 0;
  // Runs from the newest message back, so the first match is the latest.
  for (int k = o.messages - 1; k >= 0; --k) {
    const SampleMessage m = sample_message(main_board, k);
    // A number above 32767 would not survive the 16-bit field and would name another message.
    if (m.killed || m.number > INT16_MAX) continue;
    // The caller's own message wins at once, even when a newer one addressed to the caller was
    // already noted.
    if (m.from == caller->name) return {{m.number, 0}};
    // Only the first hit is kept, since later ones are older.
    if (m.to == caller->name && to_caller == 0) to_caller = m.number;
  }
  if (to_caller != 0) return {{to_caller, 0}};
  return {};
}

std::string sample_reply_packet_path(const BoardOptions& o) {
  // The codename is put in capitals here as in reply_packet_files, so the packet and the files
  // inside it carry the same name.
  return std::string(SAMPLE_UPLOAD_DIRECTORY) + "\\" + upper_case(o.codename) + ".REP";
}
