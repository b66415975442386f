// Reading the door's mail and reply packets from their ARC archives, and
// writing reply packets.
#include "quillmail/door_packet.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "arc/arc_archive.h"
#include "arc/arc_codec.h"
#include "common/helpers.h"
#include "quillmail/host_files.h"
#include "records/kill_request.h"
#include "records/settings_records.h"

namespace {

// Turns the door's ARC archives into a DoorPacket and writes reply packets back. Reading goes from
// cheap checks to costly ones: file size, archive structure, stated sizes and member names are
// tested before anything is decoded. The list member, if there is one, makes it a mail packet and
// sets the order of the conferences; their files are decoded in parallel and then split one by one
// by read_messages. write_reply_packet produces the same block layout that read_messages expects,
// so a written packet can be read again.
bool all_digits(const std::string& s) {
  return !s.empty() && s.size() <= 5 &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Splits one conference or reply file into its messages. what names the file in
// messages ("SAMPLE.3").
bool read_messages(const std::vector<uint8_t>& bytes, const std::string& what, bool mail,
                   PacketConference& conference, std::string& error) {
  // An empty file needs its own test, since 0 is also a multiple of the block size.
  if (bytes.size() % PACKET_BLOCK_SIZE != 0 || bytes.empty()) {
    error = what + " is damaged: " + std::to_string(bytes.size()) +
            " bytes are not whole 128-byte blocks";
    return false;
  }
  const size_t total = bytes.size() / PACKET_BLOCK_SIZE;
  // b counts blocks, not bytes. Block 0 is filler and is skipped, so a file of one block is a
  // conference without messages.
  for (size_t b = 1; b < total;) {
    PacketMessage m;
    decode_record(bytes.data() + b * PACKET_BLOCK_SIZE, m.header);
    const long n = m.header.blocks.value();
    // A count below 1 would keep the loop from moving forward and make n - 1 negative. The active
    // mark is tested only in mail packets.
    if (n < 1 || (mail && m.header.active != PACKET_ACTIVE && m.header.active != PACKET_KILLED)) {
      error = what + " is damaged: block " + std::to_string(b) + " is no message header";
      return false;
    }
    // Keeps the copy below inside the file. In a file of 8 blocks, a message at block 1 with a
    // count of 3 puts the next header at block 4; a count of 5 there is refused, as only 4 blocks
    // are left.
    if (size_t(n) > total - b) {
      error = what + " is damaged: the message at block " + std::to_string(b) + " announces " +
              std::to_string(n) + " blocks, the file ends after " + std::to_string(total - b);
      return false;
    }
    // The count includes the header block, so a count of 3 gives 256 bytes of text and a count of
    // 1 gives none.
    m.text.assign(reinterpret_cast<const char*>(bytes.data()) + (b + 1) * PACKET_BLOCK_SIZE,
                  size_t(n - 1) * PACKET_BLOCK_SIZE);
    conference.messages.push_back(std::move(m));
    b += size_t(n);
  }
  return true;
}

}  // namespace

// Shared by the whole program: read_door_packet and from_qwk_command both take their output bound
// from it.
PacketBounds packet_bounds;

bool is_codename(const std::string& name) {
  // Lower case letters are refused, so names are upper-cased before they are tested. A dot is
  // refused too, which keeps the codename apart from the extension.
  if (name.empty() || name.size() > 8) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

bool read_door_packet(const std::string& path, DoorPacket& packet, std::string& error) {
  // Anything the caller's packet held is dropped first, even when the read then fails.
  packet = DoorPacket{};
  // An archive holds its members' bytes at most once, and a header for each.
  const uint64_t bound = packet_bounds.output;
  const uint64_t most_bytes = bound + PACKET_MEMBER_BOUND * ARC_HEADER_SIZE + ARC_END_SIZE;
  uint64_t file_size = 0;
  if (!host_file_size(path, file_size, error)) return false;
  // Tested on the size alone, before the file is loaded into memory.
  if (file_size > most_bytes) {
    error = path + ": " + std::to_string(file_size) +
            " bytes, more than a packet within the bound of " + std::to_string(bound) +
            " bytes can be";
    return false;
  }
  std::string bytes;
  if (!read_host_file(path, bytes, error)) return false;
  const uint8_t* image = reinterpret_cast<const uint8_t*>(bytes.data());
  std::vector<ArcMember> members;
  size_t bad = 0;
  const ArcError parsed = arc_parse(image, bytes.size(), members, bad);
  if (parsed != ARC_OK || members.empty()) {
    // No member and an error position of 0 mean that not even the start looked like an archive;
    // anything else is reported as damage at that byte.
    if (members.empty() && bad == 0)
      error = path + ": not an ARC archive (no packet of the door)";
    else
      error =
          path + ": damaged archive at byte " + std::to_string(bad) + ": " + arc_error_text(parsed);
    return false;
  }
  if (members.size() > PACKET_MEMBER_BOUND) {
    error = path + ": " + std::to_string(members.size()) + " members, more than " +
            std::to_string(PACKET_MEMBER_BOUND);
    return false;
  }
  // What the members state they expand to, before anything is decoded.
  uint64_t stated = 0;
  for (const ArcMember& m : members) {
    // The sum covers members of every extension, including those that are not used later. With a
    // bound of 100, members of 60 and 50 are each small enough, but the second brings the sum to
    // 110 and is refused.
    stated += m.header.original_size;
    if (m.header.original_size > bound) {
      error = path + ": member " + upper_case(m.header.name) + " states " +
              std::to_string(m.header.original_size) + " bytes, more than the bound of " +
              std::to_string(bound);
      return false;
    }
    if (stated > bound) {
      error = path + ": member " + upper_case(m.header.name) + " states " +
              std::to_string(m.header.original_size) + " bytes: with the members before it " +
              std::to_string(stated) + ", more than the bound of " + std::to_string(bound);
      return false;
    }
  }
  // Every member is <codename>.<extension>, one codename for all.
  std::map<uint16_t, const ArcMember*> conference_files;
  const ArcMember* list = nullptr;
  const ArcMember* kill = nullptr;
  for (const ArcMember& m : members) {
    const std::string name = upper_case(m.header.name);
    const size_t dot = name.find('.');
    // Without a dot, find gives npos and substr returns the whole name; the extension is then
    // empty.
    const std::string base = name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (!is_codename(base)) {
      error = path + ": member " + name + " is no packet file (its name is not <codename>.<ext>)";
      return false;
    }
    // The first member sets the codename that the others must share.
    if (packet.codename.empty()) packet.codename = base;
    if (base != packet.codename) {
      error = path + ": members of two codenames, " + packet.codename + " and " + base;
      return false;
    }
    if (extension == "LST") {
      list = &m;
    } else if (extension == "KIL") {
      // all_digits allows five digits at most, so std::stol stays in range and 99999 is turned
      // away by the comparison. A member with another extension is passed over, though its base
      // name has been checked. If two members stand for the same conference, the later one is
      // used.
      kill = &m;
    } else if (all_digits(extension) && std::stol(extension) <= 65535) {
      conference_files[uint16_t(std::stol(extension))] = &m;
    }
  }
  // The list alone decides the kind; a kill member does not.
  packet.kind = list ? PacketKind::mail : PacketKind::reply;
  if (!list && !kill && conference_files.empty()) {
    error = path + ": holds no packet files of " + packet.codename;
    return false;
  }
  auto decode = [&](const ArcMember& m, std::vector<uint8_t>& out) {
    const ArcError r = arc_check_member(image, m, out);
    if (r != ARC_OK)
      error = path + ": member " + upper_case(m.header.name) + " is damaged: " + arc_error_text(r);
    return r == ARC_OK;
  };
  // The packet's date and time come from the list, or from the first member in the archive when
  // there is no list.
  const ArcMember& first = list ? *list : members.front();
  packet.dos_date = first.header.date;
  packet.dos_time = first.header.time;

  std::vector<uint16_t> order;
  if (list) {
    std::vector<uint8_t> records;
    if (!decode(*list, records)) return false;
    if (records.size() % SELECTION_ENTRY_SIZE != 0) {
      error = path + ": " + packet.codename + ".LST is damaged: " + std::to_string(records.size()) +
              " bytes are not whole 17-byte records";
      return false;
    }
    for (size_t at = 0; at < records.size(); at += SELECTION_ENTRY_SIZE) {
      const uint16_t c = decode_record<SelectionEntry>(records.data() + at).conference;
      // A conference listed twice keeps its first place.
      if (std::find(order.begin(), order.end(), c) != order.end()) continue;
      // A listed conference must have its file. This also guarantees that the lookups during
      // decoding find every number in order.
      if (!conference_files.count(c)) {
        error = path + ": damaged mail packet: the list names conference " + std::to_string(c) +
                ", the archive has no " + packet.codename + "." + std::to_string(c);
        return false;
      }
      order.push_back(c);
    }
  }
  // Files that the list does not name follow in ascending order. In a reply packet, which has no
  // list, this puts all the conferences in ascending order.
  for (const auto& [c, member] : conference_files)
    if (std::find(order.begin(), order.end(), c) == order.end()) order.push_back(c);

  // The conference files are decoded side by side; a failure is told for the
  // first of them in the packet's order.
  std::vector<std::vector<uint8_t>> data(order.size());
  // Sized before the parallel part: each task writes only the elements with its own index, so the
  // tasks need no lock.
  std::vector<ArcError> results(order.size(), ARC_OK);
  arc_parallel_for(order.size(), [&](size_t i) {
    // Each number in order is a key of conference_files, so the lookup inserts nothing. An
    // insertion here would change the map while other tasks read it.
    results[i] = arc_check_member(image, *conference_files[order[i]], data[i]);
  });
  for (size_t i = 0; i < order.size(); ++i) {
    const uint16_t c = order[i];
    if (results[i] != ARC_OK) {
      error = path + ": member " + upper_case(conference_files[c]->header.name) +
              " is damaged: " + arc_error_text(results[i]);
      return false;
    }
    PacketConference conference;
    conference.number = c;
    if (!read_messages(data[i], path + ": " + packet.codename + "." + std::to_string(c),
                       packet.kind == PacketKind::mail, conference, error))
      return false;
    // Swapping with an empty vector gives the memory back at once; otherwise the decoded bytes
    // would stay beside their split copies until the end of the function.
    std::vector<uint8_t>().swap(data[i]);
    packet.conferences.push_back(std::move(conference));
  }
  if (kill) {
    std::vector<uint8_t> records;
    if (!decode(*kill, records)) return false;
    if (records.size() % KILL_REQUEST_SIZE != 0) {
      error = path + ": " + packet.codename + ".KIL is damaged: " + std::to_string(records.size()) +
              " bytes are not whole 4-byte records";
      return false;
    }
    for (size_t at = 0; at < records.size(); at += KILL_REQUEST_SIZE) {
      const KillRequest r = decode_record<KillRequest>(records.data() + at);
      packet.kills.push_back({r.message_number, r.conference});
    }
  }
  return true;
}

// The pointer leads into packet.conferences and is invalid once that vector changes. The number is
// compared as a long, so one above 65535 simply finds nothing.
const PacketConference* find_conference(const DoorPacket& packet, long number) {
  for (const PacketConference& c : packet.conferences)
    if (c.number == number) return &c;
  return nullptr;
}

size_t packet_message_count(const DoorPacket& packet) {
  size_t n = 0;
  for (const PacketConference& c : packet.conferences) n += c.messages.size();
  return n;
}

// No list member is written and packet.kind is not looked at, so the result reads back as a reply
// packet. The caller has to make sure that it holds a reply packet.
bool write_reply_packet(const std::string& path, const DoorPacket& packet, std::string& error) {
  std::vector<uint8_t> image;
  for (const PacketConference& c : packet.conferences) {
    // Always written, because read_messages starts at block 1; a conference without messages
    // becomes this one block.
    std::string file(PACKET_BLOCK_SIZE, '\0');  // the filler block
    for (const PacketMessage& m : c.messages) {
      // The header goes out as it is held. Its block count must already be one more than the
      // blocks of text, and the text must fill whole blocks: 256 bytes need a count of 3.
      // Otherwise read_messages would look for the next header in the wrong place.
      append_record(file, m.header);
      file += m.text;
    }
    const std::string name = packet.codename + "." + std::to_string(c.number);
    arc_add_file(image, name.c_str(), packet.dos_date, packet.dos_time,
                 reinterpret_cast<const uint8_t*>(file.data()), file.size());
  }
  // Without requests there is no .KIL member at all.
  if (!packet.kills.empty()) {
    std::string file;
    for (const PacketKill& k : packet.kills) {
      KillRequest r;
      r.message_number = k.number;
      r.conference = k.conference;
      append_record(file, r);
    }
    const std::string name = packet.codename + ".KIL";
    arc_add_file(image, name.c_str(), packet.dos_date, packet.dos_time,
                 reinterpret_cast<const uint8_t*>(file.data()), file.size());
  }
  arc_append_end(image);
  // The archive is built completely in memory before the file at path is replaced, so kill_command
  // can write to the same path it has read.
  return replace_host_file(path, std::string(image.begin(), image.end()), error);
}
