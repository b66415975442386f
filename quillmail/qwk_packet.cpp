// Making QWK mail packets from the door's mail packet (through the QWK
// library) and reading QWK reply packets (with libzip).
#include "quillmail/qwk_packet.h"

#include <zip.h>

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

constexpr const char* CRLF = "\r\n";
// The door takes a reply's block count in one byte.
constexpr long MOST_REPLY_BLOCKS = 255;
// A reply file's name ends in the conference number, at most three digits in DOS.
constexpr long HIGHEST_REPLY_CONFERENCE = 999;

std::string conference_name(const QwkOptions& o, uint16_t c) {
  auto it = o.names.find(c);
  return it != o.names.end() ? it->second : "Conference " + std::to_string(c);
}

// A QWK reply's header in the door's form (active, no origin mark).
PacketHeader packet_header(const QwkMessageHeader& q) {
  PacketHeader h;
  h.status = q.status;
  h.number = q.number;
  h.date = q.date;
  h.time = q.time;
  h.to = q.to;
  h.from = q.from;
  h.subject = q.subject;
  h.password = q.password;
  h.reference = q.reference;
  h.blocks = q.blocks;
  h.active = PACKET_ACTIVE;
  h.origin_mark = ' ';
  std::memset(h.kept_124, ' ', sizeof h.kept_124);
  return h;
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
  return std::all_of(name.begin(), name.end(), [](char c) { return uint8_t(c) >= 0x20; });
}

}  // namespace

bool read_conference_names(const std::string& path, std::map<uint16_t, std::string>& names,
                           std::string& error) {
  std::string text;
  if (!read_host_file(path, text, error)) return false;
  size_t line_number = 0;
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
  for (const auto& [number, name] : options.names) listed.insert(number);
  for (uint16_t c : listed) facts.conferences.push_back({c, conference_name(options, c), ""});
  facts.door = "quillmail";
  facts.version = "1.0";
  facts.system = "Quillpost for PCBoard 14";
  facts.mixed_case = true;

  host_temp_install_cleanup();
  HostReplacement replacement;
  if (!host_replace_begin(path, "quillmail", replacement)) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  ZipOutput output;
  output.append = replacement_append;
  output.patch = replacement_patch;
  output.context = &replacement;
  QwkMail mail;
  bool ok = qwk_mail_begin(mail, output, packet.dos_date, packet.dos_time,
                           "Produced by quillmail for " + caller + " from " + packet.codename);
  for (const PacketConference& c : packet.conferences)
    for (const PacketMessage& m : c.messages) {
      const bool personal = upper_case(m.header.to.trimmed()) == caller;
      ok = ok && qwk_mail_message(mail, c.number, m.header, personal) &&
           qwk_mail_text(mail, reinterpret_cast<const uint8_t*>(m.text.data()), m.text.size());
    }
  ok = ok && qwk_mail_finish(mail, facts);
  qwk_mail_abandon(mail);
  if (!ok || !host_replace_commit(replacement)) {
    error = path + ": " + (mail.zip.error.empty() ? std::strerror(errno) : mail.zip.error);
    host_replace_abandon(replacement);
    return false;
  }
  return true;
}

