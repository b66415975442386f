// QWK packets on the caller's side: the mail packet a QWK reader opens (made
// from the door's mail packet, zipped). The reply packet a QWK reader writes is
// read by the QWK library (qwk/qwk_reply.h).
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "quillmail/door_packet.h"

struct QwkOptions {
  std::string caller;                     // the caller's name, as given
  std::string board;                      // the board's name; "" gives the codename
  std::map<uint16_t, std::string> names;  // conference names by number
};

// Reads a names file: lines "number name" (blank lines skipped).
bool read_conference_names(const std::string& path, std::map<uint16_t, std::string>& names,
                           std::string& error);

// Writes the QWK mail packet for a door mail packet into path: MESSAGES.DAT,
// one <nnn>.NDX per conference with messages, PERSONAL.NDX, CONTROL.DAT and
// DOOR.ID, zipped and stamped with the packet's DOS date and time. The archive
// replaces path only when it is complete.
bool write_qwk_packet(const DoorPacket& packet, const QwkOptions& options, const std::string& path,
                      std::string& error);
