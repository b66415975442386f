// Making QWK mail packets from the door's mail packet and reading QWK reply
// packets, with libzip for the archive.
#include "quillmail/qwk_packet.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>

#include "arc/arc_codec.h"
#include "common/helpers.h"
#include "common/mbf.h"
#include "quillmail/host_files.h"
#include "records/qwk_records.h"

namespace {

// Turns a mail packet into the files of a QWK packet in memory, stores such files in a ZIP
// archive, and turns a QWK reply archive back into a DoorPacket. On the way out make_qwk_files
// lays headers and texts end to end in 128-byte blocks and points its indexes at them; write_zip
// then needs those files unchanged until it has closed the archive. On the way in read_qwk_reply
// walks the same block layout and groups the replies by conference. The codename goes out as the
// BBS ID and is checked as a codename when it comes back.
constexpr const char* CRLF = "\r\n";
// The door takes a reply's block count in one byte.
constexpr long MOST_REPLY_BLOCKS = 255;
// A reply file's name ends in the conference number, at most three digits in DOS.
constexpr long HIGHEST_REPLY_CONFERENCE = 999;

struct DosStamp {
  int year, month, day, hour, minute, second;
};
// A DOS date packs the years since 1980 into the top 7 bits, then 4 bits of month and 5 of day;
// the time counts seconds in twos. Date 23150 gives 45, 3 and 14: 14 March 2025.
DosStamp dos_stamp(uint16_t date, uint16_t time) {
  return {1980 + (date >> 9), (date >> 5) & 15, date & 31,
          time >> 11,         (time >> 5) & 63, (time & 31) * 2};
}

std::string conference_name(const QwkOptions& o, uint16_t c) {
  auto it = o.names.find(c);
  return it != o.names.end() ? it->second : "Conference " + std::to_string(c);
}

// QWK indexes hold the header's block as an MBF real, so the integer is converted. The conference
// has one byte, its low one: 300 is stored as 44.
QwkIndexRecord index_record(size_t block, uint16_t conference) {
  QwkIndexRecord r;
  r.header_block = real_to_mbf(double(block));
  r.conference_low = uint8_t(conference & 0xFF);
  return r;
}

// A message header of the door's packet in QWK form, and a QWK reply's header
// in the door's form (active, no origin mark).
QwkMessageHeader qwk_header(const PacketHeader& h, uint16_t conference, uint16_t logical) {
  QwkMessageHeader q;
  q.status = h.status;
  q.number = h.number;
  q.date = h.date;
  q.time = h.time;
  q.to = h.to;
  q.from = h.from;
  q.subject = h.subject;
  q.password = h.password;
  q.reference = h.reference;
  q.blocks = h.blocks;
  q.active = h.active;
  q.conference = conference;
  q.logical_number = logical;
  q.tag_line = ' ';
  return q;
}
// The door's header gets no conference: read_qwk_reply files the message under one instead. The
// block count is copied as it stands, so the text stored beside it must be exactly one block less
// than that count.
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

// Files from this size on are deflated here, in pieces on several processors at
// once, and handed to the archive as deflated data; smaller ones libzip deflates.
constexpr size_t PARALLEL_FROM = 1u << 20;
constexpr size_t DEFLATE_PIECE = 1u << 20;
// Debian's zip deflates at this level unless told otherwise.
constexpr int DEFLATE_LEVEL = 6;
constexpr size_t DEFLATE_WINDOW = 32768;

// A file's deflated data, its CRC-32 and sizes, as the archive's source.
struct Deflated {
  std::string data;
  uint32_t crc = 0;
  uint64_t size = 0;
  size_t offset = 0;
  zip_error_t error;
};

// Deflates the bytes as one raw deflate stream: each piece is deflated on its own
// (primed with the 32 KB before it, as one stream would see them) and ends on a
// byte boundary, the last one ends the stream. False when zlib fails.
bool deflate_in_pieces(const std::string& bytes, Deflated& out) {
  // Rounds up: 2.5 MB makes three pieces, the last of half a megabyte; empty input makes none and
  // ends in false.
  const size_t pieces = (bytes.size() + DEFLATE_PIECE - 1) / DEFLATE_PIECE;
  std::vector<std::string> parts(pieces);
  std::vector<uLong> crcs(pieces);
  // One char per piece, not vector<bool>, whose packed bits would make concurrent writes for
  // neighbouring pieces a data race. A piece that returns early stays 0.
  std::vector<char> good(pieces, 0);
  arc_parallel_for(pieces, [&](size_t k) {
    const size_t at = k * DEFLATE_PIECE;
    const size_t n = std::min(DEFLATE_PIECE, bytes.size() - at);
    const Bytef* in = reinterpret_cast<const Bytef*>(bytes.data()) + at;
    crcs[k] = crc32(0, in, uInt(n));
    z_stream z{};
    // Negative window bits ask for raw deflate without the zlib header and trailer, since a ZIP
    // entry holds a bare stream and keeps its CRC elsewhere.
    if (deflateInit2(&z, DEFLATE_LEVEL, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
    const size_t primer = std::min(DEFLATE_WINDOW, at);
    // Priming lets a piece refer back across its start; an unpacker has already produced those
    // bytes by then. The first piece has nothing before it.
    if (primer > 0 && deflateSetDictionary(&z, in - primer, uInt(primer)) != Z_OK) {
      deflateEnd(&z);
      return;
    }
    // The bound covers the data; the extra bytes leave room for the empty block a sync flush
    // appends. One deflate call must take everything, as there is no loop to enlarge the buffer.
    parts[k].resize(deflateBound(&z, uLong(n)) + 64);
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = uInt(n);
    z.next_out = reinterpret_cast<Bytef*>(parts[k].data());
    z.avail_out = uInt(parts[k].size());
    const bool last = k + 1 == pieces;
    // A middle piece is flushed without the final-block mark, so the next can follow it directly;
    // finishing it would end the stream there for an unpacker.
    const int r = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    good[k] = (last ? r == Z_STREAM_END : r == Z_OK) && z.avail_in == 0;
    parts[k].resize(z.total_out);
    deflateEnd(&z);
  });
  out.size = bytes.size();
  out.data.clear();
  uLong crc = 0;
  for (size_t k = 0; k < pieces; ++k) {
    if (!good[k]) return false;
    const size_t n = std::min(DEFLATE_PIECE, bytes.size() - k * DEFLATE_PIECE);
    // Joins the pieces' checksums without reading the data again; the length must be that of the
    // piece being added, which for the last one may be shorter.
    crc = k == 0 ? crcs[0] : crc32_combine(crc, crcs[k], z_off_t(n));
    out.data += parts[k];
  }
  out.crc = uint32_t(crc);
  return pieces > 0;
}

// The libzip source of already deflated data: libzip copies it as it is.
zip_int64_t deflated_source(void* state, void* data, zip_uint64_t length,
                            zip_source_cmd_t command) {
  Deflated& d = *static_cast<Deflated*>(state);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      // libzip may open the source more than once, so an open starts again at the front.
      d.offset = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      const size_t n = std::min(size_t(length), d.data.size() - d.offset);
      std::memcpy(data, d.data.data() + d.offset, n);
      d.offset += n;
      return zip_int64_t(n);
    }
    // Nothing is freed here: write_zip's vector owns the Deflated.
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:
      return 0;
    case ZIP_SOURCE_STAT: {
      zip_stat_t* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
      st->size = d.size;
      st->comp_size = d.data.size();
      st->comp_method = ZIP_CM_DEFLATE;
      st->crc = d.crc;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&d.error, data, length);
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      zip_error_set(&d.error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

bool caller_name_ok(const std::string& name) {
  if (name.empty() || name.size() > 25) return false;
  // The cast keeps bytes from 0x80 up, such as accented letters in a DOS code page, from counting
  // as negative and being refused.
  return std::all_of(name.begin(), name.end(), [](char c) { return uint8_t(c) >= 0x20; });
}

}  // namespace

// A line is a number, blanks and a name; blank lines are skipped and a number given twice keeps
// its last name. The first bad line ends the reading, with the earlier names already in the map.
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
    // The length test stands before stol so that a long digit string is refused rather than making
    // it throw. "12 General" passes with p 0 and digits_end 2; a bare "12" fails because no blank
    // follows it, and 65536 fails the last test.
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

bool make_qwk_files(const DoorPacket& packet, const QwkOptions& options,
                    std::vector<QwkFile>& files, std::string& error) {
  files.clear();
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
  // MESSAGES.DAT and the indexes, conference by conference in the packet's order.
  QwkFirstBlock identification;
  identification.text.set("Produced by quillmail for " + caller + " from " + packet.codename);
  std::string messages;
  append_record(messages, identification);
  messages.reserve(messages.size() + PACKET_BLOCK_SIZE * (1 + packet_message_count(packet)) + [&] {
    size_t n = 0;
    for (const auto& c : packet.conferences)
      for (const auto& m : c.messages) n += m.text.size();
    return n;
  }());
  std::vector<QwkFile> indexes;
  std::string personal;
  uint16_t logical = 0;
  for (const PacketConference& c : packet.conferences) {
    std::string index;
    for (const PacketMessage& m : c.messages) {
      // Counting from 1 with the identification block in front, the first header is block 128 /
      // 128 + 1 = 2. This holds only while the texts are whole numbers of blocks, as one short
      // text would shift the later entries.
      const size_t block = messages.size() / PACKET_BLOCK_SIZE + 1;  // 1-based
      append_record(messages, qwk_header(m.header, c.number, ++logical));
      messages += m.text;
      append_record(index, index_record(block, c.number));
      if (upper_case(m.header.to.trimmed()) == caller)
        append_record(personal, index_record(block, c.number));
    }
    char name[16];
    std::snprintf(name, sizeof name, "%03u.NDX", unsigned(c.number));
    indexes.push_back({name, std::move(index)});
  }

  // CONTROL.DAT: every conference of the packet and of the names file, ascending.
  std::set<uint16_t> listed;
  for (const PacketConference& c : packet.conferences) listed.insert(c.number);
  for (const auto& [number, name] : options.names) listed.insert(number);
  const DosStamp s = dos_stamp(packet.dos_date, packet.dos_time);
  char date[32];
  std::snprintf(date, sizeof date, "%02d-%02d-%04d,%02d:%02d:%02d", s.month, s.day, s.year, s.hour,
                s.minute, s.second);
  std::string control;
  auto line = [&](const std::string& text) { control += text + CRLF; };
  // The order of these lines is the format: QWK readers find a value by its line number, so the
  // empty ones must stay.
  line(options.board.empty() ? packet.codename : options.board);
  line("");
  line("");
  line("SYSOP,Sysop");
  // A QWK reader puts this ID in the first block of its replies, where read_qwk_reply accepts it
  // only as a codename.
  line("0," + packet.codename);
  line(date);
  line(caller);
  line("");
  line("0");
  line(std::to_string(packet_message_count(packet)));
  // QWK states the count less one: three listed conferences give 2.
  line(std::to_string(int(listed.size()) - 1));
  for (uint16_t c : listed) {
    line(std::to_string(c));
    line(conference_name(options, c));
  }
  line("HELLO");
  line("NEWS");
  line("GOODBYE");

  std::string door_id;
  for (const char* text : {"DOOR = quillmail", "VERSION = 1.0", "SYSTEM = Quillpost for PCBoard 14",
                           "MIXEDCASE = YES"})
    door_id += std::string(text) + CRLF;

  files.push_back({"CONTROL.DAT", std::move(control)});
  files.push_back({"MESSAGES.DAT", std::move(messages)});
  for (QwkFile& f : indexes) files.push_back(std::move(f));
  if (!personal.empty()) files.push_back({"PERSONAL.NDX", std::move(personal)});
  files.push_back({"DOOR.ID", std::move(door_id)});
  return true;
}

bool write_zip(const std::string& path, const std::vector<QwkFile>& files, uint16_t dos_date,
               uint16_t dos_time, std::string& error) {
  int code = 0;
  // Truncating only drops old entries from the archive in memory; the file on disk is written by
  // zip_close, so zip_discard leaves it as it was.
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!archive) {
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    error = path + ": " + zip_error_strerror(&e);
    zip_error_fini(&e);
    return false;
  }
  const DosStamp s = dos_stamp(dos_date, dos_time);
  std::tm stamp{};
  stamp.tm_year = s.year - 1900;
  stamp.tm_mon = s.month - 1;
  stamp.tm_mday = s.day;
  stamp.tm_hour = s.hour;
  stamp.tm_min = s.minute;
  stamp.tm_sec = s.second;
  stamp.tm_isdst = -1;
  const time_t mtime = std::mktime(&stamp);
  std::vector<std::unique_ptr<Deflated>> deflated;  // kept until the archive is closed
  for (const QwkFile& f : files) {
    zip_source_t* source = nullptr;
    if (f.bytes.size() >= PARALLEL_FROM) {
      auto d = std::make_unique<Deflated>();
      zip_error_init(&d->error);
      if (deflate_in_pieces(f.bytes, *d)) {
        // libzip keeps this pointer until the archive is closed; the unique_ptr keeps the address
        // fixed while the vector grows.
        source = zip_source_function(archive, deflated_source, d.get());
        deflated.push_back(std::move(d));
      }
    }
    // Used for small files and when the deflating above failed. The final 0 means libzip neither
    // copies nor frees the bytes, so files must outlive the archive.
    if (!source) source = zip_source_buffer(archive, f.bytes.data(), f.bytes.size(), 0);
    const zip_int64_t index =
        source ? zip_file_add(archive, f.name.c_str(), source, ZIP_FL_ENC_GUESS) : -1;
    if (index < 0) {
      if (source) zip_source_free(source);
      error = path + ": " + f.name + ": " + zip_strerror(archive);
      zip_discard(archive);
      return false;
    }
    const zip_uint64_t i = zip_uint64_t(index);
    // The method and level are set for both kinds of source. When mktime gave no time the stamp is
    // left out rather than failing the archive.
    if (zip_set_file_compression(archive, i, ZIP_CM_DEFLATE, DEFLATE_LEVEL) != 0 ||
        (mtime != time_t(-1) && zip_file_set_mtime(archive, i, mtime, 0) != 0)) {
      error = path + ": " + f.name + ": " + zip_strerror(archive);
      zip_discard(archive);
      return false;
    }
  }
  if (zip_close(archive) != 0) {
    error = path + ": " + zip_strerror(archive);
    zip_discard(archive);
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
    // Once the announced size is in, one more byte is asked for: it must not exist, and reaching
    // the end lets libzip check the CRC.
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
    // tm_year counts from 1900, so 80 is DOS's first year; an earlier time leaves date and time 0.
    if (t.tm_year >= 80) {
      // The reverse of dos_stamp: 14 March 2025 gives 45, 3 and 14, packed to 23150. Odd seconds
      // lose one.
      reply.dos_date = uint16_t(((t.tm_year - 80) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
      reply.dos_time = uint16_t((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
    }
  }
  // A map, because a reply packet's conferences must come out ascending; within one the replies
  // keep the file's order.
  std::map<uint16_t, PacketConference> by_conference;
  const size_t total = bytes.size() / PACKET_BLOCK_SIZE;
  for (size_t b = 1, nth = 1; b < total; ++nth) {
    const QwkMessageHeader q = decode_record<QwkMessageHeader>(
        reinterpret_cast<const uint8_t*>(bytes.data()) + b * PACKET_BLOCK_SIZE);
    const long n = q.blocks.value();
    const std::string reply_name =
        "reply " + std::to_string(nth) + " (block " + std::to_string(b) + ")";
    // Without this a count of 0 would never advance b and the loop would not end.
    if (n < 1) {
      error = what + " is damaged: " + reply_name + " has no block count";
      return false;
    }
    // The count includes the header block, as does total - b: with 10 blocks and a header at 7, 3
    // blocks are left and a count of 4 is refused. This keeps the substr below in range.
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
    // QWK replies carry the conference in the number field; the binary field serves when that has
    // no digit.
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
    // A count of 1 is a header alone and gives an empty text.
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
