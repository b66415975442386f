// The records quillmail reads and writes inside the door's packets and QWK
// packets: the 128-byte message header in its door form and in its QWK form,
// the list file's conference record, the kill request and the QWK index record.
// Each struct is its file image (memcpy in and out); no other quillmail code
// knows an offset or a width.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

constexpr size_t PACKET_BLOCK_SIZE = 128;
// The active byte of a message that stands (and of a reply to be posted), and of
// a killed one.
constexpr uint8_t PACKET_ACTIVE = 225;
constexpr uint8_t PACKET_KILLED = 226;
// Message text lines end with this byte, in both packet kinds.
constexpr uint8_t PACKET_LINE_END = 0xE3;

// The message header of the door's packets: texts blank-padded, numbers as
// decimal digits, left-aligned, blank-padded.
struct PacketHeader {
  char status;          // 0: message status character
  char number[7];       // 1: message number (a longer one keeps its first 7 digits)
  char date[8];         // 8: mm-dd-yy
  char time[5];         // 16: hh:mm
  char to[25];          // 21
  char from[25];        // 46
  char subject[25];     // 71
  char password[12];    // 96
  char reference[8];    // 108
  char blocks[6];       // 116: 128-byte blocks of the message, header included
  uint8_t active;       // 122
  uint8_t origin_mark;  // 123: 225 for a message of this board, else blank
  char kept_124[4];     // 124: blanks
};
static_assert(sizeof(PacketHeader) == PACKET_BLOCK_SIZE);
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

// The same header in a QWK packet: offsets 0 to 122 as above, then the
// conference number, the logical number within the packet and the tag-line mark.
struct QwkHeader {
  char status;
  char number[7];  // in a reply: the number of the reply's conference
  char date[8];
  char time[5];
  char to[25];
  char from[25];
  char subject[25];
  char password[12];
  char reference[8];
  char blocks[6];
  uint8_t active;
  uint8_t conference[2];      // 123: little-endian
  uint8_t logical_number[2];  // 125: little-endian, 1 for the packet's first message
  char tag_line;              // 127: '*' when a network tag line is present
};
static_assert(sizeof(QwkHeader) == PACKET_BLOCK_SIZE);
static_assert(offsetof(QwkHeader, blocks) == 116);
static_assert(offsetof(QwkHeader, active) == 122);
static_assert(offsetof(QwkHeader, conference) == 123);
static_assert(offsetof(QwkHeader, logical_number) == 125);
static_assert(offsetof(QwkHeader, tag_line) == 127);

// One conference of the mail packet's list file.
struct ListRecord {
  char update;            // 0: 'Y' or 'N'
  char method_letter;     // 1
  uint8_t conference[2];  // 2: little-endian
  uint8_t count[4];       // 4: little-endian
  uint8_t base_length;    // 8: length byte of the base name
  char base_name[8];      // 9
};
static_assert(sizeof(ListRecord) == 17);
static_assert(offsetof(ListRecord, conference) == 2);
static_assert(offsetof(ListRecord, base_length) == 8);

// One kill request of the reply packet's kill file.
struct KillRecord {
  uint8_t number[2];      // 0: message number, signed, little-endian
  uint8_t conference[2];  // 2: little-endian
};
static_assert(sizeof(KillRecord) == 4);

// One record of a QWK conference index: the 1-based block number of a message's
// header in MESSAGES.DAT as an MbfSingle, and the conference number's low byte.
struct QwkIndexRecord {
  uint8_t block[4];
  uint8_t conference;
};
static_assert(sizeof(QwkIndexRecord) == 5);

inline uint16_t get_le16(const uint8_t* field) { return uint16_t(field[0] | (field[1] << 8)); }
inline void put_le16(uint8_t* field, uint16_t value) {
  field[0] = uint8_t(value & 0xFF);
  field[1] = uint8_t(value >> 8);
}
inline uint32_t get_le32(const uint8_t* field) {
  return uint32_t(field[0]) | uint32_t(field[1]) << 8 | uint32_t(field[2]) << 16 |
         uint32_t(field[3]) << 24;
}

// A record from its image and back.
template <class Record>
Record record_from(const void* image) {
  Record r;
  std::memcpy(&r, image, sizeof r);
  return r;
}
template <class Record>
void record_append(std::string& out, const Record& r) {
  out.append(reinterpret_cast<const char*>(&r), sizeof r);
}

// A blank-padded text field as it is written, and without its trailing blanks.
inline std::string field_text(const char* field, size_t width) { return std::string(field, width); }
std::string field_trimmed(const char* field, size_t width);
// Writes text into the field, cut to its width, padded with blanks.
void set_field(char* field, size_t width, const std::string& text);
// The decimal digits of a number field in their order (other characters
// skipped); -1 when the field holds no digit or more than 9 of them.
long field_number(const char* field, size_t width);
