// The 128-byte message header of both packets (the mail packet the door sends and
// the reply packet the offline reader sends back), its numbers written as decimal
// text, and the conversions to and from the message base's MessageHeader.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr size_t PACKET_HEADER_SIZE = 128;

// active: 225 marks an active message (in a reply packet: a reply to be posted).
constexpr uint8_t PACKET_ACTIVE = 225;
// origin_mark: 225 when the base header's origin_flag is "N", a blank otherwise.
constexpr uint8_t PACKET_ORIGIN_MARK = 225;
// The password field of a private message in the mail packet: "^^" and ten blanks.
extern const char* const password_mask;

// The header block of a message in a packet. Texts are blank-padded without a
// length byte; the numbers are decimal digits, left-aligned, padded with blanks.
struct PacketHeader {
  char status;          // 0: a status character of the message base
  char number[7];       // 1: message number (a longer number keeps its first 7 characters)
  char date[8];         // 8: mm-dd-yy
  char time[5];         // 16: hh:mm
  char to[25];          // 21
  char from[25];        // 46
  char subject[25];     // 71
  char password[12];    // 96: password_mask for private messages in the mail packet
  char reference[8];    // 108: reference number
  char blocks[6];       // 116: 128-byte blocks of the message, this header included
  uint8_t active;       // 122
  uint8_t origin_mark;  // 123
  char kept_124[4];     // 124: four blanks
};
static_assert(sizeof(PacketHeader) == PACKET_HEADER_SIZE);

// Byte images (decode then encode gives back every byte unchanged).
void decode_packet_header(const uint8_t* bytes, PacketHeader& header);
void encode_packet_header(const PacketHeader& header, uint8_t* bytes);

// A number as packet text: number_text, padded with blanks to width (never cut;
// the caller takes the first characters a field holds).
std::string packet_number_text(double number, size_t width);
// A number read from a packet text field: its decimal digits in order, every other
// character skipped; a field without digits gives 0.
int32_t packet_number_value(const char* field, size_t width);

// Rewrites a MessageHeader block (128 bytes) in place into a PacketHeader.
void to_packet_header(uint8_t* block);
// Rewrites a PacketHeader block (128 bytes) in place into a MessageHeader: the
// numbers become MbfSingle, offsets 48-57 and 122-127 blanks, active_flag 225 and
// origin_flag "N".
void to_base_header(uint8_t* block);
