// The kill requests of the reply packet (see kill_requests.h).
#include "upload/kill_requests.h"

#include <string>

#include "board/conference_table.h"
#include "board/door_files.h"
#include "board/message_base.h"
#include "board/message_base_format.h"
#include "board/node_config.h"
#include "board/run_state.h"
#include "common/helpers.h"
#include "common/mbf.h"
#include "runtime/caller_io.h"
#include "runtime/door_state.h"
#include "upload/post_replies.h"

namespace {

// MessageHeader fields the permission test reads.
constexpr size_t HEADER_TO = 23, HEADER_FROM = 58, NAME_WIDTH = 25;
constexpr size_t HEADER_ACTIVE_FLAG = 120;

std::string kill_file_name() {
  return door_core.work_directory + "\\" + node_config.codename + ".kil";
}

std::string caller_name() {
  return pad_right(upper_case(door_state.users.user_name.view()), NAME_WIDTH);
}

std::string block_text(const uint8_t* block, size_t offset, size_t width) {
  return std::string(reinterpret_cast<const char*>(block) + offset, width);
}

void kill_message(const KillRequest& request, int16_t level) {
  const uint16_t c = request.conference;
  const std::string path = conference_table.entries[c].path;
  lock_message_base(path);
  const BaseNumbers numbers = read_base_numbers(path);
  BlockFile base;
  block_open(base, path);
  int16_t index = open_record_file(message_index_file_name(path));
  const int64_t record = int64_t(request.message_number) - numbers.low_number;
  const int64_t records = int64_t(record_file_size(index) / MESSAGE_INDEX_RECORD_SIZE);
  int32_t v = 0;
  uint8_t bytes[MESSAGE_INDEX_RECORD_SIZE];
  if (record >= 0 && record < records) {
    seek_record_file(index, uint32_t(record) * MESSAGE_INDEX_RECORD_SIZE);
    read_record_bytes(index, bytes, MESSAGE_INDEX_RECORD_SIZE);
    MessageIndex entry;
    decode_message_index(bytes, entry);
    v = whole_number(entry.position);
  }
  // Block 0 is the base header and never a message; a block the index points at
  // that is no message header is left alone rather than written into.
  uint8_t header[MESSAGE_BLOCK_SIZE];
  if (v > 1 && v - 1 < base.size) {
    block_seek(base, v - 1);
    if (block_read(base, header) && is_message_header(header)) {
      const std::string me = caller_name();
      const bool permitted = level >= node_config.kill_any_level ||
                             block_text(header, HEADER_TO, NAME_WIDTH) == me ||
                             block_text(header, HEADER_FROM, NAME_WIDTH) == me;
      if (permitted) {
        header[HEADER_ACTIVE_FLAG] = MESSAGE_KILLED;
        block_seek(base, v - 1);
        block_write(base, header);
        encode_message_index(missing_message_index(), bytes);
        seek_record_file(index, uint32_t(record) * MESSAGE_INDEX_RECORD_SIZE);
        write_record_bytes(index, bytes, MESSAGE_INDEX_RECORD_SIZE);
        caller_log("Message Killed: " + kill_conference_name(c) + " # " +
                       number_text(request.message_number),
                   true);
      }
    }
  }
  close_record_file(index);
  block_close(base);
  unlock_message_base(path);
}

}  // namespace

KillRequest decode_kill_request(const uint8_t* bytes) {
  KillRequest request;
  request.message_number = int16_t(uint16_t(bytes[0] | (bytes[1] << 8)));
  request.conference = uint16_t(bytes[2] | (bytes[3] << 8));
  return request;
}

void encode_kill_request(const KillRequest& request, uint8_t* bytes) {
  const uint16_t number = uint16_t(request.message_number);
  bytes[0] = uint8_t(number & 0xFF);
  bytes[1] = uint8_t(number >> 8);
  bytes[2] = uint8_t(request.conference & 0xFF);
  bytes[3] = uint8_t(request.conference >> 8);
}

void process_kills() {
  const int16_t level = int16_t(door_state.users.security);
  if (level < node_config.kill_own_level) return;
  const std::string name = kill_file_name();
  if (!file_exists(name)) return;
  int16_t file = open_record_file(name);
  // A piece shorter than a record at the end is no request.
  const uint32_t count = static_cast<uint32_t>(record_file_size(file) / KILL_REQUEST_SIZE);
  uint8_t bytes[KILL_REQUEST_SIZE];
  for (uint32_t i = 0; i < count; ++i) {
    seek_record_file(file, i * KILL_REQUEST_SIZE);
    read_record_bytes(file, bytes, KILL_REQUEST_SIZE);
    const KillRequest request = decode_kill_request(bytes);
    if (int32_t(request.conference) > conference_table.conference_count ||
        request.conference >= MAX_CONFERENCES ||
        conference_table.entries[request.conference].path == "N/A")
      continue;
    kill_message(request, level);
  }
  close_record_file(file);
}
