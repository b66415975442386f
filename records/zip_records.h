// The records of a ZIP archive (the container of a QWK mail and reply packet):
// the local file header before each member's data, the central directory entry
// of each member and the end of central directory record. Only the plain form is
// used: no ZIP64, no data descriptor on reading, no multi-disk archives.
#pragma once
#include <cstddef>
#include <cstdint>

#include "records/fields.h"

constexpr uint32_t ZIP_LOCAL_SIGNATURE = 0x04034b50;    // "PK\3\4"
constexpr uint32_t ZIP_CENTRAL_SIGNATURE = 0x02014b50;  // "PK\1\2"
constexpr uint32_t ZIP_END_SIGNATURE = 0x06054b50;      // "PK\5\6"
// Compression methods.
constexpr uint16_t ZIP_STORED = 0;
constexpr uint16_t ZIP_DEFLATED = 8;
// General purpose flags.
constexpr uint16_t ZIP_FLAG_ENCRYPTED = 0x0001;
constexpr uint16_t ZIP_FLAG_DATA_DESCRIPTOR = 0x0008;
constexpr uint16_t ZIP_FLAG_STRONG_ENCRYPTION = 0x0040;
// "version needed to extract" for deflate: 2.0.
constexpr uint16_t ZIP_VERSION_DEFLATE = 20;
// A 32-bit size or offset field of this value means its ZIP64 field holds it.
constexpr uint32_t ZIP_SIZE_IN_ZIP64 = 0xFFFFFFFF;

// Before each member's data; the name (name_length bytes) and the extra field
// (extra_length bytes) follow it.
struct ZipLocalHeader {
  LeU32 signature;        // ZIP_LOCAL_SIGNATURE
  LeU16 version_needed;   //
  LeU16 flags;            // ZIP_FLAG_...
  LeU16 method;           // ZIP_STORED or ZIP_DEFLATED
  LeU16 dos_time;         // hours << 11 | minutes << 5 | seconds / 2
  LeU16 dos_date;         // (year - 1980) << 9 | month << 5 | day
  LeU32 crc32;            //
  LeU32 compressed_size;  //
  LeU32 size;             // uncompressed
  LeU16 name_length;      //
  LeU16 extra_length;     //
};
constexpr size_t ZIP_LOCAL_HEADER_SIZE = 30;
static_assert(sizeof(ZipLocalHeader) == ZIP_LOCAL_HEADER_SIZE && is_record_image<ZipLocalHeader>);
static_assert(offsetof(ZipLocalHeader, signature) == 0);
static_assert(offsetof(ZipLocalHeader, version_needed) == 4);
static_assert(offsetof(ZipLocalHeader, flags) == 6);
static_assert(offsetof(ZipLocalHeader, method) == 8);
static_assert(offsetof(ZipLocalHeader, dos_time) == 10);
static_assert(offsetof(ZipLocalHeader, dos_date) == 12);
static_assert(offsetof(ZipLocalHeader, crc32) == 14);
static_assert(offsetof(ZipLocalHeader, compressed_size) == 18);
static_assert(offsetof(ZipLocalHeader, size) == 22);
static_assert(offsetof(ZipLocalHeader, name_length) == 26);
static_assert(offsetof(ZipLocalHeader, extra_length) == 28);

// One member in the central directory; the name, the extra field and the comment
// follow it.
struct ZipCentralHeader {
  LeU32 signature;        // ZIP_CENTRAL_SIGNATURE
  LeU16 version_made_by;  // high byte: the host system (0 = MS-DOS)
  LeU16 version_needed;   //
  LeU16 flags;            //
  LeU16 method;           //
  LeU16 dos_time;         //
  LeU16 dos_date;         //
  LeU32 crc32;            //
  LeU32 compressed_size;  //
  LeU32 size;             //
  LeU16 name_length;      //
  LeU16 extra_length;     //
  LeU16 comment_length;   //
  LeU16 disk_start;       //
  LeU16 internal_attributes;
  LeU32 external_attributes;
  LeU32 local_header_offset;  // from the start of the archive
};
constexpr size_t ZIP_CENTRAL_HEADER_SIZE = 46;
static_assert(sizeof(ZipCentralHeader) == ZIP_CENTRAL_HEADER_SIZE &&
              is_record_image<ZipCentralHeader>);
static_assert(offsetof(ZipCentralHeader, signature) == 0);
static_assert(offsetof(ZipCentralHeader, version_made_by) == 4);
static_assert(offsetof(ZipCentralHeader, version_needed) == 6);
static_assert(offsetof(ZipCentralHeader, flags) == 8);
static_assert(offsetof(ZipCentralHeader, method) == 10);
static_assert(offsetof(ZipCentralHeader, dos_time) == 12);
static_assert(offsetof(ZipCentralHeader, dos_date) == 14);
static_assert(offsetof(ZipCentralHeader, crc32) == 16);
static_assert(offsetof(ZipCentralHeader, compressed_size) == 20);
static_assert(offsetof(ZipCentralHeader, size) == 24);
static_assert(offsetof(ZipCentralHeader, name_length) == 28);
static_assert(offsetof(ZipCentralHeader, extra_length) == 30);
static_assert(offsetof(ZipCentralHeader, comment_length) == 32);
static_assert(offsetof(ZipCentralHeader, disk_start) == 34);
static_assert(offsetof(ZipCentralHeader, internal_attributes) == 36);
static_assert(offsetof(ZipCentralHeader, external_attributes) == 38);
static_assert(offsetof(ZipCentralHeader, local_header_offset) == 42);

// The end of the central directory, the archive's last record (a comment of
// comment_length bytes may follow it).
struct ZipEndRecord {
  LeU32 signature;         // ZIP_END_SIGNATURE
  LeU16 disk;              //
  LeU16 directory_disk;    //
  LeU16 disk_entries;      //
  LeU16 entries;           //
  LeU32 directory_size;    //
  LeU32 directory_offset;  //
  LeU16 comment_length;    //
};
constexpr size_t ZIP_END_RECORD_SIZE = 22;
static_assert(sizeof(ZipEndRecord) == ZIP_END_RECORD_SIZE && is_record_image<ZipEndRecord>);
static_assert(offsetof(ZipEndRecord, signature) == 0);
static_assert(offsetof(ZipEndRecord, disk) == 4);
static_assert(offsetof(ZipEndRecord, directory_disk) == 6);
static_assert(offsetof(ZipEndRecord, disk_entries) == 8);
static_assert(offsetof(ZipEndRecord, entries) == 10);
static_assert(offsetof(ZipEndRecord, directory_size) == 12);
static_assert(offsetof(ZipEndRecord, directory_offset) == 16);
static_assert(offsetof(ZipEndRecord, comment_length) == 20);
