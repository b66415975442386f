// The door core's run state and its helpers (see run_state.h).
#include "board/run_state.h"

#include <vector>

#include "common/helpers.h"
#include "pc/dos.h"
#include "runtime/door_state.h"

DoorCore door_core;

namespace {

constexpr size_t WORD_DIGITS = 25;

}  // namespace

std::string node_text() { return number_text(door_core.node_number); }

std::string node_file_name(std::string_view stem, std::string_view suffix) {
  return std::string(stem) + node_text() + std::string(suffix);
}

void empty_work_directory() {
  // The whole list is gathered before the first deletion.
  std::vector<std::string> names;
  DosFindData found;
  const std::string pattern = door_core.work_directory + "\\*.*";
  uint8_t all = DOS_ATTR_READ_ONLY | DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM | DOS_ATTR_VOLUME |
                DOS_ATTR_DIRECTORY | DOS_ATTR_ARCHIVE;
  for (uint16_t answer = dos_find_first(pattern.c_str(), all, found); answer == DOS_OK;
       answer = dos_find_next(found)) {
    names.push_back(found.name);
  }
  dos_find_close(found);
  // Only what opens as a file goes: ".", ".." and subdirectories stay.
  for (const std::string& name : names) delete_if_exists(door_core.work_directory + "\\" + name);
}

void unpack_conference_flags() {
  for (int i = 0; i < 5; ++i) {
    for (int b = 0; b < 8; ++b) {
      door_core.registered_conferences[8 * i + b] = (door_state.users.conference_bits[i] >> b) & 1;
    }
  }
}

uint16_t word_number(std::string_view word) {
  uint32_t value = 0;
  size_t digits = 0;
  for (char c : word) {
    if (c < '0' || c > '9') continue;
    if (++digits > WORD_DIGITS) break;
    value = value * 10 + uint32_t(c - '0');
    if (value > 65535) value = 65536;  // stays above the limit from here on
  }
  return value > 65535 ? uint16_t(65535) : uint16_t(value);
}
