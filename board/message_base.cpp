// Reading PCBoard's message bases for the mail download (see message_base.h).
#include "board/message_base.h"

#include <algorithm>
#include <cstring>

#include "board/node_config.h"
#include "board/packet_header.h"
#include "board/record_file.h"
#include "board/run_state.h"
#include "common/helpers.h"
#include "common/run_error.h"
#include "pc/dos.h"
#include "platform/dos_services.h"
#include "runtime/caller_io.h"
#include "runtime/door_state.h"
#include "runtime/pcboard_records.h"
#include "runtime/time_exit.h"

namespace {

// Serves two kinds of block file through one BlockFile type: the message base that is read and the
// conference file that is appended to, with position, size and a buffer as their shared state. An
// extraction method first places the base, by block number, by index or by scanning, and then runs
// a loop that takes one block at a time as a possible header. An accepted header goes to
// copy_message, which also consumes the text blocks after it, so the loop goes on at the next
// message. Block 0 holds the base numbers and messages start at block 1. A failed seek, read or
// write does not return to the caller but ends in a run-time error.
constexpr int32_t BLOCK = int32_t(MESSAGE_BLOCK_SIZE);
// The width of the names in the headers (to, from), and of the caller's USERS name.
constexpr size_t NAME_WIDTH = decltype(MessageHeader::to)::width;
// The limit of the methods that take everything from their starting point.
constexpr int32_t NO_LIMIT = 32767;

// The range is half open: a start of 100 with a count of 256 covers blocks 100 to 355. A count of
// 0 marks an empty buffer, whatever its start says.
bool buffer_holds(const BlockFile& f, int32_t block) {
  return f.buffer_count > 0 && block >= f.buffer_start && block < f.buffer_start + f.buffer_count;
}

// Fills the buffer with the blocks from start on (as many as the file holds).
void fill_buffer(BlockFile& f, int32_t start) {
  block_flush(f);
  int32_t wanted = std::min(BLOCK_BUFFER_BLOCKS, f.size - start);
  uint32_t done = record_read_some_at_or_die(f.name, f.handle, uint32_t(start) * BLOCK, f.buffer,
                                             uint32_t(wanted) * BLOCK);
  f.buffer_start = start;
  f.buffer_count = int32_t(done / BLOCK);
  // The file has become shorter than it was: its end is where the data ends.
  if (f.buffer_count < wanted) f.size = start + f.buffer_count;
}

// Reads block q (below the size); backward: a missed block fills the buffer with
// the blocks before it, for scans that go down. False when the file has shrunk.
bool load_block(BlockFile& f, int32_t q, uint8_t* block, bool backward) {
  // The flush leaves the buffer's contents valid, so a block that was just written can be served
  // from it without another read.
  if (f.buffer_dirty) block_flush(f);
  if (!buffer_holds(f, q)) {
    // For block 1000, a backward scan loads 745 to 1000, so the next 255 steps down need no DOS
    // call; a forward read loads from 1000 up.
    fill_buffer(f, backward ? std::max(0, q - BLOCK_BUFFER_BLOCKS + 1) : q);
    if (!buffer_holds(f, q)) return false;
  }
  std::memcpy(block, f.buffer + size_t(q - f.buffer_start) * MESSAGE_BLOCK_SIZE,
              MESSAGE_BLOCK_SIZE);
  return true;
}

// A base or conference file the door cannot open is a fatal run-time error; the
// DOS error report names the file on the local screen first.
void take_handle(BlockFile& file, std::string_view name, int16_t handle) {
  file.handle = handle;
  file.name = std::string(name);
  file.position = 0;
  file.buffer_start = 0;
  file.buffer_count = 0;
  file.buffer_dirty = false;
}

// The substr cuts a longer name, so the result can be compared with a header's name field as a
// whole.
std::string padded_name(std::string_view name) {
  return pad_right(name, NAME_WIDTH).substr(0, NAME_WIDTH);
}

// The caller's USERS name, padded to 25 (as the record holds it) or upper-cased.
std::string caller_name() { return padded_name(door_state.users.user_name.text()); }

const std::string& sysop_name() {
  static const std::string name = padded_name("SYSOP");
  return name;
}

// The index records of a base: count and one record's value.
struct IndexFile {
  std::string name;
  int16_t handle = -1;
  int32_t records = 0;
};

void open_index(IndexFile& index, std::string_view name) {
  index.name = std::string(name);
  index.handle = record_open_with_retries_or_die(name, SHARED_READ_WRITE);
  index.records = int32_t(std::min<size_t>(
      record_size_or_die(name, index.handle) / MESSAGE_INDEX_RECORD_SIZE, INT32_MAX));
}

int32_t index_value(const IndexFile& index, int32_t k) {
  uint8_t bytes[sizeof(MessageIndex)];
  // An index that shrank under the read is a short read.
  record_read_at_or_die(index.name, index.handle, uint32_t(k) * MESSAGE_INDEX_RECORD_SIZE, bytes,
                        sizeof bytes);
  return whole_number(decode_record<MessageIndex>(bytes).position);
}

void close_index(IndexFile& index) {
  record_close(index.handle);
  index.handle = -1;
}

// From record k back to the nearest record of 1 or more: the base goes to the
// block that record names, just after that message's header; to block 1 when every
// record down to record 0 is below 1. A value past the end of the base is a
// damaged index.
void seek_by_index(BlockFile& base, IndexFile& index, int32_t k) {
  // With record 5 at -1, record 4 at -1 and record 3 at 40, a call for k = 5 ends at block 40.
  // Index values are one more than the header's block, so that message's header is block 39.
  int32_t v = index_value(index, k);
  while (v < 1 && k > 0) v = index_value(index, --k);
  // Closed here because the three ways out below, the fatal one included, no longer need the
  // index.
  close_index(index);
  if (v < 1) {
    block_seek(base, 1);
    return;
  }
  if (v > base.size) block_refresh_size(base);  // a message written since the base was opened
  if (v > base.size) fatal_error("Damaged message index: " + index.name);
  block_seek(base, v);
}

bool is_active(const MessageHeader& header) { return header.active_flag == MESSAGE_ACTIVE; }

// Three grounds in turn: a public status, the caller's name as addressee, or a security level
// above 104, which opens every message whatever its status.
bool is_visible(const MessageHeader& header) {
  if (header.status == STATUS_PUBLIC || header.status == STATUS_PUBLIC_READ) return true;
  if (equals_upper_case(header.to.view(), door_state.users.user_name.view())) return true;
  return door_state.users.security > 104;
}

}  // namespace

