// The member header of an ARC archive as the file holds it: the marker, the
// method, the NUL-terminated name and the little-endian sizes, date, time and
// CRC. Method 1 members have the old, shorter header without the original size;
// the end mark is the marker and method 0 alone.
#pragma once
#include <cstddef>
#include <cstdint>

#include "records/fields.h"

struct ArcMemberHeader {
  uint8_t mark;           // 1Ah
  uint8_t method;         // 0 ends the archive
  char name[13];          // NUL-terminated, at most 12 characters
  LeU32 compressed_size;  // bytes of data after the header
  LeU16 date;             // DOS packed date
  LeU16 time;             // DOS packed time
  LeU16 crc;              // CRC-16 of the original bytes
  LeU32 original_size;    // not in the old header of method 1
};
constexpr size_t ARC_MEMBER_HEADER_SIZE = 29;
// The old header of method 1 ends before original_size.
constexpr size_t ARC_OLD_MEMBER_HEADER_SIZE = 25;
// The end mark: the marker and method 0.
constexpr size_t ARC_END_MARK_SIZE = 2;
static_assert(sizeof(ArcMemberHeader) == ARC_MEMBER_HEADER_SIZE &&
              is_record_image<ArcMemberHeader>);
static_assert(offsetof(ArcMemberHeader, mark) == 0);
static_assert(offsetof(ArcMemberHeader, method) == 1);
static_assert(offsetof(ArcMemberHeader, name) == 2);
static_assert(offsetof(ArcMemberHeader, compressed_size) == 15);
static_assert(offsetof(ArcMemberHeader, date) == 19);
static_assert(offsetof(ArcMemberHeader, time) == 21);
static_assert(offsetof(ArcMemberHeader, crc) == 23);
static_assert(offsetof(ArcMemberHeader, original_size) == ARC_OLD_MEMBER_HEADER_SIZE);
