// Reading a ZIP archive through a source, bounded (see zip_reader.h).
#include "qwk/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "common/helpers.h"
#include "records/zip_records.h"

namespace {

// The end record lies in the archive's last bytes: its 22 bytes, a comment of up
// to 65535 and what a transfer protocol pads the file with (Xmodem: up to a
// block of 1024).
constexpr uint64_t END_SEARCH = ZIP_END_RECORD_SIZE + 65535 + 1024;

// Fills the whole buffer or fails; a source may return fewer bytes than asked and is then called
// again for the rest.
bool read_exact(const ZipSource& source, uint64_t offset, uint8_t* buffer, size_t size) {
  // The offset is tested first so that the subtraction cannot wrap below zero.
  if (offset > source.size || size > source.size - offset) return false;
  size_t done = 0;
  while (done < size) {
    size_t got = 0;
    // A read that succeeds with 0 bytes counts as failure, otherwise the loop would not end.
    if (!source.read_at(source.context, offset + done, buffer + done, size - done, got) || got == 0)
      return false;
    done += got;
  }
  return true;
}

// Reads sizeof(Record) bytes, so it suits only records whose size in memory is their size in the
// file.
template <typename Record>
bool read_record_at(const ZipSource& source, uint64_t offset, Record& record) {
  uint8_t bytes[sizeof(Record)];
  if (!read_exact(source, offset, bytes, sizeof bytes)) return false;
  decode_record(bytes, record);
  return true;
}

// A name as it may be shown in one line: control bytes as '?', at most 40 bytes.
std::string shown_name(const std::string& name) {
  // Bytes from 80h on are kept as they are; only the ASCII control bytes are replaced.
  std::string out = name.substr(0, 40);
  for (char& c : out)
    if (uint8_t(c) < 0x20 || uint8_t(c) == 0x7F) c = '?';
  return out;
}

bool dos_name_char(uint8_t c) {
  if (c >= 0x80) return true;
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  // strchr also finds the string's closing zero, hence the extra test for c. The dot is not in the
  // list, which makes zip_member_name_fault refuse a second one: "A.B.C" has the extension "B.C".
  return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != 0;
}

// Where the end record starts; false when the archive has none.
bool find_end_record(const ZipSource& source, uint64_t& at, ZipEndRecord& end) {
  if (source.size < ZIP_END_RECORD_SIZE) return false;
  // A small archive is searched whole, a large one only in its tail.
  const uint64_t span = std::min(source.size, END_SEARCH);
  std::vector<uint8_t> tail(static_cast<size_t>(span));
  const uint64_t start = source.size - span;
  if (!read_exact(source, start, tail.data(), tail.size())) return false;
  // Runs from the last place where a full record fits back to the start: with 100 bytes, k goes
  // from 78 down to 0. The record nearest the end wins.
  for (size_t k = tail.size() - ZIP_END_RECORD_SIZE + 1; k-- > 0;) {
    if (tail[k] != 0x50 || tail[k + 1] != 0x4b || tail[k + 2] != 5 || tail[k + 3] != 6) continue;
    decode_record(tail.data() + k, end);
    // Rejects signature bytes met by chance whose comment would run past the end. Bytes left over
    // after the comment are allowed, as padding may follow it.
    if (k + ZIP_END_RECORD_SIZE + end.comment_length > tail.size()) continue;
    at = start + k;
    return true;
  }
  return false;
}

}  // namespace

// An archive starts with a local header or, if it has no members, with the end record at once.
bool zip_signature(const uint8_t* bytes, size_t size) {
  return size >= 4 && bytes[0] == 0x50 && bytes[1] == 0x4b &&
         ((bytes[2] == 3 && bytes[3] == 4) || (bytes[2] == 5 && bytes[3] == 6));
}

const char* zip_member_name_fault(const std::string& name) {
  if (name.empty()) return "an empty name";
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos)
    return "a path, not a plain name";
  if (name.find(':') != std::string::npos) return "a drive or device name";
  // With a leading dot refused here, the stem taken below is not empty.
  if (name.find("..") != std::string::npos || name[0] == '.') return "no plain DOS name";
  const size_t dot = name.find('.');
  const std::string stem = name.substr(0, dot);
  const std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
  // A dot with nothing after it is refused too, such as "ABC.".
  if (stem.empty() || stem.size() > 8 || (dot != std::string::npos && extension.empty()) ||
      extension.size() > 3)
    return "no DOS 8.3 name";
  for (char c : stem + extension)
    if (!dos_name_char(uint8_t(c))) return "a character DOS names do not hold";
  // Only the stem is compared, because DOS takes a device name with any extension for the device:
  // NUL.MSG is still NUL.
  const std::string device = upper_case(stem);
  for (const char* d : {"CON", "AUX", "PRN", "NUL", "CLOCK$"})
    if (device == d) return "a device name";
  if (device.size() == 4 &&
      (device.compare(0, 3, "COM") == 0 || device.compare(0, 3, "LPT") == 0) && device[3] >= '1' &&
      device[3] <= '9')
    return "a device name";
  return nullptr;
}

