// The conversions between the message base's MessageHeader and the packets'
// PacketHeader (records/packet_records.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "records/message_base_records.h"
#include "records/packet_records.h"

// The packet header of a message: the further non-public statuses become "*",
// private passwords password_mask, the numbers decimal text; the origin mark is
// PACKET_ORIGIN_MARK for an origin_flag "N".
PacketHeader packet_header_of(const MessageHeader& header);
// The message header of a packet's message: the numbers become MbfSingle, the
// bytes no field holds blanks, active_flag 225 and origin_flag "N".
MessageHeader message_header_of(const PacketHeader& header);

// The same on a 128-byte block, in place: a MessageHeader becomes a PacketHeader,
// and a PacketHeader a MessageHeader.
void to_packet_header(uint8_t* block);
void to_base_header(uint8_t* block);
