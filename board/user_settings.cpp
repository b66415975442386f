// quill.dat, the node lock, the caller's last-read table and the selection list.
#include "board/user_settings.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "board/conference_table.h"
#include "board/door_files.h"
#include "board/run_state.h"
#include "common/helpers.h"
#include "common/mbf.h"
#include "common/run_error.h"
#include "pc/dos.h"
#include "platform/run_tools.h"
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

void put16(uint8_t* out, uint16_t v) {
  out[0] = uint8_t(v);
  out[1] = uint8_t(v >> 8);
}
uint16_t get16(const uint8_t* in) { return uint16_t(in[0] | (in[1] << 8)); }
void put32(uint8_t* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = uint8_t(v >> (8 * i));
}
uint32_t get32(const uint8_t* in) {
  return uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24;
}

// Field offsets of a UserSettings record.
constexpr size_t OFFSET_NAME = 1;
constexpr size_t OFFSET_TRANSFERS = 26;
constexpr size_t OFFSET_RESERVED = 28;
constexpr size_t OFFSET_LAST_READ = 36;
constexpr size_t OFFSET_CHOICES = 639;
constexpr size_t OFFSET_EXPERT = 1242;
static_assert(OFFSET_LAST_READ + SETTINGS_CONFERENCES * LAST_READ_POINTER_SIZE == OFFSET_CHOICES);
static_assert(OFFSET_CHOICES + SETTINGS_CONFERENCES * CONFERENCE_CHOICE_SIZE == OFFSET_EXPERT);

// The caller's name as quill.dat holds it: user_name upper-cased, blank-padded.
std::string caller_settings_name() {
  std::string name = door_state.users.user_name.text();
  return upper_case(name);
}

// The integer part of an MbfSingle message number as a signed 32-bit value (the
// ends of that range for values beyond it).
int32_t whole_message_number(const MbfSingle& number) {
  double value = std::trunc(mbf_to_real(number));
  if (value > 2147483647.0) return INT32_MAX;
  if (value < -2147483648.0) return INT32_MIN;
  return int32_t(value);
}

