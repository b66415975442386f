// PCBoard 14's message base as stored on disk: the base header (block 0), the
// header block of each message, and the records of the index file beside the
// base, with explicit little-endian encode and decode of every byte.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "common/mbf.h"

// Copy a fixed-width field into or out of a record's bytes at its offset (the
// base's records and the packet header share these).
inline void put_bytes(uint8_t* out, size_t offset, const void* from, size_t width) {
  std::memcpy(out + offset, from, width);
}
inline void get_bytes(const uint8_t* in, size_t offset, void* to, size_t width) {
  std::memcpy(to, in + offset, width);
}

// A message base is a file of 128-byte blocks; block 0 is the BaseHeader, and each
// message is one MessageHeader block followed by block_count - 1 text blocks.
constexpr size_t MESSAGE_BLOCK_SIZE = 128;
// The index file (the base's path + ".NDX") is a file of 4-byte MessageIndex records.
constexpr size_t MESSAGE_INDEX_RECORD_SIZE = 4;

// active_flag values.
constexpr uint8_t MESSAGE_ACTIVE = 225;
constexpr uint8_t MESSAGE_KILLED = 226;

// lock_field values.
constexpr const char* BASE_LOCKED = "LOCKED";
constexpr const char* BASE_UNLOCKED = "      ";

// Status characters. " " and "-" are public (unread and read form); every other
// status is non-public and goes only to its addressee and to callers above
// security level 104.
constexpr char STATUS_PUBLIC = ' ';
constexpr char STATUS_PUBLIC_READ = '-';
constexpr char STATUS_PRIVATE = '*';
constexpr char STATUS_PRIVATE_READ = '+';
constexpr char STATUS_RECEIVER_ONLY = '~';       // a further non-public kind, unread
constexpr char STATUS_RECEIVER_ONLY_READ = '`';  // and its read form
// The further non-public kinds "!", "#", "$", "%" and "^" have no read form.

// Block 0 of a message base. The kept_ bytes are not used by the door and go back
// unchanged.
struct BaseHeader {
  MbfSingle high_number;   // 0: the highest message number in the base
  MbfSingle low_number;    // 4: the lowest message number in the base
  MbfSingle active_count;  // 8: the number of active messages
  uint8_t kept_12[4];      // 12
  char lock_field[6];      // 16: "LOCKED" while a node writes, six blanks otherwise
  uint8_t kept_22[106];    // 22
};
static_assert(sizeof(BaseHeader) == MESSAGE_BLOCK_SIZE);

// The first block of a message. Texts are blank-padded without a length byte.
struct MessageHeader {
  char status;          // 0: status character
  MbfSingle number;     // 1: the message number
  MbfSingle reference;  // 5: the number of the message it refers to
  uint8_t block_count;  // 9: blocks of the message, this header included
  char date[8];         // 10: mm-dd-yy
  char time[5];         // 18: hh:mm
  char to[25];          // 23: the addressee, upper case
  uint8_t kept_48[10];  // 48
  char from[25];        // 58: the sender
  char subject[25];     // 83
  char password[12];    // 108
  uint8_t active_flag;  // 120: 225 active, 226 killed
  char origin_flag;     // 121: "N" or "E"
  uint8_t kept_122[6];  // 122
};
static_assert(sizeof(MessageHeader) == MESSAGE_BLOCK_SIZE);

// One record of the index file. Record k belongs to message number low_number + k.
// A value v of 1 or more: the message's header is block v - 1 of the base (v is the
// position just after the header). A value below 1: there is no such message
// (never written, or killed: -1).
struct MessageIndex {
  MbfSingle position;
};
static_assert(sizeof(MessageIndex) == MESSAGE_INDEX_RECORD_SIZE);

// Byte images (decode then encode gives back every byte unchanged).
void decode_base_header(const uint8_t* bytes, BaseHeader& header);
void encode_base_header(const BaseHeader& header, uint8_t* bytes);
void decode_message_header(const uint8_t* bytes, MessageHeader& header);
void encode_message_header(const MessageHeader& header, uint8_t* bytes);
void decode_message_index(const uint8_t* bytes, MessageIndex& record);
void encode_message_index(const MessageIndex& record, uint8_t* bytes);

// A base header with the three numbers, the lock field blank and every other byte 0.
BaseHeader make_base_header(int32_t high_number, int32_t low_number, int32_t active_count);
// The index record for a header at block header_block (value header_block + 1), or,
// for a missing or killed message, -1.
MessageIndex make_message_index(int32_t header_block);
MessageIndex missing_message_index();

// A message or block number stored as an MbfSingle, truncated toward zero to a
// signed 32-bit number (values beyond that range give its nearest end).
int32_t whole_number(const MbfSingle& value);

// The index file's name for a base path: the path followed by ".NDX".
std::string message_index_file_name(std::string_view base_path);

// Blank-padded message header texts.
void set_header_text(char* field, size_t width, std::string_view text);