std::string caller_name_upper() { return upper_case(caller_name()); }

// ---------------------------------------------------------------------------
// Files of blocks

void block_open(BlockFile& file, std::string_view name) {
  take_handle(file, name, record_open_with_retries_or_die(name, SHARED_READ_WRITE));
  file.size = int32_t(std::min<uint32_t>(record_size_or_die(name, file.handle) / BLOCK, INT32_MAX));
}

void block_create(BlockFile& file, std::string_view name) {
  // Created, then opened again with the sharing of every record file.
  record_close(record_create_or_die(name));
  take_handle(file, name, record_open_with_retries_or_die(name, SHARED_READ_WRITE));
  file.size = 0;
}

void block_close(BlockFile& file) {
  if (file.handle < 0) return;
  block_flush(file);
  record_close(file.handle);
  file.handle = -1;
  file.buffer_count = 0;
}

// The size itself is a valid position: it is the end, where the next write appends.
void block_seek(BlockFile& file, int32_t block) { file.position = std::clamp(block, 0, file.size); }

bool block_at_end(const BlockFile& file) { return file.position >= file.size; }

bool block_read(BlockFile& file, uint8_t* block) {
  if (block_at_end(file)) return false;
  if (!load_block(file, file.position, block, false)) {
    // The file turned out shorter than its recorded size. Moving to the new end makes block_at_end
    // true, so loops built on block_read stop.
    file.position = file.size;
    return false;
  }
  ++file.position;
  return true;
}

