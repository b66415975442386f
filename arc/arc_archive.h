// Whole ARC archives: reading an archive image into its member list, and the
// three jobs of pkarc and pkxarc on DOS names: move files into an archive,
// extract every member into a directory, and list the members.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "arc/arc_format.h"

// One member of an archive image held in memory.
struct ArcMember {
  ArcHeader header;
  size_t offset = 0;       // of its header in the image
  size_t data_offset = 0;  // of its data in the image
};

// Reads the member list of an archive image up to its end mark, checking every
// header and that each member's data lies inside the image. Bytes after the end
// mark are ignored (transfer protocols may pad the file). On failure bad_offset
// is where the fault was found and members holds the members read before it.
ArcError arc_parse(const uint8_t* data, size_t size, std::vector<ArcMember>& members,
                   size_t& bad_offset);

// Decodes one member of an image and checks its size and CRC against its header.
ArcError arc_check_member(const uint8_t* image, const ArcMember& member, std::vector<uint8_t>& out);

// Appends a member (header and data) to an archive image under construction.
void arc_append_member(std::vector<uint8_t>& image, const ArcHeader& header, const uint8_t* data,
                       size_t size);
// Appends the end mark.
void arc_append_end(std::vector<uint8_t>& image);

// Packs size bytes as a new member (smallest of stored, packed, crunched) with
// the given name, date and time, and appends it to image.
void arc_add_file(std::vector<uint8_t>& image, const char* name, uint16_t date, uint16_t time,
                  const uint8_t* data, size_t size);

// pkarc m ARCHIVE PATTERN: moves the files matching the DOS pattern (never the
// archive itself) into the archive, creating it when missing and replacing
// members of the same name. The archive is written to a temporary file in its
// directory and renamed over; the originals are deleted after that. Files are
// read and packed in chunks, straight into the archive: memory stays bounded
// whatever their sizes. Returns
// true on success; otherwise error holds one line saying why.
bool arc_move_files(const char* archive, const char* pattern, std::string& error);

// The bounds of one extraction. The output bound counts the bytes actually
// decoded (decoding stops as soon as it is passed), and the archive is refused
// before anything is decoded when the members' stated sizes already pass it.
constexpr uint64_t ARC_OUTPUT_CAP = uint64_t{64} << 20;
// Free space left over for what comes after the extraction.
constexpr uint64_t ARC_FREE_SPACE_MARGIN = uint64_t{1} << 20;
constexpr size_t ARC_MEMBER_BOUND = 4000;
struct ArcExtractLimits {
  // Bytes all members together may expand to, at most the target's free space
  // less ARC_FREE_SPACE_MARGIN; 0 for the default, ARC_OUTPUT_CAP.
  uint64_t output_bound = 0;
  size_t member_bound = ARC_MEMBER_BOUND;
};

// pkxarc ARCHIVE DIRECTORY: extracts every member into the directory under its
// own name. The archive is refused as a whole (nothing written) when a member
// name is no plain DOS name or comes twice, when there are more members than the
// bound, when the output would pass its bound, when a member does not decode or
// when a target name is taken by something other than a file. The archive is
// read in pieces, never whole: its headers first (the data skipped), then each
// member's data as it is decoded, so memory stays bounded whatever its size.
// Every member is decoded into a temporary file first; the renames into place
// happen together, with termination signals held, and are undone if one of
// them fails.
bool arc_extract_all(const char* archive, const char* directory, const ArcExtractLimits& limits,
                     std::string& error);

// The v listing of an archive onto out: one line per member with name, sizes,
// method, date, time and CRC, then a total line; each line goes out as its
// header is read (a damaged archive is listed as far as it goes).
bool arc_list(const char* archive, FILE* out, std::string& error);
