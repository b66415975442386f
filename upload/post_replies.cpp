// Posting replies and the message base lock (see post_replies.h).
#include "upload/post_replies.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

#include "board/conference_table.h"
#include "board/door_files.h"
#include "board/message_base.h"
#include "board/node_config.h"
#include "board/packet_header.h"
#include "board/run_state.h"
#include "board/user_settings.h"
#include "common/helpers.h"
#include "common/mbf.h"
#include "common/run_error.h"
#include "pc/dos.h"
#include "pc/dos_lock.h"
#include "pc/host_files.h"
#include "platform/run_tools.h"
#include "records/message_base_records.h"
#include "records/packet_records.h"
#include "runtime/caller_io.h"
#include "runtime/door_state.h"
#include "runtime/time_exit.h"
#include "upload/kill_requests.h"

namespace {

// The width of the names in the headers (to, from).
constexpr size_t NAME_WIDTH = decltype(PacketHeader::to)::width;
// The base's block_count is one byte: a message has at most 255 blocks.
constexpr int32_t MAX_MESSAGE_BLOCKS = 255;

// The two record sizes as 32-bit file offsets are reckoned with.
constexpr uint32_t BLOCK_BYTES = uint32_t(MESSAGE_BLOCK_SIZE);
constexpr uint32_t RECORD_BYTES = uint32_t(MESSAGE_INDEX_RECORD_SIZE);

// The base's last messages a reply is compared with before it is posted.
constexpr size_t DUPLICATE_WINDOW = 500;

// The bases this node holds locked: the handle that holds the advisory lock stays
// open from lock_message_base to unlock_message_base.
struct HeldBaseLock {
  std::string path;
  int16_t handle = -1;
};
constexpr int MAX_HELD_LOCKS = 4;
HeldBaseLock held_locks[MAX_HELD_LOCKS];

// The cleanup of the posting's error scope: a run-time error on the way to the
// fatal exit first lets every held base go. Its field stays "LOCKED", so the next
// node repairs it and takes it over at once instead of waiting for this node's
// fatal exit (its message and its pause at the local console).
void let_bases_go(uint16_t) {
  for (HeldBaseLock& held : held_locks) {
    if (held.handle < 0) continue;
    dos_close(held.handle);
    held.handle = -1;
    held.path.clear();
    dos_end_critical_section();
  }
}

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

// Block 0 with its lock field set to value (BASE_LOCKED or BASE_UNLOCKED).
void set_lock_field(uint8_t* block, const char* value) {
  BaseHeader header = decode_record<BaseHeader>(block);
  header.lock_field.set(value);
  encode_record(header, block);
}

int32_t header_number(const uint8_t* block) {
  return whole_number(decode_record<MessageHeader>(block).number);
}

int32_t header_blocks(const MessageHeader& header) {
  return header.block_count < 1 ? 1 : header.block_count;
}

std::string reply_file_name(int c) {
  return door_core.work_directory + "\\" + node_config.codename + "." + std::to_string(c);
}

// The directory a base lies in, whole, for the words of a failure.
std::string base_directory(std::string_view path) {
  const size_t cut = path.find_last_of("\\:");
  if (cut == std::string_view::npos) return full_directory_name("");
  if (path[cut] == ':') return full_directory_name(std::string(path.substr(0, cut + 1)) + "\\");
  return full_directory_name(path.substr(0, cut == 0 ? 1 : cut));
}

// The owner record beside a base this node has just marked "LOCKED": this node
// and this program hold it. A record that cannot be written costs only time: a
// writer of ours that then dies is waited for like another program.
void leave_owner_record(std::string_view base_path) {
  const std::string name = base_owner_file_name(base_path);
  uint8_t bytes[BASE_OWNER_RECORD_SIZE];
  encode_record(make_base_owner_record(door_core.node_number, dos_host_process_id(), date_text(),
                                       time_text()),
                bytes);
  int16_t handle = -1;
  if (dos_create(name.c_str(), 0, handle) != DOS_OK) return;
  uint16_t done = 0;
  dos_write(handle, bytes, uint16_t(sizeof bytes), done);
  dos_close(handle);
}

void remove_owner_record(std::string_view base_path) {
  const std::string name = base_owner_file_name(base_path);
  dos_delete(name.c_str());
}

// True when an owner record of ours lies beside the base: its field was marked by
// a writer of ours (who, once the region lock is free, has ended).
bool owned_by_a_writer_of_ours(std::string_view base_path) {
  const std::string name = base_owner_file_name(base_path);
  int16_t handle = -1;
  if (dos_open(name.c_str(), SHARED_READ, handle) != DOS_OK) return false;
  uint8_t bytes[BASE_OWNER_RECORD_SIZE];
  uint16_t done = 0;
  const bool read =
      dos_read(handle, bytes, uint16_t(sizeof bytes), done) == DOS_OK && done == sizeof bytes;
  dos_close(handle);
  return read && is_base_owner_record(decode_record<BaseOwnerRecord>(bytes));
}

// After a writer that held the base ended without unlocking it (a crash, a cut
// power line): nothing beyond what high_number counts may stay. Index records
// past high_number are cleared, and the base is cut at the first header beyond
// the last indexed message whose number is above high_number (with any piece of
// a block at the end). Returns true when something was changed.
bool repair_base(int16_t base, const uint8_t* zero, std::string_view path) {
  const BaseHeader numbers = decode_record<BaseHeader>(zero);
  const int32_t high = whole_number(numbers.high_number);
  const int32_t low = whole_number(numbers.low_number);
  bool changed = false;
  const uint32_t base_size = record_size_or_zero(base);
  int32_t blocks = int32_t(base_size / BLOCK_BYTES);
  int32_t reach = 1;  // the block after the last indexed message

  int16_t index = -1;
  const std::string index_name = message_index_file_name(path);
  if (high >= low - 1 && dos_open(index_name.c_str(), SHARED_READ_WRITE, index) == DOS_OK) {
    const uint32_t records = record_size_or_zero(index) / RECORD_BYTES;
    const int64_t last = int64_t(high) - low;  // the record of high_number
    std::vector<uint8_t> all(size_t(records) * MESSAGE_INDEX_RECORD_SIZE);
    record_read_upto(index, 0, all.data(), uint32_t(all.size()));
    const uint8_t zeros[MESSAGE_INDEX_RECORD_SIZE] = {};
    for (uint32_t k = 0; k < records; ++k) {
      uint8_t* record = all.data() + size_t(k) * MESSAGE_INDEX_RECORD_SIZE;
      if (int64_t(k) > last) {
        if (std::memcmp(record, zeros, MESSAGE_INDEX_RECORD_SIZE) != 0) {
          record_write_at(index, k * RECORD_BYTES, zeros, MESSAGE_INDEX_RECORD_SIZE);
          changed = true;
        }
        continue;
      }
      MessageIndex entry;
      decode_record(record, entry);
      const int32_t v = whole_number(entry.position);
      if (v < 2 || v - 1 >= blocks || v <= reach) continue;
      uint8_t h[MESSAGE_BLOCK_SIZE];
      if (record_read_upto(base, uint32_t(v - 1) * BLOCK_BYTES, h, MESSAGE_BLOCK_SIZE) !=
          MESSAGE_BLOCK_SIZE)
        continue;
      if (!is_message_header(h) || header_number(h) != low + int32_t(k)) continue;
      reach = v - 1 + header_blocks(decode_record<MessageHeader>(h));
    }
    record_flush(index);
    dos_close(index);
  }
  // Walk on from the last indexed message: killed messages within high_number
  // stay; the first message numbered above it is where the writer stopped.
  int32_t cut = blocks;
  for (int32_t b = reach; b < blocks;) {
    uint8_t h[MESSAGE_BLOCK_SIZE];
    if (record_read_upto(base, uint32_t(b) * BLOCK_BYTES, h, MESSAGE_BLOCK_SIZE) !=
        MESSAGE_BLOCK_SIZE)
      break;
    MessageHeader header = decode_record<MessageHeader>(h);
    header.active_flag = MESSAGE_ACTIVE;  // a killed header is a header too
    uint8_t probe[MESSAGE_BLOCK_SIZE];
    encode_record(header, probe);
    if (!is_message_header(probe)) {
      ++b;
      continue;
    }
    if (header_number(h) > high) {
      cut = b;
      break;
    }
    b += header_blocks(header);
  }
  if (cut < 1) cut = 1;
  if (uint32_t(cut) * BLOCK_BYTES != base_size) {
    record_truncate(base, uint32_t(cut) * BLOCK_BYTES);
    changed = true;
  }
  record_flush(base);
  return changed;
}

// One message as it is compared for a duplicate: to, from and subject, and where
// its text lies in the base.
struct PostedMessage {
  std::string to, from_subject;
  int32_t header_block = 0;
  int32_t block_count = 1;
};

PostedMessage posted_message_of(const MessageHeader& header, int32_t header_block,
                                int32_t block_count) {
  return {header.to.text(), header.from.text() + header.subject.text(), header_block, block_count};
}

// The base's last DUPLICATE_WINDOW active messages, oldest first.
std::deque<PostedMessage> recent_messages(int16_t base, int16_t index, int32_t high, int32_t low) {
  std::deque<PostedMessage> recent;
  const int64_t last = int64_t(high) - low;
  if (last < 0) return recent;
  const uint32_t records = record_size_or_zero(index) / RECORD_BYTES;
  const int32_t blocks = int32_t(record_size_or_zero(base) / BLOCK_BYTES);
  // Killed messages leave holes in the index: read a few more records than the window.
  const int64_t first = std::max<int64_t>(0, last - int64_t(4 * DUPLICATE_WINDOW) + 1);
  const int64_t end = last + 1 < int64_t(records) ? last + 1 : int64_t(records);
  if (end <= first) return recent;
  std::vector<uint8_t> bytes(size_t(end - first) * MESSAGE_INDEX_RECORD_SIZE);
  const uint32_t got =
      record_read_upto(index, uint32_t(first) * RECORD_BYTES, bytes.data(), uint32_t(bytes.size()));
  for (int64_t k = int64_t(got / RECORD_BYTES) - 1; k >= 0 && recent.size() < DUPLICATE_WINDOW;
       --k) {
    MessageIndex entry;
    decode_record(bytes.data() + size_t(k) * MESSAGE_INDEX_RECORD_SIZE, entry);
    const int32_t v = whole_number(entry.position);
    if (v < 2 || v - 1 >= blocks) continue;
    uint8_t h[MESSAGE_BLOCK_SIZE];
    if (record_read_upto(base, uint32_t(v - 1) * BLOCK_BYTES, h, MESSAGE_BLOCK_SIZE) !=
            MESSAGE_BLOCK_SIZE ||
        !is_message_header(h))
      continue;
    const MessageHeader header = decode_record<MessageHeader>(h);
    recent.push_front(posted_message_of(header, v - 1, header_blocks(header)));
  }
  return recent;
}

// True when a message of the window has the header's to, from and subject and
// the same text blocks.
bool is_duplicate(const std::deque<PostedMessage>& recent, int16_t base,
                  const MessageHeader& header, const std::vector<uint8_t>& text,
                  int32_t block_count) {
  const PostedMessage mine = posted_message_of(header, 0, block_count);
  std::vector<uint8_t> theirs;
  for (const PostedMessage& m : recent) {
    if (m.block_count != mine.block_count || m.to != mine.to || m.from_subject != mine.from_subject)
      continue;
    theirs.resize(text.size());
    if (record_read_upto(base, uint32_t(m.header_block + 1) * BLOCK_BYTES, theirs.data(),
                         uint32_t(theirs.size())) == text.size() &&
        theirs == text)
      return true;
  }
  return false;
}

// What one upload has posted so far, against its bounds.
struct UploadCount {
  int32_t posted = 0;
  bool stopped = false;  // a bound or a write failure ends the posting
};

// One base from its lock to its unlock while a reply file is posted into it:
// the handles, block 0 with the counts, and where the next message goes.
struct PostingBase {
  std::string path;
  std::string name;  // as the lines say it (posting_conference_name)
  int16_t base = -1;
  int16_t index = -1;
  uint8_t zero[MESSAGE_BLOCK_SIZE] = {};
  BaseHeader counts;
  int32_t high = 0;          // the base's high_number as posted so far
  int64_t first_record = 0;  // the index record of the first message posted now
  uint32_t end = 0;          // the base's whole blocks: where the next message goes
  int32_t posted = 0;
  std::deque<PostedMessage> recent;
};

// Locks conference c's base and reads what posting into it needs: the counts, the
// index and the last messages a reply is compared with. Numbers that give no index
// record for the next message are a fatal error, after the unlock.
void lock_for_posting(uint16_t c, PostingBase& into) {
  into.path = conference_table.entries[c].path;
  into.name = posting_conference_name(c);
  lock_message_base(into.path);
  into.base = find_held_lock(into.path)->handle;
  read_block_zero(into.base, into.zero);
  decode_record(into.zero, into.counts);
  into.high = whole_number(into.counts.high_number);
  const int32_t low = whole_number(into.counts.low_number);
  into.first_record = int64_t(into.high) + 1 - low;
  if (into.first_record < 0 || into.first_record > int64_t(UINT32_MAX / RECORD_BYTES)) {
    unlock_message_base(into.path);
    fatal_error("Message base numbers out of order in " + into.path);
  }
  into.index = open_record_file(message_index_file_name(into.path));
  into.recent = recent_messages(into.base, into.index, into.high, low);
  into.end = uint32_t(record_size_or_zero(into.base) / BLOCK_BYTES * BLOCK_BYTES);
}

// The sender test: an active reply from the caller (any reply of the sysop's).
bool from_the_caller(const PacketHeader& p, const std::string& me) {
  const std::string from = pad_right(upper_case(p.from.text()), NAME_WIDTH);
  return (from == me || door_core.is_sysop) && p.active == PACKET_ACTIVE;
}

// The bounds of one conference and of one upload: false, with the line that says
// so, when the next reply is past one of them.
bool within_bounds(const PostingBase& into, UploadCount& upload, std::vector<std::string>& lines) {
  if (into.posted >= MAX_REPLIES_PER_CONFERENCE) {
    lines.push_back("Reply limit reached: " + number_text(MAX_REPLIES_PER_CONFERENCE) +
                    " posted in " + into.name);
    return false;
  }
  if (upload.posted >= MAX_REPLIES_PER_UPLOAD) {
    lines.push_back("Reply limit reached: " + number_text(MAX_REPLIES_PER_UPLOAD) +
                    " posted from this packet");
    upload.stopped = true;
    return false;
  }
  return true;
}

// Reads the text of the reply whose header p announces blocks blocks into message
// (after room for its header block): the text blocks the reply file really holds,
// and no more than one header byte can count, so the posted header always tells
// the blocks that follow it. Blocks beyond what one message can hold are left
// behind; the file stands at the next reply's header.
void read_reply_text(BlockFile& reply, PacketHeader& p, int32_t blocks,
                     std::vector<uint8_t>& message) {
  int32_t copied = blocks - 1;
  if (copied > reply.size - reply.position) copied = reply.size - reply.position;
  if (copied > MAX_MESSAGE_BLOCKS - 1) copied = MAX_MESSAGE_BLOCKS - 1;
  p.blocks.set(copied + 1);
  message.assign(size_t(copied + 1) * MESSAGE_BLOCK_SIZE, 0);
  int32_t read = 0;
  while (read < copied && block_read(reply, message.data() + size_t(read + 1) * MESSAGE_BLOCK_SIZE))
    ++read;
  block_seek(reply, reply.position + (blocks - 1 - copied));
}

// The header the reply is posted under as message number: the sysop's replies
// and replies to the sysop's alias say "SYSOP", the date and time are now's.
MessageHeader posted_header_of(PacketHeader p, int32_t number) {
  const std::string sysop = pad_right("SYSOP", NAME_WIDTH);
  if (door_core.is_sysop) p.from.set(sysop);
  if (p.to == normalised_sysop_alias()) p.to.set(sysop);
  p.number.set(number);
  p.date.set(date_text());
  p.time.set(time_text());
  uint8_t h[MESSAGE_BLOCK_SIZE];
  encode_record(p, h);
  to_base_header(h);
  return decode_record<MessageHeader>(h);
}

// Writes one message (its header block 0 of message, its text after it) at the
// base's end under the lock: the message's blocks first, then its index record,
// then the counts, so a crash between them leaves nothing that the counts reach
// half written. A write that fails takes back what this message wrote (what was
// posted before stays whole) and gives its code.
uint16_t write_message(PostingBase& into, MessageHeader header, std::vector<uint8_t>& message) {
  // The number field holds seven digits; a longer number is written whole.
  header.number = real_to_mbf(into.high + 1);
  header.origin_flag = 'E';
  encode_record(header, message.data());

  const int32_t header_block = int32_t(into.end / BLOCK_BYTES);
  const uint32_t record_at = uint32_t(into.first_record + into.posted) * RECORD_BYTES;
  const uint32_t index_size = record_size_or_zero(into.index);
  uint8_t old_record[MESSAGE_INDEX_RECORD_SIZE] = {};
  record_read_upto(into.index, record_at, old_record, MESSAGE_INDEX_RECORD_SIZE);
  uint8_t record[MESSAGE_INDEX_RECORD_SIZE];
  encode_record(make_message_index(header_block), record);
  uint16_t failure = record_write_at(into.base, into.end, message.data(), uint32_t(message.size()));
  dos_crash_point("post-blocks");
  if (failure == DOS_OK) failure = record_write_at(into.index, record_at, record, sizeof record);
  dos_crash_point("post-index");
  if (failure == DOS_OK) {
    into.counts.high_number = real_to_mbf(into.high + 1);
    into.counts.active_count = real_to_mbf(mbf_to_real(into.counts.active_count) + 1);
    into.counts.lock_field.set(BASE_LOCKED);
    encode_record(into.counts, into.zero);
    failure = record_write_at(into.base, 0, into.zero, MESSAGE_BLOCK_SIZE);
  }
  if (failure != DOS_OK) {
    record_truncate(into.base, into.end);
    if (record_at >= index_size)
      record_truncate(into.index, index_size);
    else
      record_write_at(into.index, record_at, old_record, sizeof old_record);
    return failure;
  }
  dos_crash_point("post-counts");
  const int32_t block_count = int32_t(message.size() / MESSAGE_BLOCK_SIZE);
  into.end += uint32_t(message.size());
  into.high += 1;
  into.posted += 1;
  into.recent.push_back(posted_message_of(header, header_block, block_count));
  if (into.recent.size() > DUPLICATE_WINDOW) into.recent.pop_front();
  return DOS_OK;
}

// Puts the base on the disk before another node may read or write it (a flush
// that fails after good writes ends the posting too), then unlocks it.
void unlock_after_posting(PostingBase& into, uint16_t failure, UploadCount& upload,
                          std::vector<std::string>& lines) {
  const uint16_t index_flush = record_flush(into.index);
  const uint16_t base_flush = record_flush(into.base);
  if (failure == DOS_OK && (index_flush != DOS_OK || base_flush != DOS_OK)) {
    lines.push_back(
        "Posting failed: " +
        failure_text(index_flush != DOS_OK ? index_flush : base_flush, base_directory(into.path)));
    upload.stopped = true;
  }
  close_record_file(into.index);
  unlock_message_base(into.path);
}

// Posts the replies of one reply file into conference c's base. Nothing is sent
// to the caller while the base is locked: the lines go into lines, and the caller
// sees them (and they are logged) after the unlock.
void post_reply_file(uint16_t c, const std::string& reply_name, UploadCount& upload,
                     std::vector<std::string>& lines) {
  const std::string me = caller_name_upper();
  int32_t not_from_caller = 0;  // active replies that fail the sender test
  PostingBase into;
  lock_for_posting(c, into);

  BlockFile reply;
  block_open(reply, reply_name);
  block_seek(reply, 1);
  uint16_t failure = DOS_OK;
  uint8_t h[MESSAGE_BLOCK_SIZE];
  std::vector<uint8_t> message;
  while (block_read(reply, h)) {
    PacketHeader p = decode_record<PacketHeader>(h);
    int32_t blocks = p.blocks.value();
    if (blocks < 1) blocks = 1;
    if (!from_the_caller(p, me)) {
      if (p.active == PACKET_ACTIVE) ++not_from_caller;
      block_seek(reply, reply.position + (blocks - 1));
      continue;
    }
    if (!within_bounds(into, upload, lines)) break;
    read_reply_text(reply, p, blocks, message);
    const MessageHeader posted_header = posted_header_of(p, into.high + 1);
    const std::vector<uint8_t> text(message.begin() + MESSAGE_BLOCK_SIZE, message.end());
    if (is_duplicate(into.recent, into.base, posted_header, text,
                     int32_t(message.size() / MESSAGE_BLOCK_SIZE))) {
      lines.push_back("Duplicate reply not posted: " + into.name);
      continue;
    }
    failure = write_message(into, posted_header, message);
    if (failure != DOS_OK) {
      lines.push_back("Posting failed: " + failure_text(failure, base_directory(into.path)));
      upload.stopped = true;
      break;
    }
    upload.posted += 1;
    lines.push_back("Message Left: " + into.name + " # " + number_text(into.high));
  }
  block_close(reply);
  if (not_from_caller > 0)
    lines.push_back(number_text(not_from_caller) + " replies not from " + trim_right(me) +
                    " were not posted: " + into.name);
  unlock_after_posting(into, failure, upload, lines);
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
    const uint16_t answer =
        dos_lock_region(held->handle, BASE_LOCK_REGION_START, BASE_LOCK_REGION_SIZE);
    if (answer == DOS_OK) {
      read_block_zero(held->handle, block);
      // Every node of ours holds the region lock while the field says "LOCKED",
      // and leaves its owner record beside the base. A marked field whose region
      // lock nobody holds, with that record, was left by a writer of ours that
      // ended mid-write: it is taken over at once. Without the record the field
      // is another program's (the board itself, or a writer that never takes the
      // region lock), and that program is waited for; after all the waits the
      // base is taken over all the same. Either way it is repaired first.
      const bool marked = base_lock_marked(decode_record<BaseHeader>(block));
      if (!marked || tries >= BASE_LOCK_TRIES || owned_by_a_writer_of_ours(base_path)) {
        // A termination request waits until the base is whole and free again.
        dos_begin_critical_section();
        if (marked && repair_base(held->handle, block, base_path))
          caller_log("Message base repaired: " + std::string(base_path), false);
        set_lock_field(block, BASE_LOCKED);
        write_block_zero(held->handle, block);
        leave_owner_record(base_path);
        return;
      }
      dos_unlock_region(held->handle, BASE_LOCK_REGION_START, BASE_LOCK_REGION_SIZE);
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
  uint8_t block[MESSAGE_BLOCK_SIZE];
  HeldBaseLock* held = find_held_lock(base_path);
  if (held == nullptr) {
    int16_t handle = open_record_file(base_path);
    read_block_zero(handle, block);
    set_lock_field(block, BASE_UNLOCKED);
    write_block_zero(handle, block);
    close_record_file(handle);
    return;
  }
  // The owner record goes before the field is freed: a crash between the two
  // leaves a field that is waited for, never a record beside a field it did not mark.
  remove_owner_record(base_path);
  read_block_zero(held->handle, block);
  set_lock_field(block, BASE_UNLOCKED);
  write_block_zero(held->handle, block);
  dos_unlock_region(held->handle, BASE_LOCK_REGION_START, BASE_LOCK_REGION_SIZE);
  close_record_file(held->handle);
  held->handle = -1;
  held->path.clear();
  dos_end_critical_section();
}

void post_replies() {
  // Bases are locked and let go one at a time while this scope is open.
  const RunErrorScope holding_bases(let_bases_go);
  record_transfer();
  UploadCount upload;
  for (int c = 0; c <= conference_table.conference_count && c < MAX_CONFERENCES; ++c) {
    if (upload.stopped) break;
    const std::string reply_name = reply_file_name(c);
    if (!file_exists(reply_name)) continue;
    // Replies go only where the caller may go; the refusal tells why.
    if (!check_conference_access(uint16_t(c))) continue;
    std::vector<std::string> lines;
    post_reply_file(uint16_t(c), reply_name, upload, lines);
    // The base is free again before the caller sees a line or a More prompt.
    for (const std::string& line : lines) caller_log(line, true);
  }
  process_kills();
  empty_work_directory();
  newline();
}