// zip_read_members refuses names that differ only in case, so in its list the first match is the
// only one. The pointer is into members and lasts as long as the vector is left alone.
const ZipMember* zip_find_member(const std::vector<ZipMember>& members, const std::string& name) {
  const std::string wanted = upper_case(name);
  for (const ZipMember& m : members)
    if (upper_case(m.name) == wanted) return &m;
  return nullptr;
}

// Goes through the directory entry by entry and checks each against its local header before any
// data is inflated. On failure members may hold the entries accepted so far.
bool zip_read_members(const ZipSource& source, const ZipLimits& limits,
                      std::vector<ZipMember>& members, std::string& error) {
  members.clear();
  uint64_t end_at = 0;
  ZipEndRecord end;
  if (!find_end_record(source, end_at, end)) {
    error = "damaged or cut off: no end of the ZIP directory";
    return false;
  }
  // In ZIP these all-ones values say that the real figures are in ZIP64 records, so they must not
  // be used as counts or offsets.
  if (end.entries == 0xFFFF || end.directory_offset == ZIP_SIZE_IN_ZIP64 ||
      end.directory_size == ZIP_SIZE_IN_ZIP64) {
    error = "a ZIP64 archive (members over 4 GiB), past every bound";
    return false;
  }
  if (end.disk != 0 || end.directory_disk != 0 || end.disk_entries != end.entries) {
    error = "an archive of several disks";
    return false;
  }
  if (end.entries > limits.member_bound) {
    error =
        std::to_string(end.entries) + " members, more than " + std::to_string(limits.member_bound);
    return false;
  }
  // Added in 64 bits, since the sum of two 32-bit fields could wrap and seem to fit.
  if (uint64_t(end.directory_offset) + end.directory_size > end_at) {
    error = "damaged: the ZIP directory lies outside the archive";
    return false;
  }
  const uint64_t bound = limits.output_bound;
  uint64_t total = 0;
  std::set<std::string> names;
  uint64_t at = end.directory_offset;
  const uint64_t directory_end = uint64_t(end.directory_offset) + end.directory_size;
  // The entry count is below FFFFh after the test above, so the 16-bit counter can reach it.
  for (uint16_t k = 0; k < end.entries; ++k) {
    ZipCentralHeader c;
    if (at + ZIP_CENTRAL_HEADER_SIZE > directory_end || !read_record_at(source, at, c) ||
        c.signature != ZIP_CENTRAL_SIGNATURE) {
      error = "damaged: directory entry " + std::to_string(k + 1) + " is no entry";
      return false;
    }
    ZipMember m;
    m.name.resize(c.name_length);
    const uint64_t after = at + ZIP_CENTRAL_HEADER_SIZE;
    if (after + c.name_length > directory_end ||
        !read_exact(source, after, reinterpret_cast<uint8_t*>(m.name.data()), m.name.size())) {
      error = "damaged: directory entry " + std::to_string(k + 1) + " is cut off";
      return false;
    }
    // Extra field and comment are skipped unread, but their lengths have to be counted to reach
    // the next entry.
    at = after + c.name_length + c.extra_length + c.comment_length;
    if (at > directory_end) {
      error = "damaged: directory entry " + std::to_string(k + 1) + " is cut off";
      return false;
    }
    const std::string what = "member " + shown_name(m.name);
    if (const char* fault = zip_member_name_fault(m.name)) {
      error = what + ": " + fault;
      return false;
    }
    // Compared in upper case, because DOS would see two such names as one file.
    if (!names.insert(upper_case(m.name)).second) {
      error = what + " comes twice";
      return false;
    }
    if (c.flags & (ZIP_FLAG_ENCRYPTED | ZIP_FLAG_STRONG_ENCRYPTION)) {
      error = what + " is encrypted";
      return false;
    }
    if (c.method != ZIP_STORED && c.method != ZIP_DEFLATED) {
      error = what + " is compressed with method " + std::to_string(c.method) +
              " (only stored and deflated are taken)";
      return false;
    }
    if (c.size == ZIP_SIZE_IN_ZIP64 || c.compressed_size == ZIP_SIZE_IN_ZIP64 ||
        c.local_header_offset == ZIP_SIZE_IN_ZIP64) {
      error = what + " has ZIP64 sizes (over 4 GiB), past every bound";
      return false;
    }
    if (c.size > bound) {
      error = what + " states " + std::to_string(c.size) + " bytes, more than the bound of " +
              std::to_string(bound);
      return false;
    }
    // The bound covers all members together: with a bound of 100, members of 60 and 50 bytes fail
    // at the second with 110. These are stated sizes; zip_extract_member holds the data to them.
    if (total + c.size > bound) {
      error = what + " states " + std::to_string(c.size) + " bytes: with the members before it " +
              std::to_string(total + c.size) + ", more than the bound of " + std::to_string(bound);
      return false;
    }
    total += c.size;
    if (c.method == ZIP_STORED && c.size != c.compressed_size) {
      error = "damaged: " + what + " is stored, its two sizes differ";
      return false;
    }
    ZipLocalHeader l;
    // Local headers and data must lie before the directory, so its offset is the limit here and
    // for the data below.
    if (uint64_t(c.local_header_offset) + ZIP_LOCAL_HEADER_SIZE > end.directory_offset ||
        !read_record_at(source, c.local_header_offset, l) || l.signature != ZIP_LOCAL_SIGNATURE) {
      error = "damaged: " + what + " has no local header";
      return false;
    }
    if (l.flags & (ZIP_FLAG_ENCRYPTED | ZIP_FLAG_STRONG_ENCRYPTION)) {
      error = what + " is encrypted";
      return false;
    }
    if (l.method != c.method || l.name_length != c.name_length) {
      error = "damaged: " + what + ": its local header and its directory entry differ";
      return false;
    }
    // Sizes and CRC come from the directory, as a local header may leave them zero when its data
    // was written before they were known.
    m.method = c.method;
    m.dos_date = c.dos_date;
    m.dos_time = c.dos_time;
    m.crc = c.crc32;
    m.compressed_size = c.compressed_size;
    m.size = c.size;
    // Uses the local header's own extra length, which may differ from the one in the directory.
    m.data_offset =
        uint64_t(c.local_header_offset) + ZIP_LOCAL_HEADER_SIZE + l.name_length + l.extra_length;
    if (m.data_offset + m.compressed_size > end.directory_offset) {
      error = "damaged or cut off: the data of " + what + " pass the archive's end";
      return false;
    }
    members.push_back(std::move(m));
  }
  return true;
}

