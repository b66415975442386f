// The door core's run state and its helpers (see run_state.h).
#include "board/run_state.h"

#include <vector>

#include "common/helpers.h"
#include "common/run_error.h"
#include "pc/dos.h"
#include "pc/host_files.h"
#include "runtime/caller_io.h"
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
  // The host lists and removes the entries: no entry is opened or read to test it,
  // so a device name (CON, NUL.0), a wildcard, a name longer than 8.3 or a hidden
  // one goes like any other file. Subdirectories stay, but for the receiving
  // directories of a protocol driver that was killed mid-transfer (with the
  // partial packet inside).
  const std::string& w = door_core.work_directory;
  std::vector<HostEntry> entries;
  uint16_t answer = dos_host_list(w.c_str(), entries);
  if (answer == DOS_PATH_NOT_FOUND) return;  // nothing to empty
  uint16_t first_failure = answer;
  int left = 0;
  for (const HostEntry& entry : entries) {
    if (entry.directory && !is_transfer_directory_name(entry.name)) continue;
    answer = entry.directory ? dos_host_remove_tree(w.c_str(), entry.name)
                             : dos_host_remove(w.c_str(), entry.name);
    if (answer == DOS_OK || answer == DOS_FILE_NOT_FOUND) continue;
    if (first_failure == DOS_OK) first_failure = answer;
    ++left;
  }
  // A node whose work directory cannot be emptied stays on the air; the sysop
  // finds the reason in the caller log.
  if (first_failure != DOS_OK) {
    caller_log(w + " not emptied (" + number_text(left) +
                   " files left): " + failure_text(first_failure, full_directory_name(w)),
               false);
  }
}

namespace {

// A short write is how DOS reports a disk that is full.
constexpr uint16_t RUN_ERROR_SHORT_WRITE = 101;

void work_directory_failure(uint16_t code) {
  const std::string where = full_directory_name(door_core.work_directory);
  empty_work_directory();
  if (code == RUN_ERROR_SHORT_WRITE || code == DOS_DISK_FULL)
    caller_log("Disk full on " + where, true);
  else if (code < 100)
    caller_log(failure_text(code, where), true);
}

}  // namespace

WorkDirectoryGuard::WorkDirectoryGuard() : scope(work_directory_failure) {}

void WorkDirectoryGuard::end() { scope.close(); }

std::string full_directory_name(std::string_view name) {
  std::string full = upper_case(name);
  if (full.size() >= 2 && full[1] == ':') return full;
  const char drive = char('A' + dos_get_drive());
  if (!full.empty() && full[0] == '\\') return std::string(1, drive) + ":" + full;
  std::string cwd;
  if (dos_get_cwd(0, cwd) != DOS_OK) cwd.clear();
  std::string out = std::string(1, drive) + ":\\" + upper_case(cwd);
  if (out.back() != '\\') out += "\\";
  return out + full;
}

std::string failure_text(uint16_t dos_code, std::string_view where) {
  const std::string place(where);
  switch (dos_code) {
    case DOS_DISK_FULL:
      return "Disk full on " + place;
    case DOS_ACCESS_DENIED:
      return "Access denied on " + place;
    case DOS_WRITE_PROTECT:
      return "Write protected: " + place;
    case DOS_PATH_NOT_FOUND:
      return "Directory not found: " + place;
    case DOS_FILE_NOT_FOUND:
      return "File not found: " + place;
    default:
      return "DOS error " + number_text(dos_code) + " on " + place;
  }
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
