// quill.dat, the node lock, the caller's last-read table and the selection list.
#include "board/user_settings.h"

#include <algorithm>
#include <vector>

#include "board/conference_table.h"
#include "board/door_files.h"
#include "board/run_state.h"
#include "common/helpers.h"
#include "common/mbf.h"
#include "common/run_error.h"
#include "pc/dos.h"
#include "platform/run_tools.h"
#include "records/message_base_records.h"
#include "runtime/caller_io.h"
#include "runtime/door_state.h"
#include "runtime/time_exit.h"

int16_t record_index = 0;
LastReadPointer last_read_table[SETTINGS_CONFERENCES];

namespace {

constexpr const char* SETTINGS_FILE = "quill.dat";
constexpr const char* LOCK_FILE = "lock.qul";
constexpr int LOCK_WAIT_ROUNDS = 12;  // waits while the counter is at most 12
constexpr int32_t LOCK_WAIT_MS = 2500;
constexpr uint32_t MAX_SETTINGS_RECORDS = 32768;  // record_index is signed 16-bit
// Records read at once while the caller's record is searched (one DOS read of
// at most 64 KB).
constexpr uint32_t SEARCH_CHUNK_RECORDS = 65535 / USER_SETTINGS_SIZE;

// The caller's name as quill.dat holds it: user_name upper-cased, blank-padded.
std::string caller_settings_name() {
  std::string name = door_state.users.user_name.text();
  return upper_case(name);
}

// The integer part of a conference's last-read entry in the caller's USERS record.
int32_t users_pointer(int conference) {
  return whole_number(door_state.users.last_read_messages[conference]);
}

int16_t open_settings_file() { return open_record_file(SETTINGS_FILE); }

}  // namespace

uint32_t pointer_value(const LastReadPointer& pointer) {
  return uint32_t(pointer.low) | uint32_t(pointer.high) << 16;
}

void set_pointer_value(LastReadPointer& pointer, int64_t value) {
  if (value < 0) value = 0;
  if (value > int64_t(MAX_POINTER)) value = MAX_POINTER;
  pointer.low = uint16_t(value % 65536);
  pointer.high = uint8_t(value / 65536);
}

char method_letter(uint8_t code) {
  static const char letters[] = "YAFLKM";
  return code >= 1 && code <= 6 ? letters[code - 1] : '\0';
}

// The selection list.

SelectionList::~SelectionList() { selection_clear(*this); }

void selection_clear(SelectionList& list) {
  while (list.first != nullptr) {
    SelectionNode* node = list.first;
    list.first = node->next;
    delete node;
  }
}

void selection_append(SelectionList& list, const SelectionEntry& entry) {
  SelectionNode* node = new SelectionNode{entry, nullptr};
  if (list.first == nullptr) {
    list.first = node;
    return;
  }
  SelectionNode* last = list.first;
  while (last->next != nullptr) last = last->next;
  last->next = node;
}

SelectionEntry selection_pop(SelectionList& list) {
  SelectionNode* node = list.first;
  SelectionEntry entry = node->entry;
  list.first = node->next;
  delete node;
  return entry;
}

bool selection_empty(const SelectionList& list) { return list.first == nullptr; }

// The node lock.

void take_node_lock() {
  // One exclusive create is the test and the taking; a node that finds another's
  // lock waits at most 13 rounds of 2.5 seconds and then takes the lock anyway,
  // so a lock left by a crashed node delays but never stops the door.
  int counter = 0;
  int16_t handle = -1;
  for (;;) {
    uint16_t answer = dos_create_new(LOCK_FILE, 0, handle);
    if (answer == DOS_OK) break;
    if (answer != DOS_FILE_EXISTS) run_error(answer);
    if (counter > LOCK_WAIT_ROUNDS) {
      handle = create_record_file(LOCK_FILE);
      break;
    }
    delay(LOCK_WAIT_MS);
    ++counter;
  }
  close_record_file(handle);
}

void release_node_lock() { delete_if_exists(LOCK_FILE); }

// Records of quill.dat.

UserSettings read_settings_record(int16_t index) {
  int16_t handle = open_settings_file();
  seek_record_file(handle, uint32_t(uint16_t(index)) * USER_SETTINGS_SIZE);
  uint8_t bytes[sizeof(UserSettings)];
  read_record_bytes(handle, bytes, sizeof bytes);
  close_record_file(handle);
  return decode_record<UserSettings>(bytes);
}

void write_settings_record(int16_t index, const UserSettings& record) {
  int16_t handle = open_settings_file();
  seek_record_file(handle, uint32_t(uint16_t(index)) * USER_SETTINGS_SIZE);
  uint8_t bytes[sizeof(UserSettings)];
  encode_record(record, bytes);
  write_record_bytes(handle, bytes, sizeof bytes);
  close_record_file(handle);
}

