// The caller test of a quill.dat record.
#include "records/settings_records.h"

#include <cstring>

bool settings_record_is_for(const uint8_t* bytes, std::string_view name) {
  const uint8_t* at = bytes + offsetof(UserSettings, name);
  return bytes[offsetof(UserSettings, name_length)] == CALLER_NAME_LENGTH &&
         name.size() == CALLER_NAME_LENGTH && std::memcmp(at, name.data(), CALLER_NAME_LENGTH) == 0;
}
