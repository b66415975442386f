// Writing a ZIP archive as a stream, deflating in pieces (see zip_writer.h).
#include "qwk/zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "records/zip_records.h"

namespace {

constexpr size_t DEFLATE_WINDOW = 32768;
// "version made by": MS-DOS (high byte 0), 2.0.
constexpr uint16_t MADE_BY_DOS = 20;
// The archive attribute of a DOS file.
constexpr uint32_t DOS_ARCHIVE_ATTRIBUTE = 0x20;
constexpr uint64_t MOST_ZIP_BYTES = 0xFFFFFFFEu;

void fail(ZipWriter& zip, std::string why) {
  if (!zip.failed) zip.error = std::move(why);
  zip.failed = true;
}

bool append(ZipWriter& zip, const uint8_t* bytes, size_t size) {
  if (zip.failed) return false;
  if (zip.written + size > MOST_ZIP_BYTES) {
    fail(zip, "the packet would pass 4 GB, more than a ZIP archive without extensions holds");
    return false;
  }
  if (size > 0 && !zip.output.append(zip.output.context, bytes, size)) {
    fail(zip, "");
    return false;
  }
  zip.written += size;
  return true;
}

template <typename Record>
bool append_record(ZipWriter& zip, const Record& record) {
  uint8_t bytes[sizeof(Record)];
  encode_record(record, bytes);
  return append(zip, bytes, sizeof bytes);
}

// Deflates one piece: its own bytes as the continuation of a raw deflate stream
// that has seen the primer, ended on a byte boundary (or ending the stream).
void deflate_piece(void* context) {
  ZipPiece& p = *static_cast<ZipPiece*>(context);
  p.good = false;
  const size_t n = p.input.size() - p.primer;
  const Bytef* own = p.input.data() + p.primer;
  p.crc = uint32_t(crc32(0, own, uInt(n)));
  z_stream z{};
  if (deflateInit2(&z, p.level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
  if (p.primer > 0 && deflateSetDictionary(&z, p.input.data(), uInt(p.primer)) != Z_OK) {
    deflateEnd(&z);
    return;
  }
  p.output.resize(deflateBound(&z, uLong(n)) + 64);
  z.next_in = const_cast<Bytef*>(own);
  z.avail_in = uInt(n);
  z.next_out = p.output.data();
  z.avail_out = uInt(p.output.size());
  const int r = deflate(&z, p.last ? Z_FINISH : Z_SYNC_FLUSH);
  p.good = (p.last ? r == Z_STREAM_END : r == Z_OK) && z.avail_in == 0;
  p.output.resize(z.total_out);
  deflateEnd(&z);
}

// Waits for the oldest piece started and writes its data.
bool write_oldest(ZipWriter& zip) {
  ZipPiece& p = zip.pieces[zip.oldest];
  helper_join(p.helper);
  zip.oldest = (zip.oldest + 1) % zip.pieces.size();
  --zip.pending;
  if (!p.good) {
    fail(zip, "zlib could not deflate the data");
    return false;
  }
  const size_t n = p.input.size() - p.primer;
  zip.member_crc = uint32_t(crc32_combine(zip.member_crc, p.crc, z_off_t(n)));
  zip.member_compressed += p.output.size();
  return append(zip, p.output.data(), p.output.size());
}

// Hands the filling piece to deflate (on a helper when there is room for one, or
// when it ends the member, on this thread) and makes the next piece the filling one.
bool start_filling(ZipWriter& zip, bool last) {
  ZipPiece& p = zip.pieces[zip.filling];
  p.last = last;
  p.level = zip.level;
  ++zip.pending;
  if (last || zip.pieces.size() == 1 || !helper_start(p.helper, deflate_piece, &p))
    deflate_piece(&p);
  if (last) return true;
  // The next piece is primed with the window before it, taken before that
  // piece's slot is given up (with one slot it is this piece's own).
  const size_t primer = std::min(DEFLATE_WINDOW, p.input.size() - p.primer);
  uint8_t window[DEFLATE_WINDOW];
  std::memcpy(window, p.input.data() + (p.input.size() - primer), primer);
  const size_t next = (zip.filling + 1) % zip.pieces.size();
  if (next == zip.oldest && !write_oldest(zip)) return false;
  ZipPiece& q = zip.pieces[next];
  q.input.assign(window, window + primer);
  q.primer = primer;
  zip.filling = next;
  return true;
}

void wait_for_all(ZipWriter& zip) {
  for (ZipPiece& p : zip.pieces) helper_join(p.helper);
  zip.pending = 0;
}

}  // namespace

void zip_begin(ZipWriter& zip, const ZipOutput& output, uint16_t dos_date, uint16_t dos_time,
               int level) {
  zip_abandon(zip);
  zip = ZipWriter{};
  zip.output = output;
  zip.dos_date = dos_date;
  zip.dos_time = dos_time;
  zip.level = level;
  const unsigned processors = helper_processors();
  zip.pieces_at_once = std::clamp<size_t>(processors, 1, ZIP_MOST_PIECES_AT_ONCE);
}

bool zip_member_begin(ZipWriter& zip, std::string_view name) {
  if (zip.failed) return false;
  if (zip.in_member) zip_member_end(zip);
  ZipEntry e;
  e.name = std::string(name);
  e.offset = uint32_t(zip.written);
  ZipLocalHeader h{};
  h.signature = ZIP_LOCAL_SIGNATURE;
  h.version_needed = ZIP_VERSION_DEFLATE;
  h.flags = 0;
  h.method = ZIP_DEFLATED;
  h.dos_time = zip.dos_time;
  h.dos_date = zip.dos_date;
  h.name_length = uint16_t(e.name.size());
  h.extra_length = 0;
  zip.entries.push_back(e);
  if (!append_record(zip, h) ||
      !append(zip, reinterpret_cast<const uint8_t*>(e.name.data()), e.name.size()))
    return false;
  zip.in_member = true;
  zip.member_size = 0;
  zip.member_compressed = 0;
  zip.member_crc = 0;
  // One slot more than pieces deflated at once: the one being filled.
  if (zip.pieces.size() != zip.pieces_at_once + (zip.pieces_at_once > 1 ? 1 : 0))
    zip.pieces.resize(zip.pieces_at_once + (zip.pieces_at_once > 1 ? 1 : 0));
  zip.filling = zip.oldest = zip.pending = 0;
  zip.pieces[0].input.clear();
  zip.pieces[0].primer = 0;
  return true;
}

bool zip_member_write(ZipWriter& zip, const uint8_t* bytes, size_t size) {
  if (zip.failed || !zip.in_member) return false;
  zip.member_size += size;
  while (size > 0) {
    ZipPiece& p = zip.pieces[zip.filling];
    if (p.input.capacity() < ZIP_DEFLATE_PIECE + DEFLATE_WINDOW)
      p.input.reserve(ZIP_DEFLATE_PIECE + DEFLATE_WINDOW);
    const size_t room = ZIP_DEFLATE_PIECE - (p.input.size() - p.primer);
    const size_t n = std::min(room, size);
    p.input.insert(p.input.end(), bytes, bytes + n);
    bytes += n;
    size -= n;
    if (n == room && !start_filling(zip, false)) return false;
  }
  return true;
}

bool zip_member_end(ZipWriter& zip) {
  if (zip.failed || !zip.in_member) return false;
  zip.in_member = false;
  if (!start_filling(zip, true)) return false;
  while (zip.pending > 0)
    if (!write_oldest(zip)) return false;
  if (zip.member_size > MOST_ZIP_BYTES) {
    fail(zip, "a member would pass 4 GB, more than a ZIP archive without extensions holds");
    return false;
  }
  ZipEntry& e = zip.entries.back();
  e.crc = zip.member_crc;
  e.size = uint32_t(zip.member_size);
  e.compressed_size = uint32_t(zip.member_compressed);
  // The local header's CRC and sizes, now that they are known.
  ZipLocalHeader h{};
  h.signature = ZIP_LOCAL_SIGNATURE;
  h.version_needed = ZIP_VERSION_DEFLATE;
  h.flags = 0;
  h.method = ZIP_DEFLATED;
  h.dos_time = zip.dos_time;
  h.dos_date = zip.dos_date;
  h.crc32 = e.crc;
  h.compressed_size = e.compressed_size;
  h.size = e.size;
  h.name_length = uint16_t(e.name.size());
  h.extra_length = 0;
  uint8_t bytes[ZIP_LOCAL_HEADER_SIZE];
  encode_record(h, bytes);
  if (!zip.output.patch(zip.output.context, e.offset, bytes, sizeof bytes)) {
    fail(zip, "");
    return false;
  }
  // A member's memory is given back once it is written (a large one's pieces).
  if (zip.member_size > ZIP_DEFLATE_PIECE) {
    for (ZipPiece& p : zip.pieces) {
      std::vector<uint8_t>().swap(p.input);
      std::vector<uint8_t>().swap(p.output);
    }
  }
  return true;
}

bool zip_add_member(ZipWriter& zip, std::string_view name, std::string_view bytes) {
  return zip_member_begin(zip, name) &&
         zip_member_write(zip, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) &&
         zip_member_end(zip);
}

bool zip_finish(ZipWriter& zip) {
  if (zip.in_member) zip_member_end(zip);
  if (zip.failed) {
    zip_abandon(zip);
    return false;
  }
  const uint64_t directory_offset = zip.written;
  for (const ZipEntry& e : zip.entries) {
    ZipCentralHeader c{};
    c.signature = ZIP_CENTRAL_SIGNATURE;
    c.version_made_by = MADE_BY_DOS;
    c.version_needed = ZIP_VERSION_DEFLATE;
    c.flags = 0;
    c.method = ZIP_DEFLATED;
    c.dos_time = zip.dos_time;
    c.dos_date = zip.dos_date;
    c.crc32 = e.crc;
    c.compressed_size = e.compressed_size;
    c.size = e.size;
    c.name_length = uint16_t(e.name.size());
    c.external_attributes = DOS_ARCHIVE_ATTRIBUTE;
    c.local_header_offset = e.offset;
    if (!append_record(zip, c) ||
        !append(zip, reinterpret_cast<const uint8_t*>(e.name.data()), e.name.size()))
      return false;
  }
  ZipEndRecord end{};
  end.signature = ZIP_END_SIGNATURE;
  end.disk_entries = uint16_t(zip.entries.size());
  end.entries = uint16_t(zip.entries.size());
  end.directory_size = uint32_t(zip.written - directory_offset);
  end.directory_offset = uint32_t(directory_offset);
  const bool ok = append_record(zip, end);
  zip_abandon(zip);
  return ok;
}

void zip_abandon(ZipWriter& zip) {
  wait_for_all(zip);
  zip.in_member = false;
  std::vector<ZipPiece>().swap(zip.pieces);
}
