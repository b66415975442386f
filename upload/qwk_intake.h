// The QWK reply packet at the door: an uploaded <codename>.REP that is a ZIP
// archive is read in-process (bounded, by the QWK library) into the door's own
// reply files work<n>\<codename>.<c>, the files the archiver leaves from a reply
// packet of the door's format, so that the one posting of replies posts both.
#pragma once
#include <string>
#include <vector>

#include "qwk/qwk_reply.h"

// True when the file starts like a ZIP archive.
bool is_qwk_reply_packet(const std::string& name);

// Reads the QWK reply packet into reply files in the work directory: each
// reply a packet header and its text blocks, in the file of its conference,
// after the file's filler block. False, with one line in why, when the packet
// is refused (encrypted, damaged, past a bound, bad names, not this board's);
// the reply files written until then are left for the caller to remove.
// Control messages to QWK_CONTROL_NAME are not written as replies: they and
// TODOOR.EXT's lines come back in changes.
bool unpack_qwk_reply(const std::string& packet, std::vector<QwkAreaChange>& changes,
                      std::string& why);

// Carries out the configuration changes of a QWK reply packet on the caller's
// stored choices: an added conference gets "all mail since last time" (or the
// caller's own mail) with the pointer update, a dropped one no choice. A
// conference the caller may not use is refused with the reason shown; each
// change is said and logged. The record is written once, under the node lock.
void apply_area_changes(const std::vector<QwkAreaChange>& changes);
