// Reading a ZIP archive (the container of a QWK packet) that may come from
// anyone: its central directory checked whole before any member is read, every
// member a plain DOS name, stored or deflated, never encrypted, and inflated as
// a stream whose counted output never passes the size the archive states for it.
// The archive's bytes come through a source the caller passes in, so the door
// reads through DOS and the caller-side programs through host files.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The archive's bytes: read_at puts up to size bytes from offset at buffer and
// sets got (fewer only at the archive's end); false when they cannot be read.
struct ZipSource {
  bool (*read_at)(void* context, uint64_t offset, uint8_t* buffer, size_t size,
                  size_t& got) = nullptr;
  void* context = nullptr;
  uint64_t size = 0;  // the archive's length in bytes
};

// Where a member's bytes go, in pieces of at most ZIP_PIECE bytes; false stops
// the extraction (the sink keeps its own reason).
struct ZipSink {
  bool (*write)(void* context, const uint8_t* data, size_t size) = nullptr;
  void* context = nullptr;
};
constexpr size_t ZIP_PIECE = 64 * 1024;

// The bounds of one archive: every member's stated size and their sum at most
// output_bound (refused before anything is read), at most member_bound members.
constexpr uint64_t ZIP_OUTPUT_BOUND = uint64_t{64} << 20;
constexpr size_t ZIP_MEMBER_BOUND = 4000;
struct ZipLimits {
  uint64_t output_bound = ZIP_OUTPUT_BOUND;
  size_t member_bound = ZIP_MEMBER_BOUND;
};

struct ZipMember {
  std::string name;  // as the archive holds it (a plain DOS name)
  uint16_t method = 0;
  uint16_t dos_date = 0;
  uint16_t dos_time = 0;
  uint32_t crc = 0;
  uint32_t compressed_size = 0;
  uint32_t size = 0;  // stated, uncompressed
  uint64_t data_offset = 0;
};

// True when the bytes start like a ZIP archive ("PK\3\4", or "PK\5\6" for an
// empty one).
bool zip_signature(const uint8_t* bytes, size_t size);

// Reads and checks the member list: the end record, every directory entry and
// the local header it points at. Refused, with one line in error: no end
// record, a ZIP64 or multi-disk archive, more members than the bound, a name
// that is no plain DOS name (paths, "..", drive letters, devices) or comes
// twice in any case, an encrypted member, a method other than stored and
// deflate, data outside the archive, stated sizes past the output bound.
bool zip_read_members(const ZipSource& source, const ZipLimits& limits,
                      std::vector<ZipMember>& members, std::string& error);

// Why a member name is no plain DOS file name (1 to 8 characters, optionally a
// dot and 1 to 3 more, of the characters DOS names hold, no device), or null.
const char* zip_member_name_fault(const std::string& name);

// Sends the member's bytes to sink as they are inflated (or copied, when
// stored). Refused when the data do not inflate, end early, would pass the
// stated size (inflation stops there) or do not have the stated CRC; what the
// sink received is then to be thrown away. False with one line in error (empty
// when the sink stopped it).
bool zip_extract_member(const ZipSource& source, const ZipMember& member, const ZipSink& sink,
                        std::string& error);

// A member by its name in any case, or null.
const ZipMember* zip_find_member(const std::vector<ZipMember>& members, const std::string& name);