bool read_qwk_reply(const std::string& path, DoorPacket& reply, std::string& error) {
  reply = DoorPacket{};
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (!archive) {
    if (code == ZIP_ER_NOZIP || code == ZIP_ER_INCONS) {
      error = path + ": not a ZIP archive (no QWK reply packet)";
    } else {
      zip_error_t e;
      zip_error_init_with_code(&e, code);
      error = path + ": " + zip_error_strerror(&e);
      zip_error_fini(&e);
    }
    return false;
  }
  struct Closer {
    zip_t* z;
    ~Closer() { zip_discard(z); }
  } closer{archive};

  // The one <BBSID>.MSG member.
  zip_int64_t found = -1;
  std::string member;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(archive, zip_uint64_t(i), 0);
    if (!name) continue;
    const std::string n = upper_case(name);
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".MSG") == 0) {
      if (found >= 0) {
        error = path + ": holds two reply files, " + member + " and " + name;
        return false;
      }
      found = i;
      member = name;
    }
  }
  if (found < 0) {
    error = path + ": holds no <BBSID>.MSG reply file";
    return false;
  }
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive, zip_uint64_t(found), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
    error = path + ": " + member + ": " + zip_strerror(archive);
    return false;
  }
  std::string bytes(size_t(st.size), '\0');
  zip_file_t* file = zip_fopen_index(archive, zip_uint64_t(found), 0);
  if (!file) {
    error = path + ": " + member + " cannot be read: " + zip_strerror(archive);
    return false;
  }
  size_t done = 0;
  bool ok = true;
  while (ok) {
    char extra;
    const zip_int64_t n = done < bytes.size()
                              ? zip_fread(file, bytes.data() + done, bytes.size() - done)
                              : zip_fread(file, &extra, 1);
    if (n < 0 || (done >= bytes.size() && n > 0)) ok = false;
    if (n <= 0) break;
    done += size_t(n);
  }
  if (!ok || done != bytes.size()) {
    error = path + ": " + member + " is damaged: " +
            (ok ? std::string("shorter than its entry says") : zip_file_strerror(file));
    zip_fclose(file);
    return false;
  }
  zip_fclose(file);

  const std::string what = path + ": " + member;
  if (bytes.empty() || bytes.size() % PACKET_BLOCK_SIZE != 0) {
    error = what + " is damaged: " + std::to_string(bytes.size()) +
            " bytes are not whole 128-byte blocks";
    return false;
  }
  const QwkFirstBlock first =
      decode_record<QwkFirstBlock>(reinterpret_cast<const uint8_t*>(bytes.data()));
  const std::string bbs_id = upper_case(first.text.trimmed());
  if (!is_codename(bbs_id)) {
    error = what + ": the BBS ID '" + first.text.trimmed().substr(0, 16) +
            "' is not a board's codename (1 to 8 letters or digits)";
    return false;
  }
  reply.kind = PacketKind::reply;
  reply.codename = bbs_id;
  if (st.valid & ZIP_STAT_MTIME) {
    std::tm t{};
    localtime_r(&st.mtime, &t);
    if (t.tm_year >= 80) {
      reply.dos_date = uint16_t(((t.tm_year - 80) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
      reply.dos_time = uint16_t((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
    }
  }
  std::map<uint16_t, PacketConference> by_conference;
  const size_t total = bytes.size() / PACKET_BLOCK_SIZE;
  for (size_t b = 1, nth = 1; b < total; ++nth) {
    const QwkMessageHeader q = decode_record<QwkMessageHeader>(
        reinterpret_cast<const uint8_t*>(bytes.data()) + b * PACKET_BLOCK_SIZE);
    const long n = q.blocks.value();
    const std::string reply_name =
        "reply " + std::to_string(nth) + " (block " + std::to_string(b) + ")";
    if (n < 1) {
      error = what + " is damaged: " + reply_name + " has no block count";
      return false;
    }
    if (size_t(n) > total - b) {
      error = what + " is damaged: " + reply_name + " announces " + std::to_string(n) +
              " blocks, the file ends after " + std::to_string(total - b);
      return false;
    }
    if (n > MOST_REPLY_BLOCKS) {
      error = what + ": " + reply_name + " is " + std::to_string(n) +
              " blocks long; the board takes at most " + std::to_string(MOST_REPLY_BLOCKS);
      return false;
    }
    const long conference =
        has_digits(q.number) ? long(q.number.value()) : long(uint16_t(q.conference));
    if (conference > HIGHEST_REPLY_CONFERENCE) {
      error = what + ": " + reply_name + " goes to conference " + std::to_string(conference) +
              "; the board's reply files name conferences up to " +
              std::to_string(HIGHEST_REPLY_CONFERENCE);
      return false;
    }
    PacketMessage m;
    m.header = packet_header(q);
    m.text = bytes.substr((b + 1) * PACKET_BLOCK_SIZE, size_t(n - 1) * PACKET_BLOCK_SIZE);
    PacketConference& c = by_conference[uint16_t(conference)];
    c.number = uint16_t(conference);
    c.messages.push_back(std::move(m));
    b += size_t(n);
  }
  for (auto& [number, c] : by_conference) reply.conferences.push_back(std::move(c));
  if (reply.conferences.empty()) {
    error = what + " holds no replies";
    return false;
  }
  return true;
}
