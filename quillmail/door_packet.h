// The door's two packets as quillmail holds them: the mail packet (<C>.ML, an ARC
// archive of the list file <C>.LST and one conference file <C>.<c> per
// conference) and the reply packet (<C>.REP, an ARC archive of reply files
// <C>.<c> and the kill file <C>.KIL). Reading checks every block; writing a
// reply packet goes through a temporary file, so a failure leaves no output.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "quillmail/packet_layout.h"
#include "records/packet_records.h"

// One message of a conference file: its header block and its text blocks.
struct PacketMessage {
  PacketHeader header;
  std::string text;  // the text blocks as they are, padding included
};

struct PacketConference {
  uint16_t number = 0;
  std::vector<PacketMessage> messages;
};

struct PacketKill {
  int16_t number = 0;
  uint16_t conference = 0;
};

enum class PacketKind { mail, reply };

struct DoorPacket {
  PacketKind kind = PacketKind::mail;
  std::string codename;  // upper case
  // DOS date and time of the list file (mail) or of the first member (reply):
  // when the packet was made.
  uint16_t dos_date = 0;
  uint16_t dos_time = 0;
  // Mail: in the list file's order; reply: ascending. Conferences without
  // messages are kept (a reply file may hold only its filler block).
  std::vector<PacketConference> conferences;
  std::vector<PacketKill> kills;
};

// The bound of what one packet may expand to (the members' stated sizes
// together, and the archive itself), and of its members: a packet past them is
// refused before anything is decoded. main sets the bound from --max-output.
constexpr uint64_t PACKET_OUTPUT_BOUND = uint64_t{64} << 20;
constexpr size_t PACKET_MEMBER_BOUND = 4000;
struct PacketBounds {
  uint64_t output = PACKET_OUTPUT_BOUND;
};
extern PacketBounds packet_bounds;

// True for a codename the door can use as its packets' name: 1 to 8 letters,
// digits, '_' or '-', upper case.
bool is_codename(const std::string& name);

// Reads a mail or reply packet. On failure error is one line naming the file
// and what is wrong with it.
bool read_door_packet(const std::string& path, DoorPacket& packet, std::string& error);

// The conference of that number; nullptr when the packet has none.
const PacketConference* find_conference(const DoorPacket& packet, long number);

// Writes a reply packet: one reply file per conference (filler block, then each
// message's header and text), then the kill file when there are kills. The
// archive replaces path only when it is complete.
bool write_reply_packet(const std::string& path, const DoorPacket& packet, std::string& error);

// Total number of messages in the packet.
size_t packet_message_count(const DoorPacket& packet);
