// The 128-byte message header of both packets, the mail packet the door sends and
// the reply packet the offline reader sends back: the message base's header
// fields moved together, with the numbers written as decimal text.
#pragma once
#include <cstddef>
#include <cstdint>

#include "records/fields.h"

// active: 225 marks an active message (in a reply packet: a reply to be posted).
constexpr uint8_t PACKET_ACTIVE = 225;
// origin_mark: 225 when the base header's origin_flag is "N", a blank otherwise.
constexpr uint8_t PACKET_ORIGIN_MARK = 225;
// The password field of a private message in the mail packet: "^^" and ten blanks.
constexpr const char* password_mask = "^^          ";

struct PacketHeader {
  char status;              // a status character of the message base
  NumberText<7> number;     // the message number
  BlankText<8> date;        // mm-dd-yy
  BlankText<5> time;        // hh:mm
  BlankText<25> to;         //
  BlankText<25> from;       //
  BlankText<25> subject;    //
  BlankText<12> password;   // password_mask for private messages in the mail packet
  NumberText<8> reference;  // the number of the message it refers to
  NumberText<6> blocks;     // 128-byte blocks of the message, this header included
  uint8_t active;           //
  uint8_t origin_mark;      //
  char kept_124[4];         // four blanks
};
constexpr size_t PACKET_HEADER_SIZE = 128;
static_assert(sizeof(PacketHeader) == PACKET_HEADER_SIZE && is_record_image<PacketHeader>);
static_assert(offsetof(PacketHeader, status) == 0);
static_assert(offsetof(PacketHeader, number) == 1);
static_assert(offsetof(PacketHeader, date) == 8);
static_assert(offsetof(PacketHeader, time) == 16);
static_assert(offsetof(PacketHeader, to) == 21);
static_assert(offsetof(PacketHeader, from) == 46);
static_assert(offsetof(PacketHeader, subject) == 71);
static_assert(offsetof(PacketHeader, password) == 96);
static_assert(offsetof(PacketHeader, reference) == 108);
static_assert(offsetof(PacketHeader, blocks) == 116);
static_assert(offsetof(PacketHeader, active) == 122);
static_assert(offsetof(PacketHeader, origin_mark) == 123);
static_assert(offsetof(PacketHeader, kept_124) == 124);
