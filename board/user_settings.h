// The caller settings file quill.dat (1243-byte UserSettings records shared by all
// nodes), the node lock lock.qul that guards it, the caller's last-read table of
// the run, and the download selection list.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr int SETTINGS_CONFERENCES = 201;  // conferences 0 to 200

// The number of the last message the caller has in a conference: 24 bits stored as
// a 16-bit low part and an 8-bit high part. 0: no pointer set.
struct LastReadPointer {
  uint16_t low = 0;
  uint8_t high = 0;
};
constexpr size_t LAST_READ_POINTER_SIZE = 2 + 1;
uint32_t pointer_value(const LastReadPointer& pointer);
// low := value mod 65536, high := value div 65536. A value that does not fit in 24
// bits is kept at the largest pointer (16,777,215), a negative one at 0.
void set_pointer_value(LastReadPointer& pointer, int64_t value);
constexpr uint32_t MAX_POINTER = 0xFFFFFF;

enum ExtractionMethod : uint8_t {
  METHOD_NONE = 0,
  METHOD_YOUR_MAIL = 1,        // Y
  METHOD_ALL_MAIL = 2,         // A
  METHOD_FIRST_MESSAGES = 3,   // F
  METHOD_LAST_MESSAGES = 4,    // L
  METHOD_LAST_KILOBYTES = 5,   // K
  METHOD_FIRST_KILOBYTES = 6,  // M
};
constexpr uint8_t UPDATE_POINTER = 128;  // bit 7 of a method byte
// The letter of a method code 1..6 ("YAFLKM"); '\0' for any other code.
char method_letter(uint8_t code);

struct ConferenceChoice {
  uint8_t method = 0;  // ExtractionMethod in bits 0-6, UPDATE_POINTER in bit 7
  uint16_t count = 0;  // messages (F, L) or kilobytes (K, M)
};
constexpr size_t CONFERENCE_CHOICE_SIZE = 1 + 2;

constexpr size_t CALLER_NAME_LENGTH = 25;

struct UserSettings {
  uint8_t name_length = CALLER_NAME_LENGTH;  // always 25
  char name[CALLER_NAME_LENGTH] = {};        // upper case, blank-padded
  uint16_t transfers = 0;
  uint8_t reserved[8] = {};  // carried over as read
  LastReadPointer last_read[SETTINGS_CONFERENCES];
  ConferenceChoice choices[SETTINGS_CONFERENCES];
  uint8_t expert_mode = 0;
};
constexpr size_t USER_SETTINGS_SIZE = 1243;
static_assert(USER_SETTINGS_SIZE == 1 + CALLER_NAME_LENGTH + 2 + 8 +
                                        SETTINGS_CONFERENCES * LAST_READ_POINTER_SIZE +
                                        SETTINGS_CONFERENCES * CONFERENCE_CHOICE_SIZE + 1);
// Little-endian file layout of one record.
void encode_user_settings(const UserSettings& record, uint8_t (&bytes)[USER_SETTINGS_SIZE]);
UserSettings decode_user_settings(const uint8_t (&bytes)[USER_SETTINGS_SIZE]);

// One conference of a download selection; also the record of the queue file queue.<n>.
struct SelectionEntry {
  char update = 'N';         // 'Y': move the last-read pointer after a good transfer
  char method_letter = 'Y';  // Y, A, F, L, K or M
  uint16_t conference = 0;
  uint32_t count = 0;     // messages or kilobytes
  std::string base_name;  // at most 8 characters
};
constexpr size_t SELECTION_ENTRY_SIZE = 17;
static_assert(SELECTION_ENTRY_SIZE == 1 + 1 + 2 + 4 + 1 + 8);
void encode_selection_entry(const SelectionEntry& entry, uint8_t (&bytes)[SELECTION_ENTRY_SIZE]);
SelectionEntry decode_selection_entry(const uint8_t (&bytes)[SELECTION_ENTRY_SIZE]);

// A singly linked list of selection entries in the order appended; it owns its nodes.
struct SelectionNode {
  SelectionEntry entry;
  SelectionNode* next = nullptr;
};
struct SelectionList {
  SelectionNode* first = nullptr;
  SelectionList() = default;
  SelectionList(const SelectionList&) = delete;
  SelectionList& operator=(const SelectionList&) = delete;
  ~SelectionList();
};
void selection_clear(SelectionList& list);
void selection_append(SelectionList& list, const SelectionEntry& entry);
// The first entry, its node removed and freed; the list must not be empty.
SelectionEntry selection_pop(SelectionList& list);
bool selection_empty(const SelectionList& list);

// State of the run.
extern int16_t record_index;  // the caller's record in quill.dat, from 0
extern LastReadPointer last_read_table[SETTINGS_CONFERENCES];

// The node lock lock.qul: taken by exclusive create after a bounded wait of at most
// 13 rounds of 2.5 seconds for another node's lock; then taken anyway.
void take_node_lock();
void release_node_lock();

// Record access for the operations below and the settings editor and viewer. The
// caller holds the node lock; each opens quill.dat, seeks to the record, reads or
// writes it whole and closes the file. Failures are fatal run-time errors.
UserSettings read_settings_record(int16_t index);
void write_settings_record(int16_t index, const UserSettings& record);

// Finds or adds the caller's record, greets the caller, sets record_index,
// expert_mode and last_read_table.
void check_caller_record();
// The caller's stored choices as a selection list.
void load_saved_choices(SelectionList& list);
// Stores last_read_table into the caller's record and counts one transfer.
void record_transfer();
// After a good download: the pointers of the conferences marked "Y" in queue.<n>
// move to the high message number of their bases (and, below conference 40, in
// the caller's USERS record).
void apply_pointer_updates();
// The part of a path after its last "\", upper case, padded and cut to 8.
std::string message_base_file_name(std::string_view path);
