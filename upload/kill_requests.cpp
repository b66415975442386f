// The kill requests of the reply packet (see kill_requests.h).
#include "upload/kill_requests.h"

#include <string>

#include "board/conference_table.h"
#include "board/door_files.h"
#include "board/message_base.h"
#include "board/node_config.h"
#include "board/run_state.h"
#include "common/helpers.h"
#include "common/mbf.h"
#include "records/message_base_records.h"
#include "runtime/caller_io.h"
#include "runtime/door_state.h"
#include "upload/post_replies.h"

namespace {

std::string kill_file_name() {
  return door_core.work_directory + "\\" + node_config.codename + ".kil";
}

// The conference number indexes the table unchecked here, so the caller must have ruled out
// numbers outside it. The message is found through its index record, and nothing is written unless
// every test passes.
void kill_message(const KillRequest& request, int16_t level) {
  const uint16_t c = request.conference;
  const std::string path = conference_table.entries[c].path;
  // Locking comes before any read because it may repair the base, clearing index records and
  // cutting blocks off its end.
  lock_message_base(path);
  const BaseNumbers numbers = read_base_numbers(path);
  BlockFile base;
  block_open(base, path);
  int16_t index = open_record_file(message_index_file_name(path));
  // Index records count from low_number: with low_number 101, message 105 is record 4. The signed
  // 64-bit difference makes a number below 101 negative, so the range test drops it instead of
  // wrapping.
  const int64_t record = int64_t(request.message_number) - numbers.low_number;
  const int64_t records = int64_t(record_file_size(index) / sizeof(MessageIndex));
  int32_t v = 0;
  uint8_t bytes[sizeof(MessageIndex)];
  if (record >= 0 && record < records) {
    seek_record_file(index, uint32_t(record) * sizeof(MessageIndex));
    read_record_bytes(index, bytes, sizeof bytes);
    v = whole_number(decode_record<MessageIndex>(bytes).position);
  }
  // Block 0 is the base header and never a message; a block the index points at
  // that is no message header is left alone rather than written into.
  uint8_t header[MESSAGE_BLOCK_SIZE];
  bool killed = false;
  // Positions count blocks from one, so v = 2 means block 1. A v left at 0 by a number out of
  // range fails here too.
  if (v > 1 && v - 1 < base.size) {
    block_seek(base, v - 1);
    if (block_read(base, header) && is_message_header(header)) {
      MessageHeader h = decode_record<MessageHeader>(header);
      const std::string me = caller_name_upper();
      const bool permitted = level >= node_config.kill_any_level || h.to == me || h.from == me;
      if (permitted) {
        h.active_flag = MESSAGE_KILLED;
        encode_record(h, header);
        // Reading the header moved the position on a block, so it must be set back or the next
        // block would be overwritten.
        block_seek(base, v - 1);
        block_write(base, header);
        encode_record(missing_message_index(), bytes);
        seek_record_file(index, uint32_t(record) * sizeof(MessageIndex));
        write_record_bytes(index, bytes, sizeof bytes);
        killed = true;
      }
    }
  }
  close_record_file(index);
  block_close(base);
  unlock_message_base(path);
  // Said once the base is free: the caller may sit at a More prompt.
  if (killed)
    caller_log(
        "Message Killed: " + kill_conference_name(c) + " # " + number_text(request.message_number),
        true);
}

}  // namespace

// Does nothing when the level is too low or no kill file came. The file stays in place;
// post_replies empties the work directory afterwards.
void process_kills() {
  const int16_t level = int16_t(door_state.users.security);
  if (level < node_config.kill_own_level) return;
  const std::string name = kill_file_name();
  if (!file_exists(name)) return;
  int16_t file = open_record_file(name);
  // A piece shorter than a record at the end is no request.
  const uint32_t count = static_cast<uint32_t>(record_file_size(file) / sizeof(KillRequest));
  uint8_t bytes[sizeof(KillRequest)];
  for (uint32_t i = 0; i < count; ++i) {
    seek_record_file(file, i * uint32_t(sizeof(KillRequest)));
    read_record_bytes(file, bytes, sizeof bytes);
    const KillRequest request = decode_record<KillRequest>(bytes);
    // The highest conference number is itself valid: with a count of 5, 5 passes and 6 is skipped.
    // Both bounds must be tested before the path is looked up.
    if (int32_t(request.conference) > conference_table.conference_count ||
        request.conference >= MAX_CONFERENCES ||
        conference_table.entries[request.conference].path == "N/A")
      continue;
    kill_message(request, level);
  }
  close_record_file(file);
}
