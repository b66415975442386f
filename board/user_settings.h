// The caller settings file quill.dat (UserSettings records of
// records/settings_records.h, shared by all nodes) with its name index quill.idx,
// the node lock lock.qul that guards both, the caller's last-read table of the run, and the
// download selection list.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "records/settings_records.h"

// The number of a pointer: low + 65536 * high.
uint32_t pointer_value(const LastReadPointer& pointer);
// low := value mod 65536, high := value div 65536. A value that does not fit in 24
// bits is kept at the largest pointer (16,777,215), a negative one at 0.
void set_pointer_value(LastReadPointer& pointer, int64_t value);
constexpr uint32_t MAX_POINTER = 0xFFFFFF;

// The letter of a method code 1..6 ("YAFLKM"); '\0' for any other code.
char method_letter(uint8_t code);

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
// 13 rounds of 2.5 seconds for another node's lock; then taken anyway. A run-time
// error while the lock is held lets it go before the door ends.
void take_node_lock();
void release_node_lock();

// Record access for the operations below and the settings editor and viewer. The
// caller holds the node lock; each opens quill.dat, seeks to the record, reads or
// writes it whole and closes the file. Failures are fatal run-time errors.
UserSettings read_settings_record(int16_t index);
void write_settings_record(int16_t index, const UserSettings& record);

// Finds or adds the caller's record, greets the caller, sets record_index,
// expert_mode, last_read_table and the caller's packet format. The name index
// quill.idx only points at records to compare; a caller it does not lead to is
// searched for in quill.dat itself, and the index is mended. A new record is
// written whole or not at all ("Disk full on " + the door's directory ends the
// door); a torn record left at the end by a crash is cut off and logged.
void check_caller_record();
// The caller's packet format for the download: PACKET_FORMAT_QWK when the caller's
// record says so, else PACKET_FORMAT_DOOR (also for a byte the door never writes).
uint8_t caller_packet_format();
// Stores the caller's packet format in the caller's record at once (under the node
// lock; nothing else of the record changes) and for the rest of the run.
void store_packet_format(uint8_t format);
// The caller's stored choices as a selection list.
void load_saved_choices(SelectionList& list);
// Stores last_read_table into the caller's record and counts one transfer.
void record_transfer();
// After a good download: the pointers of the conferences marked "Y" in queue.<n>
// move to the high message number of their bases as the packet's extraction read
// it (and, below conference 40, in the caller's USERS record), so a message posted
// while the packet was built or sent comes with the next packet. A queue without
// its highs (written by an older door) moves them to the bases' high numbers now.
void apply_pointer_updates();

// The highs the packet's extraction read, kept in queuehi.<n> beside queue.<n>
// across the hand-off (ExtractedHigh records). The packet build starts the file
// where it creates queue.<n>; the extraction of each conference takes its base's
// high number through record_extraction_high before it opens the base; the file
// is deleted wherever queue.<n> is.
void start_extracted_highs();
// The high message number of the base at path, read from its block 0 before the
// extraction opens the base (a message it counts is whole in the file then), added
// to queuehi.<n> for the conference and returned.
int32_t record_extraction_high(uint16_t conference, std::string_view path);
void delete_extracted_highs();
// The part of a path after its last "\", upper case, padded and cut to 8.
std::string message_base_file_name(std::string_view path);
