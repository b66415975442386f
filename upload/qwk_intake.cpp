// Reading a QWK reply packet into the door's reply files (see qwk_intake.h).
#include "upload/qwk_intake.h"

#include <cstdint>

#include "board/conference_table.h"
#include "board/door_files.h"
#include "board/node_config.h"
#include "board/run_state.h"
#include "board/user_settings.h"
#include "pc/dos.h"
#include "qwk/qwk_reply.h"
#include "records/packet_records.h"
#include "runtime/caller_io.h"

namespace {

// Turns a ZIP reply packet into one reply file per conference and applies the configuration
// changes that came with it. unpack_qwk_reply hands the QWK library two callbacks: read_packet_at
// fetches packet bytes, and write_reply appends each reply through open_reply_file and write_all.
// A ReplyFiles on its stack carries the open handle and the last DOS error from one reply to the
// next. apply_area_changes then works from the collected changes alone and needs no open file.
constexpr size_t BLOCK = PACKET_HEADER_SIZE;
// The most bytes one DOS read or write moves here.
constexpr size_t DOS_PIECE = 32 * 1024;

bool read_packet_at(void* context, uint64_t offset, uint8_t* buffer, size_t size, size_t& got) {
  const int16_t handle = *static_cast<int16_t*>(context);
  got = 0;
  uint32_t at = 0;
  // dos_seek takes a signed 32-bit offset, so a larger one is refused before the cast could turn
  // it negative.
  if (offset > INT32_MAX || dos_seek(handle, DOS_SEEK_FROM_START, int32_t(offset), at) != DOS_OK)
    return false;
  uint16_t done = 0;
  // One call delivers at most 32768 bytes, even when asked for 100000; got tells how many came,
  // and a short read still returns true.
  const size_t piece = size < DOS_PIECE ? size : DOS_PIECE;
  if (dos_read(handle, buffer, uint16_t(piece), done) != DOS_OK) return false;
  got = done;
  return true;
}

// The reply file being written: replies of one conference mostly come together,
// so its handle stays open until a reply of another conference comes.
struct ReplyFiles {
  int16_t handle = -1;
  // Wider than uint16_t so that -1 matches no conference number.
  long conference = -1;
  uint16_t failure = DOS_OK;
};

// Writes in pieces because a DOS count is 16 bits: 70000 bytes go out as 32768, 32768 and 4464.
bool write_all(int16_t handle, const uint8_t* data, size_t size, uint16_t& failure) {
  for (size_t at = 0; at < size;) {
    const size_t piece = size - at < DOS_PIECE ? size - at : DOS_PIECE;
    uint16_t done = 0;
    failure = dos_write(handle, data + at, uint16_t(piece), done);
    // DOS reports a full disk as a successful but short write, so the count must be compared too.
    if (failure == DOS_OK && done != piece) failure = DOS_DISK_FULL;
    if (failure != DOS_OK) return false;
    at += piece;
  }
  return true;
}

// Leaves the handle at the end of the conference's file. With replies for conferences 5, 7, 5, the
// first file is closed, then reopened and appended to.
bool open_reply_file(ReplyFiles& files, uint16_t conference) {
  if (files.handle >= 0 && files.conference == conference) return true;
  if (files.handle >= 0) dos_close(files.handle);
  files.handle = -1;
  const std::string name =
      door_core.work_directory + "\\" + node_config.codename + "." + std::to_string(conference);
  uint32_t at = 0;
  if (dos_open(name.c_str(), SHARED_READ_WRITE, files.handle) == DOS_OK) {
    files.failure = dos_seek(files.handle, DOS_SEEK_FROM_END, 0, at);
  } else {
    // A new reply file starts with its filler block, which posting skips.
    files.failure = dos_create(name.c_str(), 0, files.handle);
    const uint8_t filler[BLOCK] = {};
    // The result is not tested here: write_all stores it in files.failure, which the check below
    // reads.
    if (files.failure == DOS_OK) write_all(files.handle, filler, BLOCK, files.failure);
  }
  if (files.failure != DOS_OK) return false;
  files.conference = conference;
  return true;
}

bool write_reply(void* context, const QwkReply& reply, std::string& why) {
  ReplyFiles& files = *static_cast<ReplyFiles*>(context);
  uint8_t header[BLOCK];
  encode_record(reply.header, header);
  if (open_reply_file(files, reply.conference) &&
      write_all(files.handle, header, BLOCK, files.failure) &&
      write_all(files.handle, reinterpret_cast<const uint8_t*>(reply.text.data()),
                reply.text.size(), files.failure))
    return true;
  why = failure_text(files.failure, full_directory_name(door_core.work_directory));
  return false;
}

}  // namespace

