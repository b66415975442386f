// quill.dat, the node lock, the caller's last-read table and the selection list.
#include "board/user_settings.h"

#include <algorithm>
#include <vector>

#include "board/conference_table.h"
#include "board/door_files.h"
#include "board/message_base.h"
#include "board/run_state.h"
#include "common/helpers.h"
#include "common/mbf.h"
#include "common/run_error.h"
#include "pc/dos.h"
#include "pc/host_files.h"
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

// QUILL.IDX, the name keys of quill.dat's records in their order (key 0: not
// known). It is a hint, never the truth: a record it points at is taken only when
// its name is the caller's, and a caller it does not lead to is looked for in
// quill.dat itself, whose keys then mend the index. So an index that is missing,
// damaged or stale (keys swapped, quill.dat restored from an older backup) costs a
// longer search, never a wrong record nor a second record for a caller.
constexpr uint16_t KEY_CHUNK = 65535 / SETTINGS_NAME_KEY_SIZE * SETTINGS_NAME_KEY_SIZE;

// The whole keys of the index; empty when it is missing or cannot be read.
std::vector<uint32_t> read_name_index() {
  std::vector<uint32_t> keys;
  int16_t handle = -1;
  if (dos_open(SETTINGS_INDEX_FILE, SHARED_READ, handle) != DOS_OK) return keys;
  static uint8_t bytes[KEY_CHUNK];
  for (;;) {
    uint16_t done = 0;
    if (dos_read(handle, bytes, KEY_CHUNK, done) != DOS_OK) {
      keys.clear();
      break;
    }
    for (uint16_t i = 0; i + SETTINGS_NAME_KEY_SIZE <= done; i += SETTINGS_NAME_KEY_SIZE)
      keys.push_back(decode_record<SettingsNameKey>(bytes + i).key);
    if (done < KEY_CHUNK || keys.size() > MAX_SETTINGS_RECORDS) break;
  }
  dos_close(handle);
  return keys;
}

// False for an index that plainly belongs to another quill.dat (one restored from
// a backup): longer than the file, or its last key not that of its record.
bool index_fits(int16_t settings, uint32_t records, const std::vector<uint32_t>& keys) {
  if (keys.size() > records) return false;
  if (keys.empty() || keys.back() == 0) return true;
  uint8_t bytes[sizeof(UserSettings)];
  read_settings_bytes(settings, uint32_t(keys.size() - 1), bytes);
  return keys.back() == settings_record_key(bytes);
}

// The first record the index points at (by the caller's key or an unknown one)
// whose name is the caller's; records when there is none.
uint32_t search_by_index(int16_t settings, uint32_t records, const std::vector<uint32_t>& keys,
                         std::string_view name, UserSettings& record) {
  const uint32_t key = settings_name_key(name);
  uint8_t bytes[sizeof(UserSettings)];
  for (uint32_t k = 0; k < keys.size() && k < records; ++k) {
    if (keys[k] != key && keys[k] != 0) continue;
    read_settings_bytes(settings, k, bytes);
    if (settings_record_is_for(bytes, name)) {
      record = decode_record<UserSettings>(bytes);
      return k;
    }
  }
  return records;
}

// Reads quill.dat from the start, many records at a time: the first record of the
// caller (records when there is none), and the key of every record in file_keys.
uint32_t search_whole_file(int16_t settings, uint32_t records, std::string_view name,
                           UserSettings& record, std::vector<uint32_t>& file_keys) {
  uint32_t found = records;
  file_keys.clear();
  seek_record_file(settings, 0);
  std::vector<uint8_t> chunk(std::min(records, SEARCH_CHUNK_RECORDS) * sizeof(UserSettings));
  for (uint32_t first = 0; first < records;) {
    const uint32_t count = std::min(records - first, SEARCH_CHUNK_RECORDS);
    read_record_bytes(settings, chunk.data(), uint16_t(count * sizeof(UserSettings)));
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* at = chunk.data() + i * sizeof(UserSettings);
      file_keys.push_back(settings_record_key(at));
      if (found == records && settings_record_is_for(at, name)) {
        record = decode_record<UserSettings>(at);
        found = first + i;
      }
    }
    first += count;
  }
  return found;
}

