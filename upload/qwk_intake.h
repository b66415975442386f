// The QWK reply packet at the door: an uploaded <codename>.REP that is a ZIP
// archive is read in-process (bounded, by the QWK library) into the door's own
// reply files work<n>\<codename>.<c>, the files the archiver leaves from a reply
// packet of the door's format, so that the one posting of replies posts both.
#pragma once
#include <string>

// True when the file starts like a ZIP archive.
bool is_qwk_reply_packet(const std::string& name);

// Reads the QWK reply packet into reply files in the work directory: each
// reply a packet header and its text blocks, in the file of its conference,
// after the file's filler block. False, with one line in why, when the packet
// is refused (encrypted, damaged, past a bound, bad names, not this board's);
// the reply files written until then are left for the caller to remove.
bool unpack_qwk_reply(const std::string& packet, std::string& why);