// The integer part of a conference's last-read entry in the caller's USERS record.
int32_t users_pointer(int conference) {
  return whole_message_number(door_state.users.last_read_messages[conference]);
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

void encode_user_settings(const UserSettings& r, uint8_t (&bytes)[USER_SETTINGS_SIZE]) {
  bytes[0] = r.name_length;
  std::memcpy(bytes + OFFSET_NAME, r.name, CALLER_NAME_LENGTH);
  put16(bytes + OFFSET_TRANSFERS, r.transfers);
  std::memcpy(bytes + OFFSET_RESERVED, r.reserved, sizeof r.reserved);
  for (int i = 0; i < SETTINGS_CONFERENCES; ++i) {
    uint8_t* p = bytes + OFFSET_LAST_READ + size_t(i) * LAST_READ_POINTER_SIZE;
    put16(p, r.last_read[i].low);
    p[2] = r.last_read[i].high;
    uint8_t* q = bytes + OFFSET_CHOICES + size_t(i) * CONFERENCE_CHOICE_SIZE;
    q[0] = r.choices[i].method;
    put16(q + 1, r.choices[i].count);
  }
  bytes[OFFSET_EXPERT] = r.expert_mode;
}

UserSettings decode_user_settings(const uint8_t (&bytes)[USER_SETTINGS_SIZE]) {
  UserSettings r;
  r.name_length = bytes[0];
  std::memcpy(r.name, bytes + OFFSET_NAME, CALLER_NAME_LENGTH);
  r.transfers = get16(bytes + OFFSET_TRANSFERS);
  std::memcpy(r.reserved, bytes + OFFSET_RESERVED, sizeof r.reserved);
  for (int i = 0; i < SETTINGS_CONFERENCES; ++i) {
    const uint8_t* p = bytes + OFFSET_LAST_READ + size_t(i) * LAST_READ_POINTER_SIZE;
    r.last_read[i].low = get16(p);
    r.last_read[i].high = p[2];
    const uint8_t* q = bytes + OFFSET_CHOICES + size_t(i) * CONFERENCE_CHOICE_SIZE;
    r.choices[i].method = q[0];
    r.choices[i].count = get16(q + 1);
  }
  r.expert_mode = bytes[OFFSET_EXPERT];
  return r;
}

void encode_selection_entry(const SelectionEntry& e, uint8_t (&bytes)[SELECTION_ENTRY_SIZE]) {
  std::memset(bytes, 0, SELECTION_ENTRY_SIZE);
  bytes[0] = uint8_t(e.update);
  bytes[1] = uint8_t(e.method_letter);
  put16(bytes + 2, e.conference);
  put32(bytes + 4, e.count);
  size_t n = e.base_name.size() < 8 ? e.base_name.size() : 8;
  bytes[8] = uint8_t(n);
  std::memcpy(bytes + 9, e.base_name.data(), n);
}

SelectionEntry decode_selection_entry(const uint8_t (&bytes)[SELECTION_ENTRY_SIZE]) {
  SelectionEntry e;
  e.update = char(bytes[0]);
  e.method_letter = char(bytes[1]);
  e.conference = get16(bytes + 2);
  e.count = get32(bytes + 4);
  size_t n = bytes[8] <= 8 ? bytes[8] : 8;
  e.base_name.assign(reinterpret_cast<const char*>(bytes + 9), n);
  return e;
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
  uint8_t bytes[USER_SETTINGS_SIZE];
  read_record_bytes(handle, bytes, USER_SETTINGS_SIZE);
  close_record_file(handle);
  return decode_user_settings(bytes);
}

void write_settings_record(int16_t index, const UserSettings& record) {
  int16_t handle = open_settings_file();
  seek_record_file(handle, uint32_t(uint16_t(index)) * USER_SETTINGS_SIZE);
  uint8_t bytes[USER_SETTINGS_SIZE];
  encode_user_settings(record, bytes);
  write_record_bytes(handle, bytes, USER_SETTINGS_SIZE);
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
  uint8_t bytes[USER_SETTINGS_SIZE];
  // The file is searched in reads of many records at once.
  std::vector<uint8_t> chunk(SEARCH_CHUNK_RECORDS * USER_SETTINGS_SIZE);
  for (uint32_t first = 0; first < records && found == records;) {
    uint32_t count = records - first;
    if (count > SEARCH_CHUNK_RECORDS) count = SEARCH_CHUNK_RECORDS;
    read_record_bytes(handle, chunk.data(), uint16_t(count * USER_SETTINGS_SIZE));
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* at = chunk.data() + i * USER_SETTINGS_SIZE;
      if (at[0] == CALLER_NAME_LENGTH &&
          std::memcmp(at + OFFSET_NAME, name.data(), CALLER_NAME_LENGTH) == 0) {
        std::memcpy(bytes, at, USER_SETTINGS_SIZE);
        record = decode_user_settings(bytes);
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
    std::memcpy(record.name, name.data(), CALLER_NAME_LENGTH);
    for (int c = 0; c < 10; ++c) set_pointer_value(record.last_read[c], users_pointer(c));
    encode_user_settings(record, bytes);
    seek_record_file(handle, size);
    write_record_bytes(handle, bytes, USER_SETTINGS_SIZE);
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
  uint8_t bytes[SELECTION_ENTRY_SIZE];
  while (read_some_bytes(queue, bytes, SELECTION_ENTRY_SIZE) == SELECTION_ENTRY_SIZE) {
    SelectionEntry entry = decode_selection_entry(bytes);
    if (entry.update != 'Y' || entry.conference >= SETTINGS_CONFERENCES) continue;
    int16_t base = open_record_file(conference_table.entries[entry.conference].path);
    uint8_t block[128];
    read_record_bytes(base, block, sizeof block);
    close_record_file(base);
    // H, the base's high message number: an MbfSingle in bytes 0 to 3 of block 0.
    int32_t high = whole_message_number(read_mbf_single(block));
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
  std::string result = pad_right(upper_case(name), 8);
  return result.substr(0, 8);
}