void block_write(BlockFile& file, const uint8_t* block) {
  const int32_t q = file.position;
  if (file.buffer_dirty && q >= file.buffer_start && q <= file.buffer_start + file.buffer_count &&
      q < file.buffer_start + BLOCK_BUFFER_BLOCKS) {
    // Into the run of collected writes (over one of them, or just after the last).
    std::memcpy(file.buffer + size_t(q - file.buffer_start) * MESSAGE_BLOCK_SIZE, block,
                MESSAGE_BLOCK_SIZE);
    file.buffer_count = std::max(file.buffer_count, q - file.buffer_start + 1);
  } else if (!file.buffer_dirty && buffer_holds(file, q)) {
    // A block that was read (a header marked read): straight into the file.
    std::memcpy(file.buffer + size_t(q - file.buffer_start) * MESSAGE_BLOCK_SIZE, block,
                MESSAGE_BLOCK_SIZE);
    record_write_at_or_die(file.name, file.handle, uint32_t(q) * BLOCK, block, MESSAGE_BLOCK_SIZE);
  } else {
    block_flush(file);
    file.buffer_start = q;
    file.buffer_count = 1;
    file.buffer_dirty = true;
    std::memcpy(file.buffer, block, MESSAGE_BLOCK_SIZE);
  }
  file.position = q + 1;
  file.size = std::max(file.size, file.position);
}

void block_flush(BlockFile& file) {
  if (!file.buffer_dirty) return;
  record_write_at_or_die(file.name, file.handle, uint32_t(file.buffer_start) * BLOCK, file.buffer,
                         uint32_t(file.buffer_count) * BLOCK);
  file.buffer_dirty = false;  // the buffer now holds what the file holds
}

void block_refresh_size(BlockFile& file) {
  block_flush(file);
  file.size =
      int32_t(std::min<uint32_t>(record_size_or_die(file.name, file.handle) / BLOCK, INT32_MAX));
  file.buffer_count = 0;
  file.position = std::min(file.position, file.size);
}

// ---------------------------------------------------------------------------
// Base numbers and headers

BaseNumbers read_base_numbers(BlockFile& base) {
  uint8_t block[MESSAGE_BLOCK_SIZE];
  block_seek(base, 0);
  if (!block_read(base, block)) fatal_error("Damaged message base: " + base.name);
  const BaseHeader header = decode_record<BaseHeader>(block);
  BaseNumbers numbers;
  numbers.high_number = whole_number(header.high_number);
  numbers.low_number = whole_number(header.low_number);
  return numbers;
}

BaseNumbers read_base_numbers(std::string_view path) {
  // BlockFile has no destructor that closes the handle, so block_close has to be called. The
  // object carries its 32 KB buffer with it on the stack.
  BlockFile base;
  block_open(base, path);
  BaseNumbers numbers = read_base_numbers(base);
  block_close(base);
  return numbers;
}

// Needs all three marks at once: the active flag, the separators in date and time, and a known
// status character. A message whose flag is not MESSAGE_ACTIVE is not recognised, so both scans
// pass over it.
bool is_message_header(const uint8_t* block) {
  static constexpr std::string_view statuses = " !#$%*+-`g~";
  const MessageHeader header = decode_record<MessageHeader>(block);
  return is_active(header) && has_date_and_time_separators(header) &&
         statuses.find(header.status) != std::string_view::npos;
}

void scan_back_to_header(BlockFile& base) {
  const int32_t p = base.position;
  if (p <= 1) return;
  uint8_t block[MESSAGE_BLOCK_SIZE];
  // Starts one block before the position, so from 40 the first block tested is 39, which suits a
  // position taken from the index. The loop stops at 1 because block 0 holds the base numbers.
  // load_block leaves the position alone until a header is found.
  for (int32_t q = std::min(p, base.size) - 1; q >= 1; --q) {
    if (load_block(base, q, block, true) && is_message_header(block)) {
      block_seek(base, q);
      return;
    }
  }
  block_seek(base, 1);
}

void scan_forward_to_header(BlockFile& base) {
  uint8_t candidate[MESSAGE_BLOCK_SIZE];
  if (!block_read(base, candidate)) return;
  block_read(base, candidate);  // at the end, the first block read stays the candidate
  while (!is_message_header(candidate) && block_read(base, candidate)) {
  }
  // A read leaves the position one past its block: a header found in block q is at q + 1 by now
  // and needs one step back.
  if (!block_at_end(base)) block_seek(base, base.position - 1);
}