void check_caller_record() {
  const std::string name = caller_settings_name();
  take_node_lock();
  int16_t handle =
      file_exists(SETTINGS_FILE) ? open_settings_file() : create_record_file(SETTINGS_FILE);
  const uint32_t size = record_file_size(handle);
  if (size % USER_SETTINGS_SIZE != 0) {
    // A partial record at the end: appending would shift every later record.
    close_record_file(handle);
    release_node_lock();
    fatal_error("QUILL.DAT is damaged: size not a multiple of 1243");
  }
  const uint32_t records = size / USER_SETTINGS_SIZE;
  seek_record_file(handle, 0);

  UserSettings record;
  uint32_t found = records;
  uint8_t bytes[sizeof(UserSettings)];
  // The file is searched in reads of many records at once.
  std::vector<uint8_t> chunk(std::min(records, SEARCH_CHUNK_RECORDS) * sizeof(UserSettings));
  for (uint32_t first = 0; first < records && found == records;) {
    uint32_t count = records - first;
    if (count > SEARCH_CHUNK_RECORDS) count = SEARCH_CHUNK_RECORDS;
    read_record_bytes(handle, chunk.data(), uint16_t(count * sizeof(UserSettings)));
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* at = chunk.data() + i * sizeof(UserSettings);
      if (settings_record_is_for(at, name)) {
        record = decode_record<UserSettings>(at);
        found = first + i;
        break;
      }
    }
    first += count;
  }

  if (found == records) {
    if (records >= MAX_SETTINGS_RECORDS) {
      close_record_file(handle);
      release_node_lock();
      fatal_error("QUILL.DAT is full: no room for another caller");
    }
    display_line(cyan_code() + "Welcome to the Quillpost Door!");
    door_core.expert_mode = false;
    record = UserSettings{};
    record.name.set(name);
    for (int c = 0; c < 10; ++c) set_pointer_value(record.last_read[c], users_pointer(c));
    encode_record(record, bytes);
    seek_record_file(handle, size);
    write_record_bytes(handle, bytes, sizeof bytes);
    newline();
  } else {
    door_core.expert_mode = record.expert_mode != 0;
    if (!door_core.reentry) {
      newline();
      display_line(cyan_code() + "Welcome Back to the Quillpost Door!");
      newline();
    }
    newline();
    if (record.transfers != 0) {
      display_line(cyan_code() + "You have made " + number_text(record.transfers) +
                   " transfers to or from this board.");
    }
  }
  record_index = int16_t(found);
  close_record_file(handle);
  release_node_lock();

  // Conferences 0 to 9 are brought up to PCBoard's pointers for this run; the file
  // gets them with the next recorded transfer.
  for (int c = 0; c < 10; ++c) {
    int32_t p = users_pointer(c);
    if (record.last_read[c].high == 0 && int32_t(record.last_read[c].low) < p) {
      set_pointer_value(record.last_read[c], p);
    }
  }
  for (int c = 0; c < SETTINGS_CONFERENCES; ++c) last_read_table[c] = record.last_read[c];
}

void load_saved_choices(SelectionList& list) {
  take_node_lock();
  UserSettings record = read_settings_record(record_index);
  release_node_lock();
  selection_clear(list);
  for (int c = 0; c < SETTINGS_CONFERENCES; ++c) {
    uint8_t method = record.choices[c].method;
    if (method == 0) continue;
    SelectionEntry entry;
    entry.update = method > UPDATE_POINTER ? 'Y' : 'N';
    char letter = method_letter(method & 0x7F);
    // A byte of exactly 128 or a code above 6 was not written by the door and
    // names no method: such a choice is left out.
    if (method == UPDATE_POINTER || letter == '\0') continue;
    entry.method_letter = letter;
    entry.conference = uint16_t(c);
    entry.count = record.choices[c].count;
    entry.base_name = message_base_file_name(conference_table.entries[c].path);
    selection_append(list, entry);
  }
}

void record_transfer() {
  take_node_lock();
  UserSettings record = read_settings_record(record_index);
  for (int c = 0; c < SETTINGS_CONFERENCES; ++c) record.last_read[c] = last_read_table[c];
  record.transfers = uint16_t(record.transfers + 1);
  write_settings_record(record_index, record);
  release_node_lock();
}

void apply_pointer_updates() {
  take_node_lock();
  UserSettings record = read_settings_record(record_index);
  int16_t queue = open_record_file("queue." + node_text());
  uint8_t bytes[sizeof(SelectionEntry)];
  while (read_some_bytes(queue, bytes, sizeof bytes) == sizeof bytes) {
    const SelectionEntry entry = decode_record<SelectionEntry>(bytes);
    if (entry.update != 'Y' || entry.conference >= SETTINGS_CONFERENCES) continue;
    int16_t base = open_record_file(conference_table.entries[entry.conference].path);
    uint8_t block[sizeof(BaseHeader)];
    read_record_bytes(base, block, sizeof block);
    close_record_file(base);
    // H, the base's high message number.
    const int32_t high = whole_number(decode_record<BaseHeader>(block).high_number);
    set_pointer_value(last_read_table[entry.conference], high);
    if (entry.conference < 40)
      door_state.users.last_read_messages[entry.conference] = real_to_mbf(high);
    record.last_read[entry.conference] = last_read_table[entry.conference];
  }
  close_record_file(queue);
  write_settings_record(record_index, record);
  release_node_lock();
}

std::string message_base_file_name(std::string_view path) {
  size_t slash = path.rfind('\\');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  constexpr size_t width = decltype(SelectionEntry::base_name)::capacity;
  return pad_right(upper_case(name), width).substr(0, width);
}