// Writes the keys from position first on (the whole index anew when rewrite); a
// failure leaves the index as it was or shorter, and the next search mends it.
void write_name_keys(const std::vector<uint32_t>& keys, uint32_t first, bool rewrite) {
  if (keys.empty() && !rewrite) return;
  int16_t handle = -1;
  uint16_t answer = rewrite ? uint16_t(DOS_FILE_NOT_FOUND)
                            : dos_open(SETTINGS_INDEX_FILE, SHARED_READ_WRITE, handle);
  if (answer == DOS_FILE_NOT_FOUND) answer = dos_create(SETTINGS_INDEX_FILE, 0, handle);
  if (answer != DOS_OK) return;
  uint32_t position = 0;
  bool written = dos_seek(handle, DOS_SEEK_FROM_START, int32_t(first * SETTINGS_NAME_KEY_SIZE),
                          position) == DOS_OK;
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

// The door's directory as the sysop knows it, for the words of a failure.
std::string door_directory() {
  std::string where = full_directory_name("");
  if (where.size() > 3 && where.back() == '\\') where.pop_back();
  return where;
}

// quill.dat cut back to its whole records after a crash tore the last one; the
// caller log says what was cut. A file that cannot be cut ends the door as before.
uint32_t cut_torn_record(int16_t handle, uint32_t size) {
  const uint32_t whole = size - size % uint32_t(USER_SETTINGS_SIZE);
  seek_record_file(handle, whole);
  uint16_t done = 0;
  if (dos_write(handle, nullptr, 0, done) != DOS_OK) {
    close_record_file(handle);
    release_node_lock();
    fatal_error("QUILL.DAT is damaged: size not a multiple of 1243");
  }
  caller_log("QUILL.DAT ended in a torn record: " + number_text(size - whole) + " bytes cut off",
             false);
  return whole;
}

// Writes a new record at the end of quill.dat (size, a record boundary) whole, or
// cuts the file back to size and answers why not. A termination request waits
// until the file is whole again.
uint16_t append_settings_record(int16_t handle, uint32_t size, const uint8_t* bytes) {
  dos_begin_critical_section();
  seek_record_file(handle, size);
  uint16_t done = 0;
  uint16_t answer = dos_write(handle, bytes, USER_SETTINGS_SIZE, done);
  if (answer == DOS_OK && done != USER_SETTINGS_SIZE) answer = DOS_DISK_FULL;
  if (answer != DOS_OK) {
    uint32_t position = 0;
    uint16_t cut = 0;
    dos_seek(handle, DOS_SEEK_FROM_START, int32_t(size), position);
    dos_write(handle, nullptr, 0, cut);
  }
  dos_end_critical_section();
  return answer;
}

// The node lock's run-time error handler: a failure while quill.dat is being worked
// on lets the lock go before the door ends, so that no other node waits for it.
RunErrorHandler handler_before_lock = nullptr;
bool lock_held = false;

void node_lock_failure(uint16_t code, uint32_t address) {
  const RunErrorHandler next = handler_before_lock;
  lock_held = false;
  set_run_error_handler(next);
  dos_delete(LOCK_FILE);
  if (next) next(code, address);
}

// queuehi.<n>, the high numbers the packet's extraction read (see user_settings.h).
std::string extracted_highs_name() { return "queuehi." + node_text(); }

std::vector<ExtractedHigh> read_extracted_highs() {
  std::vector<ExtractedHigh> highs;
  if (!file_exists(extracted_highs_name())) return highs;
  const int16_t handle = open_record_file(extracted_highs_name());
  uint8_t bytes[EXTRACTED_HIGH_SIZE];
  while (read_some_bytes(handle, bytes, sizeof bytes) == sizeof bytes)
    highs.push_back(decode_record<ExtractedHigh>(bytes));
  close_record_file(handle);
  return highs;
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
  if (!lock_held) {
    lock_held = true;
    handler_before_lock = run_error_handler();
    set_run_error_handler(node_lock_failure);
  }
}

void release_node_lock() {
  if (lock_held) {
    lock_held = false;
    set_run_error_handler(handler_before_lock);
  }
  delete_if_exists(LOCK_FILE);
}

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
  uint32_t size = record_file_size(handle);
  // A partial record at the end (a crash while a caller was added): appending
  // would shift every later record, so the file goes back to its whole records.
  if (size % USER_SETTINGS_SIZE != 0) size = cut_torn_record(handle, size);
  const uint32_t records = size / uint32_t(USER_SETTINGS_SIZE);

  UserSettings record;
  uint8_t bytes[sizeof(UserSettings)];
  // The index points at the records worth reading; a caller it does not lead to is
  // searched for in the whole file, and an index that differs from the file's keys
  // is written anew.
  const std::vector<uint32_t> index_keys = read_name_index();
  uint32_t found = index_fits(handle, records, index_keys)
                       ? search_by_index(handle, records, index_keys, name, record)
                       : records;
  std::vector<uint32_t> file_keys;
  const bool searched_file = found == records;
  if (searched_file) found = search_whole_file(handle, records, name, record, file_keys);
  const bool index_true = !searched_file || index_keys == file_keys;

  if (found == records) {
    if (records >= MAX_SETTINGS_RECORDS) {
      close_record_file(handle);
      release_node_lock();
      fatal_error("QUILL.DAT is full: no room for another caller");
    }
    record = UserSettings{};
    record.name.set(name);
    for (int c = 0; c < 10; ++c) set_pointer_value(record.last_read[c], users_pointer(c));
    encode_record(record, bytes);
    const uint16_t answer = append_settings_record(handle, size, bytes);
    if (answer != DOS_OK) {
      close_record_file(handle);
      release_node_lock();
      fatal_error(failure_text(answer, door_directory()));
    }
    file_keys.push_back(settings_name_key(name));
    display_line(cyan_code() + "Welcome to the Quillpost Door!");
    door_core.expert_mode = false;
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
  if (!index_true) {
    write_name_keys(file_keys, 0, true);
  } else if (found == records) {
    write_name_keys({file_keys.back()}, records, false);
  }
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

void store_packet_format(uint8_t format) {
  take_node_lock();
  UserSettings record = read_settings_record(record_index);
  record.packet_format = format;
  write_settings_record(record_index, record);
  release_node_lock();
  stored_packet_format = format;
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

void start_extracted_highs() { close_record_file(create_record_file(extracted_highs_name())); }

int32_t record_extraction_high(uint16_t conference, std::string_view path) {
  const int32_t high = read_base_numbers(path).high_number;
  ExtractedHigh entry;
  entry.conference = conference;
  entry.high_number = high;
  uint8_t bytes[EXTRACTED_HIGH_SIZE];
  encode_record(entry, bytes);
  const int16_t handle = open_or_create_record_file(extracted_highs_name());
  seek_record_file(handle, record_file_size(handle));
  write_record_bytes(handle, bytes, sizeof bytes);
  close_record_file(handle);
  return high;
}

void delete_extracted_highs() { delete_if_exists(extracted_highs_name()); }

void apply_pointer_updates() {
  // Each queue entry takes the first high of its conference not taken yet, so a
  // conference selected twice gets the high of each extraction in turn.
  std::vector<ExtractedHigh> highs = read_extracted_highs();
  std::vector<bool> taken(highs.size(), false);
  take_node_lock();
  UserSettings record = read_settings_record(record_index);
  int16_t queue = open_record_file("queue." + node_text());
  uint8_t bytes[sizeof(SelectionEntry)];
  while (read_some_bytes(queue, bytes, sizeof bytes) == sizeof bytes) {
    const SelectionEntry entry = decode_record<SelectionEntry>(bytes);
    if (entry.update != 'Y' || entry.conference >= SETTINGS_CONFERENCES) continue;
    // H, the high message number the extraction read; for a queue written
    // without its highs, the base's high message number now.
    int32_t high = 0;
    size_t k = 0;
    while (k < highs.size() && (taken[k] || highs[k].conference != entry.conference)) ++k;
    if (k < highs.size()) {
      taken[k] = true;
      high = highs[k].high_number;
    } else {
      int16_t base = open_record_file(conference_table.entries[entry.conference].path);
      uint8_t block[sizeof(BaseHeader)];
      read_record_bytes(base, block, sizeof block);
      close_record_file(base);
      high = whole_number(decode_record<BaseHeader>(block).high_number);
    }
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
