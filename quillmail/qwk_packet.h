// QWK packets on the caller's side: the mail packet a QWK reader opens (made
// from the door's mail packet, zipped) and the reply packet a QWK reader writes
// (read into the door's reply form).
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

// One file of a QWK packet.
struct QwkFile {
  std::string name;
  std::string bytes;
};

// Reads a names file: lines "number name" (blank lines skipped).
bool read_conference_names(const std::string& path, std::map<uint16_t, std::string>& names,
                           std::string& error);

// The files of the QWK mail packet for a door mail packet: CONTROL.DAT,
// MESSAGES.DAT, one <nnn>.NDX per conference, PERSONAL.NDX, DOOR.ID.
bool make_qwk_files(const DoorPacket& packet, const QwkOptions& options,
                    std::vector<QwkFile>& files, std::string& error);

// Zips the files into path (deflated, stamped with the DOS date and time); the
// archive replaces path only when it is complete.
bool write_zip(const std::string& path, const std::vector<QwkFile>& files, uint16_t dos_date,
               uint16_t dos_time, std::string& error);

// Reads a QWK reply packet (a ZIP archive holding <BBSID>.MSG) into the door's
// reply form: codename = the BBS ID, one conference per conference replied to
// (ascending), each reply a PacketHeader with active 225 and its text blocks.
// The packet's date and time are those of the .MSG member.
bool read_qwk_reply(const std::string& path, DoorPacket& reply, std::string& error);
