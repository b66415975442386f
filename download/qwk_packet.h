// The QWK mail packet of a caller whose packet format is QWK: the messages the
// extraction picks go straight into <C>.QWK in the work directory (a ZIP
// archive written through DOS as they come), followed by the conference
// indexes, CONTROL.DAT with the conferences the caller may read, DOOR.ID and
// TOREADER.EXT. No archiver runs: the packet is ready when the extraction ends.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "board/message_base.h"

// W\C.QWK.
std::string qwk_packet_name();
// Creates the packet and starts MESSAGES.DAT.
void qwk_packet_begin();
// The writer for the messages of one conference.
MessageWriter qwk_packet_writer(uint16_t conference);
// Ends the packet; taken: the conferences of the selection that were processed
// (TOREADER.EXT marks them as the caller's).
void qwk_packet_finish(const std::vector<uint16_t>& taken);
// Closes and deletes an unfinished packet (nothing was extracted).
void qwk_packet_abandon();
