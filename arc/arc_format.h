// The ARC archive's member header as held in memory (its file image is
// records/arc_records.h), its CRC-16, the method numbers, and the rule for member
// names that may be written into a directory.
#pragma once
#include <cstddef>
#include <cstdint>

#include "records/arc_records.h"

// Every member header starts with this marker; method 0 after it ends the archive.
constexpr uint8_t ARC_MARK = 0x1A;

enum : uint8_t {
  ARC_END = 0,
  ARC_STORED_OLD = 1,  // stored, with the old 25-byte header (no original size)
  ARC_STORED = 2,
  ARC_PACKED = 3,    // RLE90
  ARC_SQUEEZED = 4,  // RLE90, then static Huffman
  ARC_CRUNCHED_OLD5 = 5,
  ARC_CRUNCHED_OLD6 = 6,
  ARC_CRUNCHED_OLD7 = 7,
  ARC_CRUNCHED = 8,  // RLE90, then LZW of 9 to 12 bits
  ARC_SQUASHED = 9,  // LZW of 9 to 13 bits
};

// Sizes of a member header in the file, the marker included, and of the end mark.
constexpr size_t ARC_HEADER_SIZE = ARC_MEMBER_HEADER_SIZE;
constexpr size_t ARC_OLD_HEADER_SIZE = ARC_OLD_MEMBER_HEADER_SIZE;
constexpr size_t ARC_END_SIZE = ARC_END_MARK_SIZE;

// One member header as it is held in memory (arc_header_write and arc_header_read
// copy it to and from the file's image).
struct ArcHeader {
  uint8_t method = ARC_END;
  char name[13] = {};            // NUL-terminated, at most 12 characters
  uint32_t compressed_size = 0;  // bytes of data after the header
  uint16_t date = 0;             // DOS packed date
  uint16_t time = 0;             // DOS packed time
  uint16_t crc = 0;              // CRC-16 of the original bytes
  uint32_t original_size = 0;    // for method 1: equal to compressed_size
};
static_assert(sizeof(ArcHeader) == 32, "ArcHeader keeps its fixed layout");

// Why an archive or a member is refused.
enum ArcError : uint8_t {
  ARC_OK = 0,
  ARC_ERR_SHORT_HEADER,    // the archive ends inside a header (or before its end mark)
  ARC_ERR_BAD_MARK,        // a header does not start with 1Ah
  ARC_ERR_TRUNCATED,       // the archive ends inside a member's data
  ARC_ERR_BAD_CRC,         // the decoded bytes do not have the header's CRC
  ARC_ERR_UNKNOWN_METHOD,  // a method this archiver cannot decode
  ARC_ERR_BAD_CODE,        // the compressed data does not decode
  ARC_ERR_TOO_LARGE,       // the data decodes to more bytes than the header claims
  ARC_ERR_TOO_SHORT,       // the data decodes to fewer bytes than the header claims
  ARC_ERR_BAD_NAME,        // the member name is not a plain file name
  ARC_ERR_WRITE,           // the decoded bytes could not be written
  ARC_ERR_READ,            // the archive could not be read
};
// A short text for each reason ("bad CRC", ...).
const char* arc_error_text(ArcError error);

// The ARC CRC-16 (polynomial A001h reflected, start 0, no final xor), continued
// from crc over size bytes.
uint16_t arc_crc_update(uint16_t crc, const uint8_t* data, size_t size);

// Writes the header's bytes (marker included) into out: ARC_OLD_HEADER_SIZE bytes
// for method 1, otherwise ARC_HEADER_SIZE. Returns the count written.
size_t arc_header_write(const ArcHeader& header, uint8_t* out);
// Writes the end mark 1A 00 into out (ARC_END_SIZE bytes).
void arc_end_write(uint8_t* out);
// Reads a header from available bytes at data. On success header_size is the
// header's length in the file (2 for the end mark, whose method is ARC_END). A name
// field without its NUL gives ARC_ERR_BAD_NAME (the header is filled all the same).
ArcError arc_header_read(const uint8_t* data, size_t available, ArcHeader& header,
                         size_t& header_size);

// Why a member name is no plain DOS file name that may be created in a target
// directory, or null when it is one: one to eight characters, optionally a dot
// and one to three more, of the characters DOS names hold (letters, digits,
// ! # $ % & ' ( ) - @ ^ _ ` { } ~ and bytes from 80h); not a device (CON, AUX,
// PRN, NUL, COM1-COM9, LPT1-LPT9, CLOCK$, with any extension, in any case).
const char* arc_member_name_fault(const char* name);
// True when arc_member_name_fault finds nothing.
bool arc_member_name_ok(const char* name);

// The method's name in listings ("Stored", "Packed", "Squeezed", "Crunched",
// "Squashed", or "Unknown").
const char* arc_method_name(uint8_t method);
