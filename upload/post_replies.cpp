// Posting replies and the message base lock (see post_replies.h).
#include "upload/post_replies.h"

#include <cstring>

#include "board/conference_table.h"
#include "board/door_files.h"
#include "board/message_base.h"
#include "board/message_base_format.h"
#include "board/node_config.h"
#include "board/packet_header.h"
#include "board/run_state.h"
#include "board/user_settings.h"
#include "common/helpers.h"
#include "common/mbf.h"
#include "common/run_error.h"
#include "pc/dos.h"
#include "pc/dos_lock.h"
#include "platform/run_tools.h"
#include "runtime/caller_io.h"
#include "runtime/door_state.h"
#include "runtime/time_exit.h"
#include "upload/kill_requests.h"

namespace {

// Bytes 16-21 of block 0: the lock field, and the region the advisory lock covers.
constexpr uint32_t LOCK_FIELD_OFFSET = 16;
constexpr uint32_t LOCK_FIELD_SIZE = 6;
// Only the fifth character of the lock field is tested.
constexpr size_t LOCK_TEST_OFFSET = 20;

// The PacketHeader fields posting reads and rewrites.
constexpr size_t REPLY_NUMBER = 1, REPLY_NUMBER_WIDTH = 7;
constexpr size_t REPLY_DATE = 8, REPLY_DATE_WIDTH = 8;
constexpr size_t REPLY_TIME = 16, REPLY_TIME_WIDTH = 5;
constexpr size_t REPLY_TO = 21, REPLY_FROM = 46, NAME_WIDTH = 25;
constexpr size_t REPLY_BLOCKS = 116, REPLY_BLOCKS_WIDTH = 6;
constexpr size_t REPLY_ACTIVE = 122;
constexpr size_t BASE_NUMBER = 1;  // MbfSingle
constexpr size_t BASE_ORIGIN_FLAG = 121;
// The base's block_count is one byte: a message has at most 255 blocks.
constexpr int32_t MAX_MESSAGE_BLOCKS = 255;

// The bases this node holds locked: the handle that holds the advisory lock stays
// open from lock_message_base to unlock_message_base.
struct HeldBaseLock {
  std::string path;
  int16_t handle = -1;
};
constexpr int MAX_HELD_LOCKS = 4;
HeldBaseLock held_locks[MAX_HELD_LOCKS];

HeldBaseLock* find_held_lock(std::string_view path) {
  for (HeldBaseLock& held : held_locks)
    if (held.handle >= 0 && held.path == path) return &held;
  return nullptr;
}

void read_block_zero(int16_t handle, uint8_t* block) {
  seek_record_file(handle, 0);
  read_record_bytes(handle, block, MESSAGE_BLOCK_SIZE);
}

void write_block_zero(int16_t handle, const uint8_t* block) {
  seek_record_file(handle, 0);
  write_record_bytes(handle, block, MESSAGE_BLOCK_SIZE);
}

void set_lock_field(int16_t handle, const char* value) {
  uint8_t block[MESSAGE_BLOCK_SIZE];
  read_block_zero(handle, block);
  std::memcpy(block + LOCK_FIELD_OFFSET, value, LOCK_FIELD_SIZE);
  write_block_zero(handle, block);
}

std::string field_text(const uint8_t* block, size_t offset, size_t width) {
  return std::string(reinterpret_cast<const char*>(block) + offset, width);
}

void set_field(uint8_t* block, size_t offset, size_t width, std::string_view text) {
  for (size_t i = 0; i < width; ++i)
    block[offset + i] = i < text.size() ? uint8_t(text[i]) : uint8_t(' ');
}

std::string caller_name() {
  return pad_right(upper_case(door_state.users.user_name.view()), NAME_WIDTH);
}

const std::string& normalised_sysop_alias() {
  node_config.sysop_alias = pad_right(upper_case(node_config.sysop_alias), NAME_WIDTH);
  return node_config.sysop_alias;
}

std::string reply_file_name(int c) {
  return door_core.work_directory + "\\" + node_config.codename + "." + std::to_string(c);
}

// Posts the replies of one reply file into conference c's base.
void post_reply_file(uint16_t c, const std::string& reply_name) {
  const std::string path = conference_table.entries[c].path;
  const std::string me = caller_name();
  const std::string sysop = pad_right("SYSOP", NAME_WIDTH);
  const std::string name = posting_conference_name(c);
  int32_t posted = 0;

  lock_message_base(path);
  BaseNumbers numbers = read_base_numbers(path);
  int32_t high = numbers.high_number;
  const int64_t first_record = int64_t(high) + 1 - numbers.low_number;
  if (first_record < 0 || first_record > int64_t(UINT32_MAX / MESSAGE_INDEX_RECORD_SIZE))
    fatal_error("Message base numbers out of order in " + path);
  int16_t index = open_record_file(path + ".ndx");
  seek_record_file(index, uint32_t(first_record) * MESSAGE_INDEX_RECORD_SIZE);

  BlockFile base;
  BlockFile reply;
  block_open(base, path);
  block_seek(base, base.size);
  block_open(reply, reply_name);
  block_seek(reply, 1);

  uint8_t h[MESSAGE_BLOCK_SIZE];
  uint8_t text[MESSAGE_BLOCK_SIZE];
  while (block_read(reply, h)) {
    int32_t blocks =
        packet_number_value(reinterpret_cast<const char*>(h) + REPLY_BLOCKS, REPLY_BLOCKS_WIDTH);
    if (blocks < 1) blocks = 1;
    const std::string from =
        pad_right(upper_case(field_text(h, REPLY_FROM, NAME_WIDTH)), NAME_WIDTH);
    if ((from != me && !door_core.is_sysop) || h[REPLY_ACTIVE] != PACKET_ACTIVE) {
      block_seek(reply, reply.position + (blocks - 1));
      continue;
    }
    if (door_core.is_sysop) set_field(h, REPLY_FROM, NAME_WIDTH, sysop);
    if (field_text(h, REPLY_TO, NAME_WIDTH) == normalised_sysop_alias())
      set_field(h, REPLY_TO, NAME_WIDTH, sysop);

    // The text blocks the reply file really holds, and no more than one header
    // byte can count: the posted header always tells the blocks that follow it.
    int32_t copied = blocks - 1;
    if (copied > reply.size - reply.position) copied = reply.size - reply.position;
    if (copied > MAX_MESSAGE_BLOCKS - 1) copied = MAX_MESSAGE_BLOCKS - 1;
    set_field(h, REPLY_BLOCKS, REPLY_BLOCKS_WIDTH, number_text(copied + 1));

    posted += 1;
    high += 1;
    set_field(h, REPLY_NUMBER, REPLY_NUMBER_WIDTH, number_text(high));
    caller_log("Message Left: " + name + " # " + number_text(high), true);
    set_field(h, REPLY_DATE, REPLY_DATE_WIDTH, date_text());
    set_field(h, REPLY_TIME, REPLY_TIME_WIDTH, time_text());
    to_base_header(h);
    // The number field holds seven digits; a longer number is written whole.
    write_mbf_single(real_to_mbf(high), h + BASE_NUMBER);
    h[BASE_ORIGIN_FLAG] = 'E';

    const int32_t header_block = base.position;
    block_write(base, h);
    uint8_t record[MESSAGE_INDEX_RECORD_SIZE];
    encode_message_index(make_message_index(header_block), record);
    write_record_bytes(index, record, MESSAGE_INDEX_RECORD_SIZE);
    for (int32_t i = 0; i < copied && block_read(reply, text); ++i) block_write(base, text);
    // Blocks beyond what one message can hold are left behind.
    block_seek(reply, reply.position + (blocks - 1 - copied));
  }
  block_close(reply);
  close_record_file(index);
  block_close(base);
  add_to_base_counts(path, high, posted);
  unlock_message_base(path);
}

}  // namespace

