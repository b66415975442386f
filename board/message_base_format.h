// The message base records by their former names, for the posting code until it
// reads them through decode_record and encode_record (the records themselves are
// records/message_base_records.h).
#pragma once
#include <cstdint>

#include "records/message_base_records.h"

inline void decode_base_header(const uint8_t* bytes, BaseHeader& header) {
  decode_record(bytes, header);
}
inline void encode_base_header(const BaseHeader& header, uint8_t* bytes) {
  encode_record(header, bytes);
}
inline void decode_message_index(const uint8_t* bytes, MessageIndex& record) {
  decode_record(bytes, record);
}
inline void encode_message_index(const MessageIndex& record, uint8_t* bytes) {
  encode_record(record, bytes);
}
