// The message base records made from their values.
#include "records/message_base_records.h"

#include <cstring>

// Builds ready-to-write records from plain values, and the names of the files kept beside a base.
// Each record starts zeroed, so bytes not set here, such as the kept_ and reserved ones, go out as
// 0.
BaseHeader make_base_header(int32_t high_number, int32_t low_number, int32_t active_count) {
  BaseHeader header{};
  header.high_number = real_to_mbf(high_number);
  header.low_number = real_to_mbf(low_number);
  header.active_count = real_to_mbf(active_count);
  header.lock_field.set(BASE_UNLOCKED);
  return header;
}

MessageIndex make_message_index(int32_t header_block) {
  MessageIndex record{};
  // Block 5 is stored as 6; a single holds whole numbers exactly only up to 16777216.
  record.position = real_to_mbf(header_block + 1);
  return record;
}

MessageIndex missing_message_index() {
  MessageIndex record{};
  record.position = real_to_mbf(-1);
  return record;
}

std::string message_index_file_name(std::string_view base_path) {
  return std::string(base_path) + ".NDX";
}

std::string base_owner_file_name(std::string_view base_path) {
  return std::string(base_path) + ".QLK";
}

BaseOwnerRecord make_base_owner_record(uint16_t node, uint32_t process, std::string_view date,
                                       std::string_view time) {
  BaseOwnerRecord record{};
  record.signature.set(BASE_OWNER_SIGNATURE);
  record.node = node;
  record.process = process;
  // Cut or blank-padded to 8 characters: "01-02-1994" would be kept as "01-02-19".
  record.date.set(date);
  record.time.set(time);
  return record;
}