std::string posting_conference_name(uint16_t c) {
  if (c == 0) return "Main Board";
  return trim_right(conference_short_name(c)) + " Conference";
}

std::string kill_conference_name(uint16_t c) {
  const std::string short_name = trim_right(conference_short_name(c));
  if (short_name == "MAIN") return "Main Board";
  return short_name + " Conference";
}

void lock_message_base(std::string_view base_path) {
  HeldBaseLock* held = find_held_lock(base_path);
  if (held == nullptr) {
    for (HeldBaseLock& slot : held_locks) {
      if (slot.handle < 0) {
        held = &slot;
        break;
      }
    }
    if (held == nullptr) run_error(DOS_TOO_MANY_FILES);
    held->path = std::string(base_path);
    held->handle = open_record_file(base_path);
  }
  uint8_t block[MESSAGE_BLOCK_SIZE];
  for (int tries = 0;; ++tries) {
    const uint16_t answer = dos_lock_region(held->handle, LOCK_FIELD_OFFSET, LOCK_FIELD_SIZE);
    if (answer == DOS_OK) {
      read_block_zero(held->handle, block);
      // A field still marked after every wait is taken over: its writer is gone.
      if (block[LOCK_TEST_OFFSET] == ' ' || tries >= BASE_LOCK_TRIES) {
        std::memcpy(block + LOCK_FIELD_OFFSET, BASE_LOCKED, LOCK_FIELD_SIZE);
        write_block_zero(held->handle, block);
        return;
      }
      dos_unlock_region(held->handle, LOCK_FIELD_OFFSET, LOCK_FIELD_SIZE);
    } else if (answer != DOS_LOCK_VIOLATION) {
      run_error(answer);
    } else if (tries >= BASE_LOCK_TRIES) {
      // Another node is still writing the base: taking it over would give the
      // same message numbers twice.
      const std::string path(base_path);
      close_record_file(held->handle);
      held->handle = -1;
      fatal_error("Message base in use by another node: " + path);
    }
    delay(BASE_LOCK_WAIT_MS);
  }
}

void unlock_message_base(std::string_view base_path) {
  HeldBaseLock* held = find_held_lock(base_path);
  if (held == nullptr) {
    int16_t handle = open_record_file(base_path);
    set_lock_field(handle, BASE_UNLOCKED);
    close_record_file(handle);
    return;
  }
  set_lock_field(held->handle, BASE_UNLOCKED);
  dos_unlock_region(held->handle, LOCK_FIELD_OFFSET, LOCK_FIELD_SIZE);
  close_record_file(held->handle);
  held->handle = -1;
  held->path.clear();
}

void add_to_base_counts(std::string_view base_path, int32_t high, int32_t added) {
  int16_t handle = open_record_file(base_path);
  uint8_t block[MESSAGE_BLOCK_SIZE];
  read_block_zero(handle, block);
  BaseHeader header;
  decode_base_header(block, header);
  header.high_number = real_to_mbf(high);
  header.active_count = real_to_mbf(mbf_to_real(header.active_count) + added);
  encode_base_header(header, block);
  write_block_zero(handle, block);
  close_record_file(handle);
}

void post_replies() {
  record_transfer();
  for (int c = 0; c <= conference_table.conference_count && c < MAX_CONFERENCES; ++c) {
    const std::string reply_name = reply_file_name(c);
    if (!file_exists(reply_name)) continue;
    // Replies go only where the caller may go; the refusal tells why.
    if (!check_conference_access(uint16_t(c))) continue;
    post_reply_file(uint16_t(c), reply_name);
  }
  process_kills();
  empty_work_directory();
  newline();
}
