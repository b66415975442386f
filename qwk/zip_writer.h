// Writing a ZIP archive (the container of a QWK mail packet) as a stream: member
// after member, each deflated with zlib while its bytes come, the central
// directory at the end. Nothing is held whole: a member's bytes are deflated in
// pieces (on helper threads where the machine has processors to spare), so a
// member of any size costs a few pieces of memory. The archive's bytes go
// through an output the caller passes in, so the door writes through DOS and the
// caller-side programs into host files.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pc/helper_thread.h"

// Where the archive goes: append adds bytes at its end; patch writes bytes over
// ones appended before (a member's local header, once its sizes and CRC are
// known). Both false when the bytes could not be written.
struct ZipOutput {
  bool (*append)(void* context, const uint8_t* bytes, size_t size) = nullptr;
  bool (*patch)(void* context, uint64_t offset, const uint8_t* bytes, size_t size) = nullptr;
  void* context = nullptr;
};

// Debian's zip deflates at this level unless told otherwise.
constexpr int ZIP_DEFLATE_LEVEL = 6;
// A member's bytes are deflated in pieces of this size, each primed with the
// 32 KB before it as one stream would see them.
constexpr size_t ZIP_DEFLATE_PIECE = size_t{1} << 20;
// Pieces deflated at once, at most (the calling thread's included).
constexpr size_t ZIP_MOST_PIECES_AT_ONCE = 5;

// One piece of a member on its way through deflate.
struct ZipPiece {
  std::vector<uint8_t> input;   // the primer, then the piece's own bytes
  size_t primer = 0;            // bytes of input that only prime the dictionary
  bool last = false;            // ends the member's deflate stream
  std::vector<uint8_t> output;  // the raw deflate data
  uint32_t crc = 0;             // of the piece's own bytes
  bool good = false;
  int level = ZIP_DEFLATE_LEVEL;
  HelperThread helper;
};

struct ZipEntry {
  std::string name;
  uint32_t crc = 0;
  uint32_t compressed_size = 0;
  uint32_t size = 0;
  uint32_t offset = 0;  // of the local header
};

struct ZipWriter {
  ZipOutput output;
  uint16_t dos_date = 0;
  uint16_t dos_time = 0;
  int level = ZIP_DEFLATE_LEVEL;
  uint64_t written = 0;  // bytes of the archive so far
  std::vector<ZipEntry> entries;
  bool failed = false;
  std::string error;  // why it failed (empty when the output said no)
  // The member being written.
  bool in_member = false;
  uint64_t member_size = 0;
  uint64_t member_compressed = 0;
  uint32_t member_crc = 0;
  size_t pieces_at_once = 1;
  std::vector<ZipPiece> pieces;  // a ring: filling is the one bytes go into
  size_t filling = 0;
  size_t oldest = 0;   // the oldest piece still being deflated
  size_t pending = 0;  // pieces started and not yet written
};

// Starts an archive whose members carry the DOS date and time. level: zlib's.
void zip_begin(ZipWriter& zip, const ZipOutput& output, uint16_t dos_date, uint16_t dos_time,
               int level = ZIP_DEFLATE_LEVEL);
// A member: its name (a plain DOS name), then its bytes in any pieces, then its
// end. Each false once the archive has failed (zip.error says why).
bool zip_member_begin(ZipWriter& zip, std::string_view name);
bool zip_member_write(ZipWriter& zip, const uint8_t* bytes, size_t size);
bool zip_member_end(ZipWriter& zip);
// A whole member at once.
bool zip_add_member(ZipWriter& zip, std::string_view name, std::string_view bytes);
// The central directory and the end record. False when the archive failed.
bool zip_finish(ZipWriter& zip);
// Waits for the helpers and lets the archive go unfinished (after a failure of
// the caller's own); zip_finish does the same when it returns.
void zip_abandon(ZipWriter& zip);
