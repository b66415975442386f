// The door's own files of fixed records: quill.dat in the door's directory (one
// UserSettings record per caller the door has seen, shared by all nodes), the
// download selection's SelectionEntry, the record of the queue file queue.<n> and
// of the packet's conference list, and ExtractedHigh, the record of queuehi.<n>.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "records/fields.h"

constexpr int SETTINGS_CONFERENCES = 201;  // conferences 0 to 200

// The number of the last message the caller has in a conference: 24 bits stored as
// a 16-bit low part and an 8-bit high part. 0: no pointer set.
struct LastReadPointer {
  LeU16 low;
  uint8_t high = 0;
};
static_assert(sizeof(LastReadPointer) == 3 && is_record_image<LastReadPointer>);
static_assert(offsetof(LastReadPointer, low) == 0);
static_assert(offsetof(LastReadPointer, high) == 2);

// The method byte of a ConferenceChoice: an ExtractionMethod code in bits 0-6 and
// UPDATE_POINTER in bit 7.
enum ExtractionMethod : uint8_t {
  METHOD_NONE = 0,
  METHOD_YOUR_MAIL = 1,        // Y
  METHOD_ALL_MAIL = 2,         // A
  METHOD_FIRST_MESSAGES = 3,   // F
  METHOD_LAST_MESSAGES = 4,    // L
  METHOD_LAST_KILOBYTES = 5,   // K
  METHOD_FIRST_KILOBYTES = 6,  // M
};
constexpr uint8_t UPDATE_POINTER = 128;

// The caller's stored extraction choice for one conference.
struct ConferenceChoice {
  uint8_t method = 0;  // ExtractionMethod and UPDATE_POINTER
  LeU16 count;         // messages (F, L) or kilobytes (K, M)
};
static_assert(sizeof(ConferenceChoice) == 3 && is_record_image<ConferenceChoice>);
static_assert(offsetof(ConferenceChoice, method) == 0);
static_assert(offsetof(ConferenceChoice, count) == 1);

constexpr size_t CALLER_NAME_LENGTH = 25;

// The caller's packet format (UserSettings::packet_format): the door's own mail
// packet <C>.ML (the value of every record written before the format existed) or
// a QWK packet <C>.QWK.
constexpr uint8_t PACKET_FORMAT_DOOR = 0;
constexpr uint8_t PACKET_FORMAT_QWK = 1;

// One record of quill.dat; record k is the k-th caller the door has seen.
struct UserSettings {
  uint8_t name_length = CALLER_NAME_LENGTH;    // always 25
  BlankText<CALLER_NAME_LENGTH> name;          // the USERS name, upper case
  LeU16 transfers;                             // completed downloads and uploads
  uint8_t packet_format = PACKET_FORMAT_DOOR;  // PACKET_FORMAT_...; other values kept as read
  uint8_t reserved[7] = {};                    // carried over as read
  LastReadPointer last_read[SETTINGS_CONFERENCES];
  ConferenceChoice choices[SETTINGS_CONFERENCES];
  uint8_t expert_mode = 0;  // 0 or 1
};
constexpr size_t USER_SETTINGS_SIZE = 1243;
static_assert(sizeof(UserSettings) == USER_SETTINGS_SIZE && is_record_image<UserSettings>);
static_assert(offsetof(UserSettings, name_length) == 0);
static_assert(offsetof(UserSettings, name) == 1);
static_assert(offsetof(UserSettings, transfers) == 26);
static_assert(offsetof(UserSettings, packet_format) == 28);
static_assert(offsetof(UserSettings, reserved) == 29);
static_assert(offsetof(UserSettings, last_read) == 36);
static_assert(offsetof(UserSettings, choices) == 639);
static_assert(offsetof(UserSettings, expert_mode) == 1242);

// True when the record's bytes are those of the caller of this name (the name
// upper case, padded to 25): the name's length byte is 25 and the name matches.
// It looks at the name alone, so a search need not copy every record.
bool settings_record_is_for(const uint8_t* bytes, std::string_view name);

// QUILL.IDX beside quill.dat: key k is the name key of quill.dat's record k, so the
// caller's record is found by reading a few records instead of the whole file. A key
// is only a hint: the record it points at is always read and compared, and key 0
// means "not known, compare the record itself".
struct SettingsNameKey {
  LeU32 key;
};
constexpr size_t SETTINGS_NAME_KEY_SIZE = 4;
static_assert(sizeof(SettingsNameKey) == SETTINGS_NAME_KEY_SIZE &&
              is_record_image<SettingsNameKey>);
static_assert(offsetof(SettingsNameKey, key) == 0);

// The name key of a caller name as quill.dat holds it (upper case, padded to 25),
// and of a record's name field: a 32-bit hash of the 25 characters, never 0.
uint32_t settings_name_key(std::string_view name);
uint32_t settings_record_key(const uint8_t* bytes);

// One conference of a download selection.
struct SelectionEntry {
  char update = 'N';         // 'Y': move the last-read pointer after a good transfer
  char method_letter = 'Y';  // Y, A, F, L, K or M
  LeU16 conference;          //
  LeU32 count;               // messages or kilobytes
  CountedText<8> base_name;  //
};
constexpr size_t SELECTION_ENTRY_SIZE = 17;
static_assert(sizeof(SelectionEntry) == SELECTION_ENTRY_SIZE && is_record_image<SelectionEntry>);
static_assert(offsetof(SelectionEntry, update) == 0);
static_assert(offsetof(SelectionEntry, method_letter) == 1);
static_assert(offsetof(SelectionEntry, conference) == 2);
static_assert(offsetof(SelectionEntry, count) == 4);
static_assert(offsetof(SelectionEntry, base_name) == 8);

// One record of queuehi.<n>, kept beside queue.<n> across the hand-off: the high
// message number of a conference's base as the packet's extraction read it, so
// that the pointer moves to what the packet holds and no further.
struct ExtractedHigh {
  LeU16 conference;
  LeI32 high_number;
};
constexpr size_t EXTRACTED_HIGH_SIZE = 6;
static_assert(sizeof(ExtractedHigh) == EXTRACTED_HIGH_SIZE && is_record_image<ExtractedHigh>);
static_assert(offsetof(ExtractedHigh, conference) == 0);
static_assert(offsetof(ExtractedHigh, high_number) == 2);