// Passes the member's data to the sink in pieces while it is being read. Size and CRC are settled
// only at the end, so the sink may have received everything before this returns false.
bool zip_extract_member(const ZipSource& source, const ZipMember& member, const ZipSink& sink,
                        std::string& error) {
  const std::string what = "member " + shown_name(member.name);
  std::vector<uint8_t> in(ZIP_PIECE);
  std::vector<uint8_t> out(ZIP_PIECE);
  uint64_t read = 0;     // compressed bytes taken from the source
  uint64_t written = 0;  // bytes handed to the sink
  uLong crc = crc32(0, nullptr, 0);
  // Both methods send their output through here, which keeps the length and the CRC in step with
  // what the sink was given.
  auto hand_on = [&](const uint8_t* data, size_t size) {
    if (size == 0) return true;
    // Tested before the sink is called, so the sink gets no byte beyond the stated size, however
    // far the data would inflate.
    if (written + size > member.size) {
      error = what + " inflates to more than its stated " + std::to_string(member.size) + " bytes";
      return false;
    }
    crc = crc32(crc, data, uInt(size));
    written += size;
    if (!sink.write(sink.context, data, size)) {
      // Empty on purpose: it tells the caller that the sink stopped the reading and has the
      // reason.
      error.clear();
      return false;
    }
    return true;
  };
  auto take = [&](size_t& got) {
    // Limited to the member's compressed size, so that bytes of the next member are not read as
    // part of this one.
    const size_t n = size_t(std::min<uint64_t>(ZIP_PIECE, member.compressed_size - read));
    if (!read_exact(source, member.data_offset + read, in.data(), n)) {
      error = what + " cannot be read";
      return false;
    }
    read += n;
    got = n;
    return true;
  };

  if (member.method == ZIP_STORED) {
    while (read < member.compressed_size) {
      size_t got = 0;
      if (!take(got) || !hand_on(in.data(), got)) return false;
    }
  } else {
    z_stream z{};
    // The negative window size asks zlib for raw deflate data: ZIP members carry no zlib header or
    // checksum.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) {
      error = what + ": no memory to inflate it";
      return false;
    }
    bool ended = false;
    bool ok = true;
    while (ok && !ended) {
      if (z.avail_in == 0) {
        // More input is wanted but the member has no more, so the stream was cut before its end
        // mark.
        if (read >= member.compressed_size) {
          error = "damaged or cut off: " + what + " ends before its deflated data do";
          ok = false;
          break;
        }
        size_t got = 0;
        if (!take(got)) {
          // Leaves by break and not by return, so that inflateEnd below still frees zlib's state.
          ok = false;
          break;
        }
        z.next_in = in.data();
        z.avail_in = uInt(got);
      }
      // The output buffer is offered empty each round, since the last round's bytes have already
      // been handed on.
      z.next_out = out.data();
      z.avail_out = uInt(out.size());
      const int r = inflate(&z, Z_NO_FLUSH);
      // Z_BUF_ERROR only says that no progress was possible; the next round supplies input or
      // reports the end. Other codes, a request for a preset dictionary among them, count as
      // damage.
      if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) {
        error = "damaged: " + what + " does not inflate";
        ok = false;
        break;
      }
      ok = hand_on(out.data(), out.size() - z.avail_out);
      ended = r == Z_STREAM_END;
    }
    inflateEnd(&z);
    if (!ok) return false;
  }
  // Only a shortfall gets this far, as hand_on has already stopped any excess.
  if (written != member.size) {
    error = "damaged: " + what + " gives " + std::to_string(written) + " bytes, it states " +
            std::to_string(member.size);
    return false;
  }
  if (uint32_t(crc) != member.crc) {
    error = "damaged: " + what + " does not have its CRC";
    return false;
  }
  return true;
}