std::string header_text(const uint8_t* block, int a, int b) {
  // Bytes 24 to 48 give the 25 characters of the addressee. For 120 to 200, b is cut to 128, the
  // end of the block, and 9 characters come back; a range that is empty after the cuts gives an
  // empty string.
  a = std::max(a, 1);
  b = std::min({b, a + int(NAME_WIDTH) - 1, int(MESSAGE_BLOCK_SIZE)});
  if (b < a) return "";
  return std::string(reinterpret_cast<const char*>(block) + (a - 1), size_t(b - a + 1));
}

bool is_visible(const uint8_t* block) { return is_visible(decode_record<MessageHeader>(block)); }

void seek_message(BlockFile& base, int32_t n, std::string_view index_name) {
  const BaseNumbers numbers = read_base_numbers(base);
  if (n < numbers.low_number) {
    block_seek(base, 1);
  } else {
    IndexFile index;
    open_index(index, index_name);
    // With a low number of 100, message 105 has index record 5. The 64-bit subtraction cannot
    // overflow for far-apart numbers.
    const int64_t k = int64_t(n) - numbers.low_number;
    if (k >= index.records) {
      close_index(index);
      block_seek(base, base.size);
    } else {
      seek_by_index(base, index, int32_t(k));
    }
  }
  // Turns the place just after a header, as the index gives it, into the header itself. From the
  // end of the base it finds the last header; at block 1 it changes nothing.
  scan_back_to_header(base);
}

// ---------------------------------------------------------------------------
// Copying

void progress_dot(int32_t count) { display(count % 2 == 1 ? "." : "\b \b"); }

// progress_dot shows a dot for odd counts and erases it for even ones, so after 3 messages a dot
// is still on the screen and is removed here; after 0 or 2 there is none.
void finish_progress(int32_t count) {
  if (count % 2 == 1) display("\b \b");
  std::string line(1, ' ');
  line += number_text(count);
  line += " messages extracted.";
  display_line(line);
}

namespace {

void conference_file_message(void* context, const PacketHeader& header, bool) {
  uint8_t out[MESSAGE_BLOCK_SIZE];
  encode_record(header, out);
  block_write(*static_cast<BlockFile*>(context), out);
}

void conference_file_text(void* context, const uint8_t* block) {
  block_write(*static_cast<BlockFile*>(context), block);
}

}  // namespace

MessageWriter conference_file_writer(BlockFile& conference_file) {
  MessageWriter w;
  w.message = conference_file_message;
  w.text = conference_file_text;
  w.context = &conference_file;
  return w;
}

void copy_message(BlockFile& base, const MessageWriter& out, const uint8_t* header) {
  const std::string& alias = normalised_sysop_alias();

  MessageHeader h = decode_record<MessageHeader>(header);
  uint8_t bytes[MESSAGE_BLOCK_SIZE];
  const bool to_caller =
      h.to == door_state.users.user_name.view() || (h.to == sysop_name() && door_core.is_sysop);
  if (to_caller) {
    char read_form = 0;
    if (h.status == STATUS_PUBLIC) read_form = STATUS_PUBLIC_READ;
    if (h.status == STATUS_PRIVATE) read_form = STATUS_PRIVATE_READ;
    if (h.status == STATUS_RECEIVER_ONLY) read_form = STATUS_RECEIVER_ONLY_READ;
    if (read_form != 0 && base.position >= 1) {
      h.status = read_form;
      encode_record(h, bytes);
      const int32_t after = base.position;
      block_seek(base, after - 1);
      block_write(base, bytes);
      block_seek(base, after);
    }
  }
  const int32_t text_blocks = int32_t(h.block_count) - 1;

  PacketHeader p = packet_header_of(h);
  if (p.to == sysop_name()) p.to.set(alias);
  if (p.from == sysop_name()) p.from.set(alias);
  // Personal mail, as the reader's list of it: to the caller's name in any case.
  const bool personal = to_caller || equals_upper_case(h.to.view(), caller_name());
  out.message(out.context, p, personal);

  uint8_t block[MESSAGE_BLOCK_SIZE];
  for (int32_t i = 0; i < text_blocks && block_read(base, block); ++i) out.text(out.context, block);
}

