// Making QWK mail packets from the door's mail packet (through the QWK
// library).
#include "quillmail/qwk_packet.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>

#include "common/helpers.h"
#include "common/mbf.h"
#include "pc/host_replace.h"
#include "quillmail/host_files.h"
#include "qwk/qwk_mail.h"
#include "records/qwk_records.h"

namespace {

// Builds a QWK mail packet from a door mail packet already in memory, and reads the optional file
// of conference names. write_qwk_packet checks its input, gathers the facts for the text files,
// then opens a temporary and connects it to the ZIP output through two callbacks. The messages
// pass through the QWK library in packet order. The temporary is committed only after the library
// has finished without failure.
std::string conference_name(const QwkOptions& o, uint16_t c) {
  auto it = o.names.find(c);
  return it != o.names.end() ? it->second : "Conference " + std::to_string(c);
}

// The archive goes into a temporary beside its path, which replaces the path
// only when the archive is complete.
bool replacement_append(void* context, const uint8_t* bytes, size_t size) {
  return host_replace_write(*static_cast<HostReplacement*>(context), bytes, size);
}
bool replacement_patch(void* context, uint64_t offset, const uint8_t* bytes, size_t size) {
  return host_replace_write_at(*static_cast<HostReplacement*>(context), offset, bytes, size);
}

bool caller_name_ok(const std::string& name) {
  if (name.empty() || name.size() > 25) return false;
  // The cast matters where char is signed: a letter such as 81h would otherwise be negative and
  // count as a control character.
  return std::all_of(name.begin(), name.end(), [](char c) { return uint8_t(c) >= 0x20; });
}

}  // namespace

bool read_conference_names(const std::string& path, std::map<uint16_t, std::string>& names,
                           std::string& error) {
  std::string text;
  if (!read_host_file(path, text, error)) return false;
  size_t line_number = 0;
  // A last line without a line feed counts too: end becomes the text's size, and at then lies past
  // it, which ends the loop.
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    size_t p = line.find_first_not_of(" \t");
    size_t digits_end = line.find_first_not_of("0123456789", p);
    // The length test comes before the conversion, so std::stol sees at most five digits; 65536 to
    // 99999 are then refused by value. A bare "12" fails here, while "12" followed by a blank
    // fails below for want of a name.
    if (digits_end == p || digits_end == std::string::npos ||
        (line[digits_end] != ' ' && line[digits_end] != '\t') || digits_end - p > 5 ||
        std::stol(line.substr(p, digits_end - p)) > 65535) {
      error = path + " line " + std::to_string(line_number) +
              ": expected a conference number and its name";
      return false;
    }
    const uint16_t number = uint16_t(std::stol(line.substr(p, digits_end - p)));
    size_t name_start = line.find_first_not_of(" \t", digits_end);
    size_t name_end = line.find_last_not_of(" \t");
    if (name_start == std::string::npos) {
      error = path + " line " + std::to_string(line_number) + ": conference " +
              std::to_string(number) + " has no name";
      return false;
    }
    // "12 General chat" gives names[12] = "General chat". Blanks inside the name stay, those
    // around it go, and a later line for the same number replaces the earlier one. Entries stored
    // before a bad line remain in names.
    names[number] = line.substr(name_start, name_end + 1 - name_start);
  }
  return true;
}

bool write_qwk_packet(const DoorPacket& packet, const QwkOptions& options, const std::string& path,
                      std::string& error) {
  if (packet.kind != PacketKind::mail) {
    error =
        "a reply packet holds no mail to read; give the mail packet (" + packet.codename + ".ML)";
    return false;
  }
  // Upper case on both sides makes the comparison with each message's To field below independent
  // of case.
  const std::string caller = upper_case(options.caller);
  if (!caller_name_ok(caller)) {
    error = "the caller's name must be 1 to 25 printable characters";
    return false;
  }
  QwkPacketFacts facts;
  facts.board_name = options.board.empty() ? packet.codename : options.board;
  facts.sysop = "SYSOP";
  facts.bbs_id = packet.codename;
  facts.caller = caller;
  // Every conference of the packet and of the names file, ascending.
  std::set<uint16_t> listed;
  for (const PacketConference& c : packet.conferences) listed.insert(c.number);
  // The set merges duplicates and sorts. A conference known only from the names file is listed
  // too, though it gets no index; one without a name appears as, say, "Conference 7".
  for (const auto& [number, name] : options.names) listed.insert(number);
  for (uint16_t c : listed) facts.conferences.push_back({c, conference_name(options, c), ""});
  facts.door = "quillmail";
  facts.version = "1.0";
  facts.system = "Quillpost for PCBoard 14";
  facts.mixed_case = true;

  // The checks above come first, so a refused request creates no temporary.
  host_temp_install_cleanup();
  HostReplacement replacement;
  if (!host_replace_begin(path, "quillmail", replacement)) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  ZipOutput output;
  output.append = replacement_append;
  output.patch = replacement_patch;
  // The writer reaches the temporary through this pointer, so replacement must stay in place until
  // the archive is finished or abandoned.
  output.context = &replacement;
  QwkMail mail;
  bool ok = qwk_mail_begin(mail, output, packet.dos_date, packet.dos_time,
                           "Produced by quillmail for " + caller + " from " + packet.codename);
  for (const PacketConference& c : packet.conferences)
    for (const PacketMessage& m : c.messages) {
      const bool personal = upper_case(m.header.to.trimmed()) == caller;
      // After the first failure ok stays false and short-circuits the calls, so the remaining
      // messages are passed over. The header must go first, since text is accepted only within a
      // message.
      ok = ok && qwk_mail_message(mail, c.number, m.header, personal) &&
           qwk_mail_text(mail, reinterpret_cast<const uint8_t*>(m.text.data()), m.text.size());
    }
  ok = ok && qwk_mail_finish(mail, facts);
  // Runs after success as well, where it releases the message buffer; finish must therefore come
  // before it.
  qwk_mail_abandon(mail);
  if (!ok || !host_replace_commit(replacement)) {
    // The ZIP writer's own message is preferred; errno speaks only when that one is empty.
    error = path + ": " + (mail.zip.error.empty() ? std::strerror(errno) : mail.zip.error);
    host_replace_abandon(replacement);
    return false;
  }
  return true;
}
