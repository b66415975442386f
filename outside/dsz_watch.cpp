// dsz: the protocol watches. Zmodem is read as frames (headers checked by
// their CRC, data subpackets skipped but for the file offer); X/Ymodem as
// blocks the sender sends and the answers the receiver gives to each.
#include "outside/dsz_watch.h"

#include <cstdlib>

namespace {

// Follows a transfer from its bytes alone and keeps in a TransferWatch how far the receiver has
// got. All parser state lives in the watch, so the input may be cut into pieces anywhere. Zmodem
// bytes of both directions run through the same frame reader, which passes checked headers to
// sender_header or receiver_header. For X/Ymodem the sender's bytes are gathered into blocks, and
// the receiver's ACK is applied to the last unit sent. The two directions must be fed in the order
// they crossed, since an answer is matched with what the sender said before it.
constexpr uint8_t SOH = 0x01, STX = 0x02, EOT = 0x04, ACK = 0x06, NAK = 0x15, CAN = 0x18;
constexpr uint8_t ZPAD = '*', ZDLE = CAN;
constexpr uint8_t XON = 0x11, XOFF = 0x13;

// Zmodem frame types.
enum : uint8_t {
  ZRINIT = 1,
  ZSINIT = 2,
  ZACK = 3,
  ZFILE = 4,
  ZSKIP = 5,
  ZABORT = 7,
  ZFIN = 8,
  ZRPOS = 9,
  ZDATA = 10,
  ZEOF = 11,
  ZFERR = 12,
  ZCOMMAND = 18,
};

// Polynomial 0x1021, high bit first, starting from 0: serves the hex and 'A' Zmodem headers as
// well as X/Ymodem blocks.
uint16_t crc16(const uint8_t* data, size_t size) {
  uint16_t crc = 0;
  for (size_t i = 0; i < size; ++i) {
    crc = uint16_t(crc ^ (data[i] << 8));
    for (int b = 0; b < 8; ++b)
      crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
  }
  return crc;
}

uint32_t crc32(const uint8_t* data, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int b = 0; b < 8; ++b) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

// Takes lower-case digits only; for anything else the -1 makes header_read drop the whole header.
int hex_value(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The decimal size after the file name of a Zmodem or Ymodem file offer.
long long offered_size(const uint8_t* data, size_t size) {
  size_t i = 0;
  while (i < size && data[i] != 0) ++i;
  // An empty name, or nothing after the name's terminating zero, gives -1, which callers treat as
  // size unknown.
  if (i == 0 || i + 1 >= size) return -1;
  ++i;
  if (data[i] < '0' || data[i] > '9') return -1;
  long long n = 0;
  // The bound on n stops the loop long before another digit could overflow a long long.
  while (i < size && data[i] >= '0' && data[i] <= '9' && n < (1LL << 50))
    n = n * 10 + (data[i++] - '0');
  return n;
}

// --- Zmodem ---

enum ReaderState { HUNT, PAD, PAD_ZDLE, HEADER, DATA, DATA_CRC };

// A new file offer forgets the previous placement and end of file, so that an old ZEOF cannot
// complete the new file.
void sender_header(TransferWatch& w, uint8_t type, long long pos) {
  switch (type) {
    case ZFILE:
      w.receiver_placed = false;
      w.eof_at = -1;
      break;
    case ZEOF:
      w.eof_at = pos;
      break;
    case ZFIN:
      w.sender_finished = true;
      break;
    case ZABORT:
      if (!w.complete) w.failure = "the sender aborted the session";
      break;
    default:
      break;
  }
}

// A file completes through ZRPOS or ZACK, then the sender's ZEOF, then ZRINIT. With size 3000:
// ZRPOS 0, ZEOF 3000, ZRINIT sets acknowledged to 3000. A ZRPOS 2048 after that ZEOF clears
// eof_at, so a ZRINIT counts only once the sender has sent ZEOF again.
void receiver_header(TransferWatch& w, uint8_t type, long long pos) {
  switch (type) {
    case ZRPOS:
      // A position asked for: any end of file on its way is not accepted.
      w.receiver_placed = true;
      w.eof_at = -1;
      // Only ever raised here: a receiver that asks again for an earlier position does not lower
      // the count.
      if (!w.complete && pos > w.acknowledged) w.acknowledged = pos;
      break;
    case ZACK:
      w.receiver_placed = true;
      break;
    case ZRINIT:
      // Ready for the next file: the end of file was accepted at that offset.
      if (!w.complete && w.receiver_placed && w.eof_at >= 0 &&
          (w.file_size < 0 || w.eof_at == w.file_size)) {
        w.complete = true;
        w.acknowledged = w.eof_at;
        w.file_size = w.eof_at;
      }
      w.receiver_placed = false;
      break;
    case ZSKIP:
      if (!w.complete) w.skipped = true;
      break;
    case ZFIN:
      if (w.complete && w.sender_finished) w.session_over = true;
      break;
    case ZFERR:
      if (!w.complete) w.failure = "the receiver could not write the file";
      break;
    case ZABORT:
      if (!w.complete) w.failure = "the receiver aborted the session";
      break;
    default:
      break;
  }
}

// A header is a type, four position bytes and a check of two bytes, or four for kind 'C'. A bad
// digit or check returns before anything in the watch changes.
void header_read(TransferWatch& w, TransferWatch::FrameReader& r, bool from_sender) {
  uint8_t h[9];
  if (r.kind == 'B') {
    for (int i = 0; i < 7; ++i) {
      int hi = hex_value(r.bytes[2 * i]), lo = hex_value(r.bytes[2 * i + 1]);
      if (hi < 0 || lo < 0) return;
      h[i] = uint8_t(hi * 16 + lo);
    }
  } else {
    for (int i = 0; i < r.count; ++i) h[i] = r.bytes[i];
  }
  if (r.kind == 'C') {
    uint32_t got =
        uint32_t(h[5]) | uint32_t(h[6]) << 8 | uint32_t(h[7]) << 16 | uint32_t(h[8]) << 24;
    if (crc32(h, 5) != got) return;
  } else {
    if (crc16(h, 5) != uint16_t(h[5] << 8 | h[6])) return;
  }
  uint8_t type = h[0];
  // The position comes low byte first: 00 04 00 00 is 1024. The unsigned type keeps offsets above
  // 2 GB positive.
  long long pos = static_cast<long long>(uint32_t(h[1]) | uint32_t(h[2]) << 8 |
                                         uint32_t(h[3]) << 16 | uint32_t(h[4]) << 24);
  if (from_sender) {
    sender_header(w, type, pos);
    // These sender frames carry data subpackets, which must be read as such, or their content
    // could be taken for headers.
    if (type == ZFILE || type == ZDATA || type == ZSINIT || type == ZCOMMAND) {
      r.want_data = true;
      r.wide_crc = r.kind == 'C';
      r.in_file_info = type == ZFILE;
      r.subpacket.clear();
    }
  } else {
    receiver_header(w, type, pos);
  }
}

// One byte of ZDLE-escaped text: -1 nothing yet (an escape, a flow-control
// byte), -2 not a valid escape, 0x100 + c the end of a subpacket, else the byte.
int unescape(TransferWatch::FrameReader& r, uint8_t c) {
  if (r.escape) {
    r.escape = false;
    if (c >= 'h' && c <= 'k') return 0x100 + c;
    if (c == 'l') return 0x7F;
    if (c == 'm') return 0xFF;
    // The escaped byte has bit 6 flipped: ZDLE followed by 'X' (0x58) stands for 0x18, the CAN
    // byte itself.
    if ((c & 0x60) == 0x40) return c ^ 0x40;
    return -2;
  }
  if (c == ZDLE) {
    r.escape = true;
    return -1;
  }
  // Masking off the top bit drops 0x91 and 0x93 as well as plain XON and XOFF.
  if ((c & 0x7F) == XON || (c & 0x7F) == XOFF) return -1;
  return c;
}

void zmodem_byte(TransferWatch& w, TransferWatch::FrameReader& r, uint8_t c, bool from_sender) {
  // CAN is also the escape byte, so a single one means nothing; only five in a row, in whatever
  // state, count as a cancel.
  r.cans = c == CAN ? r.cans + 1 : 0;
  if (r.cans >= 5 && !w.complete) w.cancelled = true;
  switch (r.state) {
    case HUNT:
      if (c == ZPAD) r.state = PAD;
      return;
    case PAD:
      if (c == ZDLE)
        r.state = PAD_ZDLE;
      else if (c != ZPAD)
        r.state = HUNT;
      return;
    case PAD_ZDLE:
      if (c == 'A' || c == 'B' || c == 'C') {
        r.kind = c;
        r.count = 0;
        r.escape = false;
        r.state = HEADER;
      } else {
        r.state = c == ZPAD ? PAD : HUNT;
      }
      return;
    case HEADER: {
      // 14 hex digits make 7 bytes; 'A' is 5 + 2 bytes and 'C' 5 + 4, counted after unescaping.
      int need = r.kind == 'B' ? 14 : r.kind == 'A' ? 7 : 9;
      int v = c;
      if (r.kind != 'B') {
        v = unescape(r, c);
        if (v == -1) return;
        if (v < 0 || v > 0xFF) {
          r.state = HUNT;
          return;
        }
      }
      r.bytes[r.count++] = uint8_t(v);
      if (r.count < need) return;
      // Cleared first because header_read sets it only for a valid header; a damaged one thus
      // leads back to HUNT.
      r.want_data = false;
      header_read(w, r, from_sender);
      r.escape = false;
      r.state = r.want_data ? DATA : HUNT;
      return;
    }
    case DATA: {
      int v = unescape(r, c);
      if (v == -1) return;
      if (v == -2) {
        r.state = HUNT;
        return;
      }
      if (v >= 0x100) {
        // After 'h' or 'k' the next thing is a new header; after 'i' or 'j' another subpacket of
        // the same frame follows.
        r.frame_end = v == 0x100 + 'h' || v == 0x100 + 'k';
        r.crc_left = r.wide_crc ? 4 : 2;
        r.state = DATA_CRC;
        return;
      }
      if (r.in_file_info && r.subpacket.size() < 2048) r.subpacket += char(v);
      return;
    }
    case DATA_CRC: {
      // Check bytes may be escaped too, so they are counted after unescaping rather than as line
      // bytes.
      int v = unescape(r, c);
      if (v == -1) return;
      if (v < 0 || v > 0xFF) {
        r.state = HUNT;
        return;
      }
      if (--r.crc_left > 0) return;
      if (r.in_file_info) {
        r.in_file_info = false;
        long long size =
            offered_size(reinterpret_cast<const uint8_t*>(r.subpacket.data()), r.subpacket.size());
        // A size known beforehand wins over the announced one.
        if (w.file_size < 0) w.file_size = size;
      }
      r.state = r.frame_end ? HUNT : DATA;
      return;
    }
  }
}

// --- X/Ymodem ---

void block_read(TransferWatch& w) {
  const uint8_t* b = w.block;
  // The second byte is the complement of the block number: block 1 comes as 01 FE, which add up to
  // FF.
  if (uint8_t(b[0] + b[1]) != 0xFF) return;
  const uint8_t* data = b + 2;
  int size = w.block_size;
  if (w.crc_check) {
    if (crc16(data, size_t(size)) != uint16_t(data[size] << 8 | data[size + 1])) return;
  } else {
    uint8_t sum = 0;
    for (int i = 0; i < size; ++i) sum = uint8_t(sum + data[i]);
    if (sum != data[size]) return;
  }
  w.started = true;
  // Number 0 is a file offer only until the header is acknowledged; later it is data block 256,
  // whose number has wrapped. An empty name ends the batch.
  if (w.protocol == WatchedProtocol::ymodem && !w.header_done && b[0] == 0) {
    if (data[0] == 0) {
      w.last_unit = TransferWatch::Unit::batch_end;
    } else {
      w.last_unit = TransferWatch::Unit::header;
      long long announced = offered_size(data, size_t(size));
      if (announced >= 0 && w.file_size < 0) w.file_size = announced;
    }
    return;
  }
  w.last_unit = TransferWatch::Unit::data;
  w.last_number = b[0];
  w.last_size = size;
}

void block_sender_byte(TransferWatch& w, uint8_t c) {
  if (w.block_state == 0) {
    // CANs are counted only between blocks, since a block's data may hold any byte.
    w.sender_cans = c == CAN ? w.sender_cans + 1 : 0;
    if (w.sender_cans >= 2 && !w.complete) w.cancelled = true;
    if (c == SOH || c == STX) {
      w.block_size = c == SOH ? 128 : 1024;
      w.block_have = 0;
      w.block_state = 1;
    } else if (c == EOT) {
      w.started = true;
      w.last_unit = TransferWatch::Unit::eot;
    }
    return;
  }
  w.block[w.block_have++] = c;
  // Number, complement, data and check: 132 bytes after SOH with CRC, 131 with a checksum.
  if (w.block_have < 2 + w.block_size + (w.crc_check ? 2 : 1)) return;
  w.block_state = 0;
  block_read(w);
}

void block_receiver_byte(TransferWatch& w, uint8_t c) {
  using Unit = TransferWatch::Unit;
  w.receiver_cans = c == CAN ? w.receiver_cans + 1 : 0;
  if (w.receiver_cans >= 2 && !w.complete) w.cancelled = true;
  if (c == 'C' || c == 'G') {
    w.crc_check = true;
  } else if (c == NAK) {
    // Before the first block a NAK asks for checksums; later it refuses a block and leaves the
    // check as it is.
    if (!w.started) w.crc_check = false;
    // With the refused unit forgotten, a stray ACK cannot credit it.
    w.last_unit = Unit::none;
  } else if (c == ACK) {
    switch (w.last_unit) {
      case Unit::header:
        w.header_done = true;
        w.acknowledged = 0;
        w.next_number = 1;
        break;
      case Unit::data:
        // Block numbers are one byte while next_number keeps counting: at 256 it matches number 0.
        // A block sent again after its ACK has an old number and is not added twice.
        if (w.last_number == (w.next_number & 0xFF)) {
          w.acknowledged += w.last_size;
          ++w.next_number;
        }
        break;
      case Unit::eot:
        // A 300-byte file sent in three 128-byte blocks has 384 acknowledged, which passes here
        // and is then set back to 300.
        if (!w.complete && (w.protocol == WatchedProtocol::xmodem || w.header_done) &&
            (w.file_size < 0 || w.acknowledged >= w.file_size)) {
          w.complete = true;
          // The last block's padding is no part of a file of announced size.
          if (w.file_size < 0)
            w.file_size = w.acknowledged;
          else
            w.acknowledged = w.file_size;
          // Xmodem has no closing exchange after the end of file; Ymodem waits for the ACK of the
          // empty offer.
          if (w.protocol == WatchedProtocol::xmodem) w.session_over = true;
        }
        w.header_done = false;  // Ymodem: the batch goes on with the next file offer
        break;
      case Unit::batch_end:
        if (w.complete) w.session_over = true;
        break;
      case Unit::none:
        break;
    }
    // One ACK answers one unit, so a repeated ACK changes nothing.
    w.last_unit = Unit::none;
  }
}

}  // namespace

TransferWatch transfer_watch(WatchedProtocol protocol, long long file_size) {
  TransferWatch w;
  w.protocol = protocol;
  w.file_size = file_size;
  return w;
}

void watch_sender(TransferWatch& watch, const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (watch.protocol == WatchedProtocol::zmodem)
      zmodem_byte(watch, watch.from_sender, data[i], true);
    else
      block_sender_byte(watch, data[i]);
  }
}

void watch_receiver(TransferWatch& watch, const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (watch.protocol == WatchedProtocol::zmodem)
      zmodem_byte(watch, watch.from_receiver, data[i], false);
    else
      block_receiver_byte(watch, data[i]);
  }
}