// ---------------------------------------------------------------------------
// The extraction methods

namespace {

// Copies up to limit messages from the base's position on that the caller may
// receive, and when to_name is given only those addressed to that name.
int32_t copy_from_here(const MessageWriter& out, BlockFile& base, int32_t limit,
                       const std::string* to_name) {
  int32_t count = 0;
  uint8_t block[MESSAGE_BLOCK_SIZE];
  while (count < limit && block_read(base, block)) {
    const MessageHeader header = decode_record<MessageHeader>(block);
    if (is_visible(header) && is_active(header) && (to_name == nullptr || header.to == *to_name)) {
      ++count;
      progress_dot(count);
      copy_message(base, out, block);
    }
  }
  finish_progress(count);
  return count;
}

}  // namespace

int32_t extract_messages(const MessageWriter& out, BlockFile& base, int32_t limit) {
  return copy_from_here(out, base, limit, nullptr);
}

int32_t extract_since(const MessageWriter& out, BlockFile& base, int32_t pointer,
                      std::string_view index_name) {
  seek_message(base, pointer, index_name);
  return extract_messages(out, base, NO_LIMIT);
}

int32_t extract_your_mail(const MessageWriter& out, BlockFile& base, int32_t pointer,
                          std::string_view index_name) {
  seek_message(base, pointer, index_name);
  const std::string name = caller_name_upper();
  return copy_from_here(out, base, INT32_MAX, &name);
}

int32_t extract_last(const MessageWriter& out, BlockFile& base, int32_t count,
                     std::string_view index_name) {
  const BaseNumbers numbers = read_base_numbers(base);
  const int64_t s = int64_t(numbers.high_number) - count;
  if (s <= numbers.low_number) return extract_messages(out, base, NO_LIMIT);
  IndexFile index;
  open_index(index, index_name);
  const int64_t k = s - numbers.low_number;
  if (k >= index.records) {
    close_index(index);
    block_seek(base, base.size);
  } else {
    seek_by_index(base, index, int32_t(k));
  }
  return extract_messages(out, base, NO_LIMIT);
}

int32_t extract_first_kilobytes(const MessageWriter& out, BlockFile& base, int32_t kilobytes) {
  block_seek(base, 1);
  const int64_t limit = 8 * int64_t(kilobytes);
  int64_t taken = 0;
  int32_t count = 0;
  uint8_t block[MESSAGE_BLOCK_SIZE];
  while (taken < limit && block_read(base, block)) {
    const MessageHeader header = decode_record<MessageHeader>(block);
    if (is_visible(header) && is_active(header)) {
      ++count;
      progress_dot(count);
      copy_message(base, out, block);
      taken += header.block_count;
    }
  }
  finish_progress(count);
  return count;
}

int32_t extract_last_kilobytes(const MessageWriter& out, BlockFile& base, int32_t kilobytes) {
  int64_t p = int64_t(base.size) - 8 * int64_t(kilobytes);
  if (p < 1) p = 1;
  block_seek(base, int32_t(std::min<int64_t>(p, base.size)));
  scan_forward_to_header(base);
  return extract_messages(out, base, NO_LIMIT);
}

// ---------------------------------------------------------------------------
// Statistics

void show_base_statistics(std::string_view path, int32_t pointer) {
  const BaseNumbers numbers = read_base_numbers(path);
  newline();
  display_line(cyan_code() + "Message Base Statistics:");
  // With numbers 100 to 500, a pointer of 50 is shown as 100 and one of 700 as 500.
  int32_t r = pointer;
  if (r < numbers.low_number) r = numbers.low_number;
  if (r > numbers.high_number) r = numbers.high_number;
  newline();
  display_line("Low Msg Base Number           : " + number_text(numbers.low_number));
  display_line("High Msg Base Number          : " + number_text(numbers.high_number));
  display_line("Your last read pointer        : " + number_text(r));
  // Subtracting as double avoids an int32_t overflow when the numbers are far apart.
  display_line("Number of new message numbers : " + number_text(double(numbers.high_number) - r));
  newline();
}
