// PCBoard 14's message base as it lies on disk: block 0 of the base (BaseHeader),
// the first block of each message (MessageHeader) and the records of the index
// file beside the base (MessageIndex).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "records/fields.h"

// A message base is a file of 128-byte blocks; block 0 is the BaseHeader, and each
// message is one MessageHeader block followed by block_count - 1 text blocks.
constexpr size_t MESSAGE_BLOCK_SIZE = 128;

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
  MbfSingle high_number;    // the highest message number in the base
  MbfSingle low_number;     // the lowest message number in the base
  MbfSingle active_count;   // the number of active messages
  uint8_t kept_12[4];       //
  BlankText<6> lock_field;  // BASE_LOCKED while a node writes, BASE_UNLOCKED otherwise
  uint8_t kept_22[106];     //
};
static_assert(sizeof(BaseHeader) == MESSAGE_BLOCK_SIZE && is_record_image<BaseHeader>);
static_assert(offsetof(BaseHeader, high_number) == 0);
static_assert(offsetof(BaseHeader, low_number) == 4);
static_assert(offsetof(BaseHeader, active_count) == 8);
static_assert(offsetof(BaseHeader, kept_12) == 12);
static_assert(offsetof(BaseHeader, lock_field) == 16);
static_assert(offsetof(BaseHeader, kept_22) == 22);

// The bytes of block 0 a node locks while it writes into the base: the lock field.
constexpr uint32_t BASE_LOCK_REGION_START = offsetof(BaseHeader, lock_field);
constexpr uint32_t BASE_LOCK_REGION_SIZE = sizeof(BaseHeader::lock_field);
// True when the lock field says a node writes into the base: only its fifth
// character is tested, a blank meaning free.
inline bool base_lock_marked(const BaseHeader& header) { return header.lock_field.chars[4] != ' '; }

// A base header with the three numbers, the lock field blank and every other byte 0.
BaseHeader make_base_header(int32_t high_number, int32_t low_number, int32_t active_count);

// The first block of a message.
struct MessageHeader {
  char status;             // status character
  MbfSingle number;        // the message number
  MbfSingle reference;     // the number of the message it refers to
  uint8_t block_count;     // blocks of the message, this header included
  BlankText<8> date;       // mm-dd-yy
  BlankText<5> time;       // hh:mm
  BlankText<25> to;        // the addressee, upper case
  uint8_t kept_48[10];     //
  BlankText<25> from;      // the sender
  BlankText<25> subject;   //
  BlankText<12> password;  //
  uint8_t active_flag;     // MESSAGE_ACTIVE or MESSAGE_KILLED
  char origin_flag;        // "N" or "E"
  uint8_t kept_122[6];     //
};
static_assert(sizeof(MessageHeader) == MESSAGE_BLOCK_SIZE && is_record_image<MessageHeader>);
static_assert(offsetof(MessageHeader, status) == 0);
static_assert(offsetof(MessageHeader, number) == 1);
static_assert(offsetof(MessageHeader, reference) == 5);
static_assert(offsetof(MessageHeader, block_count) == 9);
static_assert(offsetof(MessageHeader, date) == 10);
static_assert(offsetof(MessageHeader, time) == 18);
static_assert(offsetof(MessageHeader, to) == 23);
static_assert(offsetof(MessageHeader, kept_48) == 48);
static_assert(offsetof(MessageHeader, from) == 58);
static_assert(offsetof(MessageHeader, subject) == 83);
static_assert(offsetof(MessageHeader, password) == 108);
static_assert(offsetof(MessageHeader, active_flag) == 120);
static_assert(offsetof(MessageHeader, origin_flag) == 121);
static_assert(offsetof(MessageHeader, kept_122) == 122);

// True when the date has the separators of mm-dd-yy and the time the one of hh:mm.
inline bool has_date_and_time_separators(const MessageHeader& header) {
  return header.date.chars[2] == '-' && header.date.chars[5] == '-' && header.time.chars[2] == ':';
}

// One record of the index file (the base's path + ".NDX"). Record k belongs to
// message number low_number + k. A value v of 1 or more: the message's header is
// block v - 1 of the base (v is the position just after the header). A value
// below 1: there is no such message (never written, or killed: -1).
struct MessageIndex {
  MbfSingle position;
};
constexpr size_t MESSAGE_INDEX_RECORD_SIZE = 4;
static_assert(sizeof(MessageIndex) == MESSAGE_INDEX_RECORD_SIZE && is_record_image<MessageIndex>);
static_assert(offsetof(MessageIndex, position) == 0);

// The index record for a header at block header_block (value header_block + 1), or,
// for a missing or killed message, -1.
MessageIndex make_message_index(int32_t header_block);
MessageIndex missing_message_index();

// The index file's name for a base path: the path followed by ".NDX".
std::string message_index_file_name(std::string_view base_path);

// The owner record a node of the door leaves beside a base (the base's path
// followed by ".QLK") while it holds the base's lock field: which node and which
// program hold it, and since when. It is written after the field is marked and
// removed before the field is freed, so it never names a field it did not mark.
struct BaseOwnerRecord {
  BlankText<8> signature;  // BASE_OWNER_SIGNATURE
  LeU16 node;              // the node number
  LeU32 process;           // the host's number of the node's program
  BlankText<8> date;       // mm-dd-yy of the lock
  BlankText<5> time;       // hh:mm
  uint8_t reserved_27[5];  // 0
};
constexpr size_t BASE_OWNER_RECORD_SIZE = 32;
constexpr const char* BASE_OWNER_SIGNATURE = "QUILLOWN";
static_assert(sizeof(BaseOwnerRecord) == BASE_OWNER_RECORD_SIZE &&
              is_record_image<BaseOwnerRecord>);
static_assert(offsetof(BaseOwnerRecord, signature) == 0);
static_assert(offsetof(BaseOwnerRecord, node) == 8);
static_assert(offsetof(BaseOwnerRecord, process) == 10);
static_assert(offsetof(BaseOwnerRecord, date) == 14);
static_assert(offsetof(BaseOwnerRecord, time) == 22);
static_assert(offsetof(BaseOwnerRecord, reserved_27) == 27);

// The owner record's name for a base path: the path followed by ".QLK".
std::string base_owner_file_name(std::string_view base_path);
// An owner record with its signature, the reserved bytes 0.
BaseOwnerRecord make_base_owner_record(uint16_t node, uint32_t process, std::string_view date,
                                       std::string_view time);
// True when the record carries the signature (a torn or foreign file does not).
inline bool is_base_owner_record(const BaseOwnerRecord& record) {
  return record.signature == BASE_OWNER_SIGNATURE;
}
