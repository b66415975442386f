// Reading a QWK reply packet (a ZIP archive holding <BBSID>.MSG, and optionally
// HEADERS.DAT and TODOOR.EXT) into the board's reply form, one reply at a time,
// and the changes of the caller's configuration it asks for:
// its conference, a packet header and its text blocks in code page 437. Replies
// written in UTF-8 are converted, and the long To/From/Subject lines a reader
// puts at the top of a reply's text become the header's fields. The archive is
// read bounded (see zip_reader.h); whatever it holds, the reader stops with one
// line saying what is wrong.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qwk/zip_reader.h"
#include "records/packet_records.h"

// The board's bounds for one reply packet; a packet past one of them is refused
// whole.
constexpr size_t QWK_PACKET_REPLY_BOUND = 10000;
constexpr size_t QWK_CONFERENCE_REPLY_BOUND = 2000;
// A reply file's name ends in the conference number, at most three digits in DOS.
constexpr long QWK_HIGHEST_REPLY_CONFERENCE = 999;
struct QwkReplyLimits {
  ZipLimits zip;
  size_t packet_replies = QWK_PACKET_REPLY_BOUND;
  size_t conference_replies = QWK_CONFERENCE_REPLY_BOUND;
  // Replies to this name with the subject ADD or DROP are changes of the
  // caller's configuration, not mail ("" : every reply is mail).
  std::string control_name;
};

// The name the board's control messages go to (DOOR.ID's CONTROLNAME).
constexpr const char* QWK_CONTROL_NAME = "QUILLPOST";

// A change of the caller's stored choices that a reply packet asks for: a line
// "AREA <n> <mode>" of TODOOR.EXT (D drops the conference; a and g add it for
// all mail, p for the caller's own), or a control message in conference n.
enum class QwkAreaMode : uint8_t { drop, all_mail, own_mail };
struct QwkAreaChange {
  uint16_t conference = 0;
  QwkAreaMode mode = QwkAreaMode::drop;
};

// One reply as the board posts it: header.active 225, header.blocks one more
// than the text's blocks; text whole 128-byte blocks.
struct QwkReply {
  uint16_t conference = 0;
  PacketHeader header;
  std::string text;
};

// Receives each reply in the packet's order; false (with error set) stops the
// reading.
struct QwkReplyOutput {
  bool (*reply)(void* context, const QwkReply& reply, std::string& error) = nullptr;
  void* context = nullptr;
};

// What the packet was.
struct QwkReplyPacket {
  std::string bbs_id;  // block 0's ID, upper case
  std::string member;  // the .MSG member's name as the archive holds it
  uint16_t dos_date = 0;
  uint16_t dos_time = 0;
  size_t replies = 0;                  // handed on as mail
  std::vector<QwkAreaChange> changes;  // TODOOR.EXT's, then the control messages', in order
};

// Reads the reply packet. codename "" takes the archive's one .MSG member and
// its block 0's ID, whatever it is; otherwise the member is <codename>.MSG (in
// any case) and block 0 must start with the codename. Every reply is checked
// before it is handed on, but the counts, the CRC and the end of the archive
// only at the end: on failure (one line in error) what output received is to
// be thrown away.
bool read_qwk_reply(const ZipSource& source, const std::string& codename,
                    const QwkReplyLimits& limits, const QwkReplyOutput& output,
                    QwkReplyPacket& packet, std::string& error);

// True when the text is valid UTF-8 and holds at least one sequence of two or
// more bytes. cut_end: a sequence cut off at the text's end (a field cut to its
// width) counts as valid.
bool qwk_is_utf8(std::string_view text, bool cut_end = false);
// Each valid UTF-8 sequence of two or more bytes as its code page 437 byte, '?'
// where the code page has none; every other byte as it is. cut_end: a sequence
// cut off at the text's end is dropped.
std::string qwk_utf8_to_cp437(std::string_view text, bool cut_end = false);
