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

// The packet_format byte of the caller's record, as check_caller_record read it.
uint8_t stored_packet_format = PACKET_FORMAT_DOOR;

constexpr const char* SETTINGS_FILE = "quill.dat";
constexpr const char* SETTINGS_INDEX_FILE = "quill.idx";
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

void read_settings_bytes(int16_t handle, uint32_t index, uint8_t* bytes) {
  seek_record_file(handle, index * USER_SETTINGS_SIZE);
  read_record_bytes(handle, bytes, USER_SETTINGS_SIZE);
}

// QUILL.IDX, the name keys of quill.dat's records in their order. It is only an aid
// to the search: one that is missing, unreadable or cannot be written costs a
// longer search, never a wrong record, since every record it points at is compared.
// Records are only ever appended and never renamed, so keys once written stay
// true; an index longer than quill.dat, or whose last key is not that of its
// record, belongs to another file and is written anew.
constexpr uint16_t KEY_CHUNK = 65535 / SETTINGS_NAME_KEY_SIZE * SETTINGS_NAME_KEY_SIZE;

struct IndexSearch {
  uint32_t keys = 0;     // whole keys on file that were usable
  bool rewrite = false;  // the file's keys are not those of quill.dat
};

// Reads the records whose key is the caller's (or unknown) until the caller's is
// found; found and record are set when it is.
IndexSearch search_name_index(int16_t settings, uint32_t records, std::string_view name,
                              uint32_t& found, UserSettings& record) {
  IndexSearch search;
  int16_t handle = -1;
  if (dos_open(SETTINGS_INDEX_FILE, SHARED_READ, handle) != DOS_OK) return search;
  uint32_t size = 0, at = 0;
  const bool measured = dos_seek(handle, 2, 0, size) == DOS_OK;
  const uint32_t count = measured ? uint32_t(size / SETTINGS_NAME_KEY_SIZE) : 0;
  uint8_t bytes[sizeof(UserSettings)];
  static uint8_t keys[KEY_CHUNK];
  uint16_t done = 0;
  bool usable = count > 0 && count <= records &&
                dos_seek(handle, 0, int32_t((count - 1) * SETTINGS_NAME_KEY_SIZE), at) == DOS_OK &&
                dos_read(handle, keys, SETTINGS_NAME_KEY_SIZE, done) == DOS_OK &&
                done == SETTINGS_NAME_KEY_SIZE;
  if (usable) {
    const uint32_t last = decode_record<SettingsNameKey>(keys).key;
    read_settings_bytes(settings, count - 1, bytes);
    usable = last == 0 || last == settings_record_key(bytes);
  }
  search.rewrite = measured && count > 0 && !usable;
  usable = usable && dos_seek(handle, 0, 0, at) == DOS_OK;
  const uint32_t key = settings_name_key(name);
  uint32_t k = 0;
  while (usable && k < count && found == records) {
    const uint16_t want =
        uint16_t(std::min<uint32_t>(KEY_CHUNK, (count - k) * SETTINGS_NAME_KEY_SIZE));
    usable = dos_read(handle, keys, want, done) == DOS_OK && done == want;
    for (uint16_t i = 0; usable && i < want && found == records; i += SETTINGS_NAME_KEY_SIZE, ++k) {
      const uint32_t stored = decode_record<SettingsNameKey>(keys + i).key;
      if (stored != key && stored != 0) continue;
      read_settings_bytes(settings, k, bytes);
      if (settings_record_is_for(bytes, name)) {
        record = decode_record<UserSettings>(bytes);
        found = k;
      }
    }
  }
  dos_close(handle);
  if (usable) search.keys = count;
  return search;
}

// Writes the keys of the records from first on (the whole index anew when
// rewrite); a failure leaves the index as it was or shorter, both true.
void write_name_keys(const std::vector<uint32_t>& keys, uint32_t first, bool rewrite) {
  if (keys.empty() && !rewrite) return;
  int16_t handle = -1;
  uint16_t answer = rewrite ? uint16_t(DOS_FILE_NOT_FOUND)
                            : dos_open(SETTINGS_INDEX_FILE, SHARED_READ_WRITE, handle);
  if (answer == DOS_FILE_NOT_FOUND) answer = dos_create(SETTINGS_INDEX_FILE, 0, handle);
  if (answer != DOS_OK) return;
  uint32_t position = 0;
  bool written = dos_seek(handle, 0, int32_t(first * SETTINGS_NAME_KEY_SIZE), position) == DOS_OK;
  std::vector<uint8_t> bytes(keys.size() * SETTINGS_NAME_KEY_SIZE);
  for (size_t k = 0; k < keys.size(); ++k) {
    SettingsNameKey entry;
    entry.key = keys[k];
    encode_record(entry, &bytes[k * SETTINGS_NAME_KEY_SIZE]);
  }
  for (size_t at = 0; written && at < bytes.size();) {
    const uint16_t want = uint16_t(std::min<size_t>(KEY_CHUNK, bytes.size() - at));
    uint16_t done = 0;
    written = dos_write(handle, bytes.data() + at, want, done) == DOS_OK && done == want;
    at += want;
  }
  dos_close(handle);
}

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
  int16_t handle = open_or_create_record_file(SETTINGS_FILE);
  const uint32_t size = record_file_size(handle);
  if (size % USER_SETTINGS_SIZE != 0) {
    // A partial record at the end: appending would shift every later record.
    close_record_file(handle);
    release_node_lock();
    fatal_error("QUILL.DAT is damaged: size not a multiple of 1243");
  }
  const uint32_t records = size / USER_SETTINGS_SIZE;

  UserSettings record;
  uint32_t found = records;
  uint8_t bytes[sizeof(UserSettings)];
  // The name index points at the records worth reading; the records after its last
  // key are searched in reads of many records at once, and their keys are added.
  const IndexSearch indexed = search_name_index(handle, records, name, found, record);
  const uint32_t searched = indexed.keys;
  std::vector<uint32_t> new_keys;
  if (found == records && searched < records) {
    seek_record_file(handle, searched * USER_SETTINGS_SIZE);
    std::vector<uint8_t> chunk(std::min(records - searched, SEARCH_CHUNK_RECORDS) *
                               sizeof(UserSettings));
    for (uint32_t first = searched; first < records && found == records;) {
      const uint32_t count = std::min(records - first, SEARCH_CHUNK_RECORDS);
      read_record_bytes(handle, chunk.data(), uint16_t(count * sizeof(UserSettings)));
      for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* at = chunk.data() + i * sizeof(UserSettings);
        new_keys.push_back(settings_record_key(at));
        if (settings_record_is_for(at, name)) {
          record = decode_record<UserSettings>(at);
          found = first + i;
          break;
        }
      }
      first += count;
    }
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
    new_keys.push_back(settings_name_key(name));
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
  stored_packet_format = record.packet_format;
  close_record_file(handle);
  write_name_keys(new_keys, searched, indexed.rewrite);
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

uint8_t caller_packet_format() {
  return stored_packet_format == PACKET_FORMAT_QWK ? PACKET_FORMAT_QWK : PACKET_FORMAT_DOOR;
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
