// The caller test of a quill.dat record and the name keys of QUILL.IDX.
#include "records/settings_records.h"

#include <cstring>

bool settings_record_is_for(const uint8_t* bytes, std::string_view name) {
  const uint8_t* at = bytes + offsetof(UserSettings, name);
  return bytes[offsetof(UserSettings, name_length)] == CALLER_NAME_LENGTH &&
         name.size() == CALLER_NAME_LENGTH && std::memcmp(at, name.data(), CALLER_NAME_LENGTH) == 0;
}

namespace {

// FNV-1a over the name's characters; 0 is kept for "not known".
uint32_t name_key(const uint8_t* name, size_t length) {
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < length; ++i) hash = (hash ^ name[i]) * 16777619u;
  return hash == 0 ? 1 : hash;
}

}  // namespace

uint32_t settings_name_key(std::string_view name) {
  return name_key(reinterpret_cast<const uint8_t*>(name.data()), name.size());
}

uint32_t settings_record_key(const uint8_t* bytes) {
  return name_key(bytes + offsetof(UserSettings, name), CALLER_NAME_LENGTH);
}
