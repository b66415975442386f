// dsz: watches the bytes of a transfer both ways, as they cross the line, and
// tells when the receiver has acknowledged the whole file and its end. The
// judgement of a transfer rests on this, not on the program's exit code.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

enum class WatchedProtocol { zmodem, ymodem, xmodem };

// What has crossed so far, and the parser state for each direction.
struct TransferWatch {
  WatchedProtocol protocol = WatchedProtocol::zmodem;
  long long file_size = -1;  // as known before (a file we send) or as the sender announced it

  // Results.
  long long acknowledged = 0;  // bytes of the file the receiver has acknowledged
  bool complete = false;       // the receiver acknowledged the whole file and its end
  bool session_over = false;   // and the session's closing exchange has crossed too
  bool cancelled = false;      // either side cancelled (a run of CAN)
  bool skipped = false;        // the receiver declined the file
  std::string failure;         // what the receiver or sender said went wrong, when it did

  // Zmodem: one frame reader per direction.
  struct FrameReader {
    int state = 0;
    int kind = 0;         // 'A', 'B' or 'C': the header's form
    uint8_t bytes[16]{};  // the header as read (binary, or hex digits)
    int count = 0;
    bool escape = false;
    int cans = 0;            // consecutive CAN bytes
    int crc_left = 0;        // subpacket check bytes still to come
    bool frame_end = false;  // the subpacket that ends is the frame's last
    bool wide_crc = false;   // the data's check is 32 bits
    bool want_data = false;  // the header just read is followed by data
    std::string subpacket;   // the first subpacket after ZFILE (name and size)
    bool in_file_info = false;
  } from_sender, from_receiver;
  long long eof_at = -1;         // the offset of the sender's last end of file, until answered
  bool receiver_placed = false;  // the receiver asked for a position since the file offer
  bool sender_finished = false;  // the sender ended the session (ZFIN)

  // X/Ymodem: the sender's stream is cut into blocks; the receiver's answers
  // apply to the last whole block or end of file the sender sent.
  int block_state = 0;
  int block_size = 0;
  int block_have = 0;
  uint8_t block[1024 + 5]{};
  bool crc_check = true;  // the receiver asked for CRC ('C') rather than a checksum (NAK)
  int sender_cans = 0;
  int receiver_cans = 0;
  enum class Unit { none, header, data, eot, batch_end } last_unit = Unit::none;
  int last_number = 0;
  int last_size = 0;
  int next_number = 1;   // the data block the receiver accepts next
  bool started = false;  // a block or the end of file has been sent in this file
  bool header_done = false;
};

// A watch for a protocol; file_size the size of the file we send, or -1.
TransferWatch transfer_watch(WatchedProtocol protocol, long long file_size);
// Bytes the sender put on the line, in order.
void watch_sender(TransferWatch& watch, const uint8_t* data, size_t size);
// Bytes the receiver put on the line, in order.
void watch_receiver(TransferWatch& watch, const uint8_t* data, size_t size);
