// The records of a QWK packet that quillmail writes and reads: the 128-byte
// message header of MESSAGES.DAT and of a reply file <BBSID>.MSG (the packet
// header's layout up to the active byte, then the conference, the number within
// the packet and the tag-line mark), and the 5-byte record of a conference index
// <nnn>.NDX.
#pragma once
#include <cstddef>
#include <cstdint>

#include "records/fields.h"

// tag_line: a network tag line follows the text.
constexpr char QWK_TAG_LINE = '*';

struct QwkMessageHeader {
  char status;              // as in the packet header
  NumberText<7> number;     // the message number; in a reply, the reply's conference
  BlankText<8> date;        // mm-dd-yy
  BlankText<5> time;        // hh:mm
  BlankText<25> to;         //
  BlankText<25> from;       //
  BlankText<25> subject;    //
  BlankText<12> password;   //
  NumberText<8> reference;  //
  NumberText<6> blocks;     // 128-byte blocks of the message, this header included
  uint8_t active;           // 225 active, 226 killed
  LeU16 conference;         //
  LeU16 logical_number;     // 1 for the packet's first message
  char tag_line;            // QWK_TAG_LINE or a blank
};
constexpr size_t QWK_MESSAGE_HEADER_SIZE = 128;
static_assert(sizeof(QwkMessageHeader) == QWK_MESSAGE_HEADER_SIZE &&
              is_record_image<QwkMessageHeader>);
static_assert(offsetof(QwkMessageHeader, status) == 0);
static_assert(offsetof(QwkMessageHeader, number) == 1);
static_assert(offsetof(QwkMessageHeader, date) == 8);
static_assert(offsetof(QwkMessageHeader, time) == 16);
static_assert(offsetof(QwkMessageHeader, to) == 21);
static_assert(offsetof(QwkMessageHeader, from) == 46);
static_assert(offsetof(QwkMessageHeader, subject) == 71);
static_assert(offsetof(QwkMessageHeader, password) == 96);
static_assert(offsetof(QwkMessageHeader, reference) == 108);
static_assert(offsetof(QwkMessageHeader, blocks) == 116);
static_assert(offsetof(QwkMessageHeader, active) == 122);
static_assert(offsetof(QwkMessageHeader, conference) == 123);
static_assert(offsetof(QwkMessageHeader, logical_number) == 125);
static_assert(offsetof(QwkMessageHeader, tag_line) == 127);

// One message in a conference index (and in PERSONAL.NDX).
struct QwkIndexRecord {
  MbfSingle header_block;  // 1-based block of the header in MESSAGES.DAT (block 0 is 1)
  uint8_t conference_low;  // the conference number's low byte
};
constexpr size_t QWK_INDEX_RECORD_SIZE = 5;
static_assert(sizeof(QwkIndexRecord) == QWK_INDEX_RECORD_SIZE && is_record_image<QwkIndexRecord>);
static_assert(offsetof(QwkIndexRecord, header_block) == 0);
static_assert(offsetof(QwkIndexRecord, conference_low) == 4);

// Block 0 of MESSAGES.DAT (an identification text, which readers skip) and of a
// reply file <BBSID>.MSG (the BBS ID, left-aligned): a text padded with blanks.
struct QwkFirstBlock {
  BlankText<128> text;
};
constexpr size_t QWK_FIRST_BLOCK_SIZE = 128;
static_assert(sizeof(QwkFirstBlock) == QWK_FIRST_BLOCK_SIZE && is_record_image<QwkFirstBlock>);