bool is_qwk_reply_packet(const std::string& name) {
  int16_t handle = -1;
  if (dos_open(name.c_str(), SHARED_READ, handle) != DOS_OK) return false;
  uint8_t start[4] = {};
  uint16_t done = 0;
  const bool zip =
      dos_read(handle, start, sizeof start, done) == DOS_OK && zip_signature(start, done);
  dos_close(handle);
  return zip;
}

bool unpack_qwk_reply(const std::string& packet, std::vector<QwkAreaChange>& changes,
                      std::string& why) {
  int16_t handle = -1;
  uint16_t answer = dos_open(packet.c_str(), SHARED_READ, handle);
  uint32_t size = 0;
  if (answer == DOS_OK) answer = dos_seek(handle, DOS_SEEK_FROM_END, 0, size);
  if (answer != DOS_OK) {
    // The open may have succeeded and only the seek failed.
    if (handle >= 0) dos_close(handle);
    why = failure_text(answer, packet);
    return false;
  }
  ZipSource source;
  source.read_at = read_packet_at;
  // The source borrows the address of this local handle, so it must stay open until read_qwk_reply
  // returns.
  source.context = &handle;
  source.size = size;
  ReplyFiles files;
  QwkReplyPacket read;
  QwkReplyLimits limits;
  limits.control_name = QWK_CONTROL_NAME;
  const bool ok =
      read_qwk_reply(source, node_config.codename, limits, {write_reply, &files}, read, why);
  if (files.handle >= 0) dos_close(files.handle);
  dos_close(handle);
  // Filled on failure too, so callers must check the result before applying them.
  changes = read.changes;
  return ok;
}

void apply_area_changes(const std::vector<QwkAreaChange>& changes) {
  if (changes.empty()) return;
  // The access checks speak to the caller: they come before the lock.
  struct Change {
    uint16_t conference;
    uint8_t method;
  };
  std::vector<Change> taken;
  for (const QwkAreaChange& change : changes) {
    const uint16_t c = change.conference;
    // A drop skips the access check, so a caller can still drop a conference closed to them.
    if (change.mode != QwkAreaMode::drop && !check_conference_access(c)) continue;
    // conference_count itself passes as a valid number; the second test keeps the index inside the
    // choices array.
    if (c > conference_table.conference_count || c >= SETTINGS_CONFERENCES) continue;
    uint8_t method = METHOD_NONE;
    if (change.mode == QwkAreaMode::all_mail) method = METHOD_ALL_MAIL | UPDATE_POINTER;
    if (change.mode == QwkAreaMode::own_mail) method = METHOD_YOUR_MAIL | UPDATE_POINTER;
    taken.push_back({c, method});
  }
  if (taken.empty()) return;
  take_node_lock();
  // Read under the lock, so the write back cannot undo what another node saved in between.
  UserSettings record = read_settings_record(record_index);
  // When a conference appears twice, the later change wins, though both are logged.
  for (const Change& change : taken) record.choices[change.conference].method = change.method;
  write_settings_record(record_index, record);
  release_node_lock();
  for (const Change& change : taken) {
    const std::string name = "Conference " + std::to_string(change.conference);
    // METHOD_NONE carries no pointer flag and compares directly; the other methods need
    // UPDATE_POINTER masked off first.
    if (change.method == METHOD_NONE)
      caller_log(name + " dropped from your configuration", true);
    else if ((change.method & ~UPDATE_POINTER) == METHOD_ALL_MAIL)
      caller_log(name + " added: all mail since last time", true);
    else
      caller_log(name + " added: your mail since last time", true);
  }
}
