// Reading PCBoard's message bases for the mail download: files of 128-byte blocks,
// the base numbers, recognising headers, finding the starting message through the
// index or by scanning, the may-receive decision, copying a message into a
// conference file of the packet, the six extraction methods and the base statistics.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "records/message_base_records.h"
#include "records/packet_records.h"

// Blocks held in a BlockFile's buffer: 32 KB, so a long extraction makes few calls to DOS.
constexpr int32_t BLOCK_BUFFER_BLOCKS = 256;

// An open file of 128-byte blocks (a message base or a conference file of the
// packet), opened with shared read/write access (deny none). Reads go through a
// buffer of whole blocks; sequential writes are collected and written in runs
// (block_flush, block_seek to a read, block_close). Only whole blocks count: a
// trailing piece shorter than a block is never read.
struct BlockFile {
  int16_t handle = -1;
  std::string name;      // for error messages
  int32_t position = 0;  // the block the next read or write takes
  int32_t size = 0;      // blocks in the file
  int32_t buffer_start = 0;
  int32_t buffer_count = 0;   // blocks held in the buffer
  bool buffer_dirty = false;  // the buffer holds writes not yet in the file
  uint8_t buffer[BLOCK_BUFFER_BLOCKS * MESSAGE_BLOCK_SIZE] = {};
};

// Opens an existing file; a file that cannot be opened is a fatal run-time error
// (the DOS error report names it on the local screen). Position 0.
void block_open(BlockFile& file, std::string_view name);
// Creates an empty file (or empties one); failures as block_open.
void block_create(BlockFile& file, std::string_view name);
// Writes what is pending and closes the file.
void block_close(BlockFile& file);
// Sets the position; a block beyond the end is taken as the end.
void block_seek(BlockFile& file, int32_t block);
bool block_at_end(const BlockFile& file);
// Reads the block at the position and moves past it; false (nothing read) at the end.
bool block_read(BlockFile& file, uint8_t* block);
// Writes the block at the position (appending at the end) and moves past it.
void block_write(BlockFile& file, const uint8_t* block);
// Writes the collected blocks into the file.
void block_flush(BlockFile& file);
// Reads the file's size again (another node or PCBoard may have appended).
void block_refresh_size(BlockFile& file);

// The base's numbers, truncated toward zero.
struct BaseNumbers {
  int32_t high_number = 0;
  int32_t low_number = 0;
};
// Reads block 0; the base is left at block 1. A base without a block 0 is a fatal
// error naming the file.
BaseNumbers read_base_numbers(BlockFile& base);
// Opens the base, reads block 0 and closes it again.
BaseNumbers read_base_numbers(std::string_view path);

// True when the 128-byte block is recognised as a MessageHeader.
bool is_message_header(const uint8_t* block);
// Moves back to the nearest header at or before the block before the position
// (block 1 when there is none).
void scan_back_to_header(BlockFile& base);
// Moves forward to the next header (the end when there is none).
void scan_forward_to_header(BlockFile& base);
// True when the caller may receive the message whose header is the block.
bool is_visible(const uint8_t* block);
// Bytes a to b (1-based) of the block as text, at most 25 characters.
std::string header_text(const uint8_t* block, int a, int b);

// Positions the base at the header of the message whose number the index gives
// for n (the nearest lower message present; the first or last message outside).
void seek_message(BlockFile& base, int32_t n, std::string_view index_name);

// The blinking dot after the count-th copied message (1, 2, ...), and the closing
// steps with the line " N messages extracted.".
void progress_dot(int32_t count);
void finish_progress(int32_t count);

// Where the extraction puts the messages it picks: a conference file of the
// door's packet, or a QWK packet. message: a message's packet header (personal:
// it is addressed to the caller); then text, once for each of its text blocks.
struct MessageWriter {
  void (*message)(void* context, const PacketHeader& header, bool personal) = nullptr;
  void (*text)(void* context, const uint8_t* block) = nullptr;
  void* context = nullptr;
};
// The writer into a conference file: each header and text block as it comes.
MessageWriter conference_file_writer(BlockFile& conference_file);

// header: the block just read from the base, which is positioned just after it.
// Marks a message to the caller as read in the base, converts the header to a
// PacketHeader and hands it and the message's text blocks to the writer; the
// base is left after the message.
void copy_message(BlockFile& base, const MessageWriter& out, const uint8_t* header);

// The extraction methods: each reads the base from its position (2.3 puts it at
// block 1) and hands the messages it picks to the writer; each returns how many
// messages it copied. pointer: the caller's last-read pointer's value.
int32_t extract_messages(const MessageWriter& out, BlockFile& base, int32_t limit);  // F
int32_t extract_since(const MessageWriter& out, BlockFile& base, int32_t pointer,
                      std::string_view index_name);  // A
int32_t extract_your_mail(const MessageWriter& out, BlockFile& base, int32_t pointer,
                          std::string_view index_name);  // Y
int32_t extract_last(const MessageWriter& out, BlockFile& base, int32_t count,
                     std::string_view index_name);  // L
int32_t extract_first_kilobytes(const MessageWriter& out, BlockFile& base,
                                int32_t kilobytes);  // M
int32_t extract_last_kilobytes(const MessageWriter& out, BlockFile& base,
                               int32_t kilobytes);  // K

// The same into a conference file, appended at its position.
inline void copy_message(BlockFile& base, BlockFile& conference_file, const uint8_t* header) {
  copy_message(base, conference_file_writer(conference_file), header);
}
inline int32_t extract_messages(BlockFile& conference_file, BlockFile& base, int32_t limit) {
  return extract_messages(conference_file_writer(conference_file), base, limit);
}
inline int32_t extract_since(BlockFile& conference_file, BlockFile& base, int32_t pointer,
                             std::string_view index_name) {
  return extract_since(conference_file_writer(conference_file), base, pointer, index_name);
}
inline int32_t extract_your_mail(BlockFile& conference_file, BlockFile& base, int32_t pointer,
                                 std::string_view index_name) {
  return extract_your_mail(conference_file_writer(conference_file), base, pointer, index_name);
}
inline int32_t extract_last(BlockFile& conference_file, BlockFile& base, int32_t count,
                            std::string_view index_name) {
  return extract_last(conference_file_writer(conference_file), base, count, index_name);
}
inline int32_t extract_first_kilobytes(BlockFile& conference_file, BlockFile& base,
                                       int32_t kilobytes) {
  return extract_first_kilobytes(conference_file_writer(conference_file), base, kilobytes);
}
inline int32_t extract_last_kilobytes(BlockFile& conference_file, BlockFile& base,
                                      int32_t kilobytes) {
  return extract_last_kilobytes(conference_file_writer(conference_file), base, kilobytes);
}

// Displays the low and high message numbers of the base at path, the caller's
// pointer r (kept within them for the display) and the new message numbers.
void show_base_statistics(std::string_view path, int32_t pointer);

// The caller's USERS name, upper case and padded to 25, as headers hold names.
std::string caller_name_upper();
