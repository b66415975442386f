// quillmail's commands over the door's packets and QWK packets.
#include "quillmail/commands.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "common/helpers.h"
#include "quillmail/cp437.h"
#include "quillmail/door_packet.h"
#include "quillmail/host_files.h"
#include "quillmail/qwk_packet.h"
#include "qwk/qwk_reply.h"

namespace {

// Carries out the list, read, to-qwk, from-qwk and kill commands. The door's packets are loaded
// whole into a DoorPacket by read_door_packet, and the commands then print it, convert it or write
// it back changed. Message text stays in code page 437 until it is printed. A command that fails
// returns false with its reason in error, and the checks come before the write, so bad input stops
// a command while the output path is still untouched.
bool is_private(const PacketHeader& h) { return h.status == '*' || h.status == '+'; }

// Trimmed before the conversion, for the header lines of read_command, where no columns have to
// line up.
template <typename Field>
std::string shown(const Field& field) {
  return cp437_to_utf8(trim_right(field.text()));
}

// A field padded to its width in characters (the code page's characters are
// one column each).
template <typename Field>
std::string column(const Field& field) {
  return cp437_to_utf8(field.text());
}

// A decimal number of at most digits digits; -1 otherwise.
long parse_number(const std::string& text, size_t digits) {
  // The digit limit is tested before std::stol sees the text. Signs and blanks are refused, so -1
  // cannot be mistaken for a parsed value. Leading zeros count as digits: with a limit of 5,
  // "00003" is 3 and "000003" is -1.
  if (text.empty() || text.size() > digits ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return -1;
  return std::stol(text);
}

// The result points into packet and is valid only as long as packet lives and its conferences are
// not changed. A number such as 99999 parses, and is then reported as not held.
const PacketConference* conference_of(const DoorPacket& packet, const std::string& path,
                                      const std::string& text, std::string& error) {
  const long c = parse_number(text, 5);
  if (c < 0) {
    error = "'" + text + "' is no conference number";
    return nullptr;
  }
  const PacketConference* found = find_conference(packet, c);
  if (!found) {
    std::string held;
    for (const PacketConference& k : packet.conferences)
      held += (held.empty() ? "" : ", ") + std::to_string(k.number);
    error = path + ": the packet holds no conference " + text + " (it holds " + held + ")";
  }
  return found;
}

}  // namespace

bool list_command(const std::string& path, std::string& out, std::string& error) {
  DoorPacket p;
  if (!read_door_packet(path, p, error)) return false;
  const bool mail = p.kind == PacketKind::mail;
  // Assigned only after the packet has been read, so a failed read leaves out as it was.
  out = std::string(mail ? "Mail" : "Reply") + " packet " + p.codename + ": " +
        std::to_string(p.conferences.size()) + " conferences, " +
        std::to_string(packet_message_count(p)) + (mail ? " messages" : " replies") + "\n";
  for (const PacketConference& c : p.conferences)
    out += "Conference " + std::to_string(c.number) + ": " + std::to_string(c.messages.size()) +
           (mail ? " messages" : " replies") + "\n";
  for (const PacketConference& c : p.conferences) {
    out += "\nConference " + std::to_string(c.number) + "\n";
    out += "Number  Date     Time  From                      To                        Subject\n";
    for (const PacketMessage& m : c.messages) {
      const PacketHeader& h = m.header;
      std::string line = column(h.number) + " " + column(h.date) + " " + column(h.time) + " " +
                         column(h.from) + " " + column(h.to) + " " + column(h.subject);
      // Added while the subject still has its padding, so the marks stand in one column; the
      // trailing blanks are dropped afterwards.
      if (is_private(h)) line += " private";
      while (!line.empty() && line.back() == ' ') line.pop_back();
      out += line + "\n";
    }
  }
  if (!p.kills.empty()) {
    out += "\nKill requests: " + std::to_string(p.kills.size()) + "\n";
    for (const PacketKill& k : p.kills)
      out += "Conference " + std::to_string(k.conference) + " message " + std::to_string(k.number) +
             "\n";
  }
  return true;
}

bool read_command(const std::string& path, const std::string& conference, const std::string& number,
                  std::string& out, std::string& error) {
  DoorPacket p;
  if (!read_door_packet(path, p, error)) return false;
  const PacketConference* c = conference_of(p, path, conference, error);
  if (!c) return false;
  // Will point into p, which lives until the end of the command.
  const PacketMessage* m = nullptr;
  if (!number.empty() && number[0] == '#') {
    // A lone "#" leaves an empty text and gives -1; "#0" gives 0. The test below refuses both, so
    // the subtraction in k - 1 cannot go below zero: "#3" takes element 2.
    const long k = parse_number(number.substr(1), 9);
    if (k < 1) {
      error = "'" + number + "' is no message position (#1 is the first)";
      return false;
    }
    if (size_t(k) > c->messages.size()) {
      error = path + ": conference " + conference + " holds " + std::to_string(c->messages.size()) +
              " messages, no #" + std::to_string(k);
      return false;
    }
    m = &c->messages[size_t(k - 1)];
  } else {
    // Going through the value drops leading zeros, so "007" finds the header number "7".
    const long n = parse_number(number, 10);
    if (n < 0) {
      error = "'" + number + "' is no message number (or #k for the k-th message)";
      return false;
    }
    // The header keeps the first 7 digits of a longer number.
    const std::string kept = std::to_string(n).substr(0, 7);
    // The scan goes on after the first match to count the rest. 12345670 and 12345671 are both
    // looked up as 1234567, so one number can fit several messages, and then none is chosen for
    // the user.
    int matches = 0;
    for (const PacketMessage& x : c->messages)
      if (trim_right(x.header.number.text()) == kept) {
        if (!m) m = &x;
        ++matches;
      }
    if (!m) {
      error = path + ": conference " + conference + " holds no message " + number;
      return false;
    }
    if (matches > 1) {
      error = path + ": " + std::to_string(matches) + " messages of conference " + conference +
              " have the number " + kept + "; give #k for the k-th message";
      return false;
    }
  }
  const PacketHeader& h = m->header;
  out = "Conference: " + std::to_string(c->number) + "\n";
  out += "Number: " + shown(h.number) + "\n";
  out += "Date: " + shown(h.date) + " " + shown(h.time) + "\n";
  out += "From: " + shown(h.from) + "\n";
  out += "To: " + shown(h.to) + "\n";
  out += "Subject: " + shown(h.subject) + "\n";
  const long reference = h.reference.value();
  // Zero and negative values print no reference line.
  if (reference > 0) out += "Reference: " + std::to_string(reference) + "\n";
  if (is_private(h)) out += "Private\n";
  out += "\n";
  // The body: its line ends as new lines, the blanks that fill the last block dropped.
  std::string body = m->text;
  while (!body.empty() && (body.back() == ' ' || body.back() == '\0')) body.pop_back();
  // Has to come before the conversion: this looks for a single code page byte, and after
  // cp437_to_utf8 a character may be several bytes long.
  std::replace(body.begin(), body.end(), char(PACKET_LINE_END), '\n');
  body = cp437_to_utf8(body);
  // Ends the output with a complete line; an empty body adds nothing after the blank line.
  if (!body.empty() && body.back() != '\n') body += '\n';
  out += body;
  return true;
}

bool to_qwk_command(const std::string& packet, const std::string& out_path,
                    const ToQwkOptions& options, std::string& error) {
  QwkOptions o;
  o.caller = options.caller;
  o.board = options.board;
  // Read before the packet, so an unreadable names file is reported first and no packet is loaded
  // for it.
  if (!options.names_file.empty() && !read_conference_names(options.names_file, o.names, error))
    return false;
  DoorPacket p;
  if (!read_door_packet(packet, p, error)) return false;
  if (!write_qwk_packet(p, o, out_path, error)) {
    // An error that already starts with the output path concerns that file and is passed on as it
    // is. Otherwise the packet's path is put in front, so the user sees which file is meant.
    if (error.compare(0, out_path.size(), out_path) != 0) error = packet + ": " + error;
    return false;
  }
  return true;
}

namespace {

// Each reply of a QWK reply packet into its conference of the door's reply form.
bool collect_reply(void* context, const QwkReply& reply, std::string&) {
  // The cast must name exactly the type of by_conference in from_qwk_command, which passes its
  // address as the context; the compiler cannot check this.
  std::map<uint16_t, PacketConference>& by_conference =
      *static_cast<std::map<uint16_t, PacketConference>*>(context);
  // The first reply for a conference creates its entry. The map sorts conferences by number, while
  // the replies within one keep the order in which they arrive.
  PacketConference& c = by_conference[reply.conference];
  c.number = reply.conference;
  c.messages.push_back({reply.header, reply.text});
  return true;
}

}  // namespace

bool from_qwk_command(const std::string& qwk_reply, const std::string& out_path,
                      std::string& error) {
  HostSource file;
  if (!open_host_source(qwk_reply, file, error)) return false;
  std::map<uint16_t, PacketConference> by_conference;
  QwkReplyLimits limits;
  // The same output bound that read_door_packet applies to the door's own packets.
  limits.zip.output_bound = packet_bounds.output;
  QwkReplyPacket packet;
  uint8_t start[4] = {};
  size_t got = 0;
  // The first four bytes are looked at on their own so that a file of another kind gets a plain
  // message instead of an error from inside the archive reader. got tells how many bytes were
  // really read from a shorter file.
  bool ok = file.source.read_at(file.source.context, 0, start, sizeof start, got);
  if (ok && !zip_signature(start, got)) {
    error = qwk_reply + ": not a ZIP archive (no QWK reply packet)";
    close_host_source(file);
    return false;
  }
  ok =
      ok && read_qwk_reply(file.source, "", limits, {collect_reply, &by_conference}, packet, error);
  // Closed before the result is examined, so the failure returns below need no close of their own.
  close_host_source(file);
  if (!ok) {
    // error may still be empty here, for example when read_at fails without setting a text.
    error = qwk_reply + ": " + (error.empty() ? std::string("cannot be read") : error);
    return false;
  }
  if (packet.replies == 0) {
    error = qwk_reply + ": " + packet.member + " holds no replies";
    return false;
  }
  DoorPacket reply;
  reply.kind = PacketKind::reply;
  reply.codename = packet.bbs_id;
  reply.dos_date = packet.dos_date;
  reply.dos_time = packet.dos_time;
  // The binding is a non-const reference, so the messages are moved and not copied; by_conference
  // is not used afterwards.
  for (auto& [number, c] : by_conference) reply.conferences.push_back(std::move(c));
  return write_reply_packet(out_path, reply, error);
}

bool kill_command(const std::string& path, const std::string& conference,
                  const std::vector<std::string>& numbers, std::string& error) {
  const long c = parse_number(conference, 5);
  // The upper limit matters because the number is narrowed to 16 bits below. The conference need
  // not occur in the packet.
  if (c < 0 || c > 65535) {
    error = "'" + conference + "' is no conference number";
    return false;
  }
  if (numbers.empty()) {
    error = "kill needs at least one message number";
    return false;
  }
  DoorPacket p;
  if (!read_door_packet(path, p, error)) return false;
  if (p.kind != PacketKind::reply) {
    error = path + ": a mail packet; kill requests go into a reply packet (from-qwk makes one)";
    return false;
  }
  // Requests are added only to the packet in memory. With the numbers 5, 6 and 40000 the third one
  // ends the command, and the file keeps none of them.
  for (const std::string& text : numbers) {
    const long n = parse_number(text, 10);
    // The kill file keeps a message number in 16 signed bits.
    if (n < 1 || n > 32767) {
      error = "'" + text + "': the board's kill requests name messages 1 to 32767";
      return false;
    }
    const PacketKill k{int16_t(n), uint16_t(c)};
    // A request already in the packet, or given twice on the command line, is kept once. The same
    // number in another conference is a different request.
    if (std::none_of(p.kills.begin(), p.kills.end(), [&](const PacketKill& x) {
          return x.number == k.number && x.conference == k.conference;
        }))
      p.kills.push_back(k);
  }
  return write_reply_packet(path, p, error);
}
