// Whole ARC archives: the member list of an archive image, and the jobs of pkarc
// (move files into an archive), pkxarc (extract into a directory) and both (list).
// Outside programs work on host files through the DOS layer's name translation.
#include "arc/arc_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "arc/arc_codec.h"
#include "arc/arc_pool.h"
#include "common/helpers.h"
#include "pc/dos.h"
#include "pc/host_files.h"
#include "pc/host_replace.h"

namespace {

bool same_name(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (upper_char(*a) != upper_char(*b)) return false;
  return *a == *b;
}

// The member name as it may be shown on a terminal: control characters become '?'.
std::string printable(const char* name) {
  std::string s;
  for (size_t i = 0; i < 12 && name[i]; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    s += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
  }
  return s;
}

// The directory part of a DOS name ("WORK1\" of "WORK1\CODE.*", "C:" of "C:X.*").
std::string dos_directory_part(const std::string& name) {
  size_t cut = name.find_last_of("\\/");
  if (cut != std::string::npos) return name.substr(0, cut + 1);
  if (name.size() >= 2 && name[1] == ':') return name.substr(0, 2);
  return "";
}

// A file name inside a DOS directory name ("WORK1" + "C.1", "C:" + "C.1").
std::string dos_join(const std::string& directory, const char* name) {
  if (directory.empty()) return name;
  char last = directory.back();
  if (last == '\\' || last == '/' || last == ':') return directory + name;
  return directory + "\\" + name;
}

// The DOS date and time of a member as a host time, for the extracted file.
bool dos_stamp_to_time(uint16_t date, uint16_t time, struct timespec& out) {
  struct tm tm {};
  tm.tm_year = ((date >> 9) & 0x7F) + 80;
  tm.tm_mon = ((date >> 5) & 0x0F) - 1;
  tm.tm_mday = date & 0x1F;
  tm.tm_hour = (time >> 11) & 0x1F;
  tm.tm_min = (time >> 5) & 0x3F;
  tm.tm_sec = (time & 0x1F) * 2;
  tm.tm_isdst = -1;
  if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday == 0) return false;
  time_t t = mktime(&tm);
  if (t == static_cast<time_t>(-1)) return false;
  out.tv_sec = t;
  out.tv_nsec = 0;
  return true;
}

const char* month_name(int month) {
  static const char* names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return month >= 1 && month <= 12 ? names[month - 1] : "???";
}

// An archive file open for reading, closed when it goes.
struct ArchiveFile {
  int fd = -1;
  uint64_t size = 0;
  ArchiveFile() = default;
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;
  ~ArchiveFile() {
    if (fd >= 0) close(fd);
  }
};

bool open_archive(const char* archive, ArchiveFile& file, std::string& error) {
  std::string host;
  if (dos_host_path(archive, host) != DOS_OK) {
    error = std::string(archive) + ": path not found";
    return false;
  }
  file.fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (file.fd < 0 || fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = std::string(archive) +
            ": cannot read archive: " + (file.fd < 0 ? std::strerror(errno) : "not a file");
    return false;
  }
  file.size = static_cast<uint64_t>(st.st_size);
  return true;
}

std::string read_failure(const char* archive, int why) {
  return std::string(archive) + ": cannot read archive: " + std::strerror(why);
}

std::string parse_failure(const char* archive, ArcError e, size_t offset) {
  return std::string(archive) + ": damaged archive: " + arc_error_text(e) + " at offset " +
         std::to_string(offset);
}

}  // namespace

ArcError arc_parse(const uint8_t* data, size_t size, std::vector<ArcMember>& members,
                   size_t& bad_offset) {
  members.clear();
  bad_offset = 0;
  size_t pos = 0;
  for (;;) {
    ArcMember m;
    size_t header_size = 0;
    ArcError e = arc_header_read(data + pos, size - pos, m.header, header_size);
    if (e != ARC_OK) {
      bad_offset = pos;
      return e;
    }
    if (m.header.method == ARC_END) return ARC_OK;
    if (size - pos - header_size < m.header.compressed_size) {
      bad_offset = pos;
      return ARC_ERR_TRUNCATED;
    }
    m.offset = pos;
    m.data_offset = pos + header_size;
    members.push_back(m);
    pos = m.data_offset + m.header.compressed_size;
  }
}

ArcError arc_check_member(const uint8_t* image, const ArcMember& member,
                          std::vector<uint8_t>& out) {
  uint16_t crc = 0;
  ArcError e =
      arc_decode_to_vector(member.header.method, image + member.data_offset,
                           member.header.compressed_size, member.header.original_size, out, crc);
  if (e == ARC_OK && crc != member.header.crc) e = ARC_ERR_BAD_CRC;
  return e;
}

void arc_append_member(std::vector<uint8_t>& image, const ArcHeader& header, const uint8_t* data,
                       size_t size) {
  uint8_t bytes[ARC_HEADER_SIZE];
  size_t n = arc_header_write(header, bytes);
  image.insert(image.end(), bytes, bytes + n);
  image.insert(image.end(), data, data + size);
}

void arc_append_end(std::vector<uint8_t>& image) {
  uint8_t bytes[ARC_END_SIZE];
  arc_end_write(bytes);
  image.insert(image.end(), bytes, bytes + ARC_END_SIZE);
}

void arc_add_file(std::vector<uint8_t>& image, const char* name, uint16_t date, uint16_t time,
                  const uint8_t* data, size_t size) {
  std::vector<uint8_t> packed;
  ArcHeader h;
  h.method = arc_pack_member(data, size, packed);
  std::strncpy(h.name, name, 12);
  h.compressed_size = static_cast<uint32_t>(packed.size());
  h.original_size = static_cast<uint32_t>(size);
  h.date = date;
  h.time = time;
  h.crc = arc_crc_update(0, data, size);
  arc_append_member(image, h, packed.data(), packed.size());
}

namespace {

// Reads size bytes at offset at, fewer only where the file ends; false (errno
// set) when reading fails.
bool read_at(int fd, uint8_t* buffer, size_t size, uint64_t at, size_t& got) {
  got = 0;
  while (got < size) {
    ssize_t n = pread(fd, buffer + got, size - got, static_cast<off_t>(at + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return true;
}

// The pieces the headers of an archive file are read in.
constexpr size_t SCAN_PIECE = 64 * 1024;

// Reads the headers of an archive file one by one, in pieces and seeking past
// the members' data, never holding it, and hands each member to visit: the
// same checks and results as arc_parse on its image. ARC_ERR_READ (errno set)
// when reading fails.
template <class Visit>
ArcError walk_archive(int fd, uint64_t size, size_t& bad_offset, Visit visit) {
  bad_offset = 0;
  std::unique_ptr<uint8_t[]> piece = std::make_unique_for_overwrite<uint8_t[]>(SCAN_PIECE);
  uint64_t piece_at = 0;
  size_t piece_size = 0;
  uint64_t pos = 0;
  for (;;) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(ARC_HEADER_SIZE, size - pos));
    if (pos < piece_at || pos + want > piece_at + piece_size) {
      size_t got = 0;
      if (!read_at(fd, piece.get(), static_cast<size_t>(std::min<uint64_t>(SCAN_PIECE, size - pos)),
                   pos, got)) {
        bad_offset = static_cast<size_t>(pos);
        return ARC_ERR_READ;
      }
      piece_at = pos;
      piece_size = got;
      want = std::min(want, got);  // the file has shrunk
    }
    ArcMember m;
    size_t header_size = 0;
    ArcError e = arc_header_read(piece.get() + (pos - piece_at), want, m.header, header_size);
    if (e != ARC_OK) {
      bad_offset = static_cast<size_t>(pos);
      return e;
    }
    if (m.header.method == ARC_END) return ARC_OK;
    if (size - pos - header_size < m.header.compressed_size) {
      bad_offset = static_cast<size_t>(pos);
      return ARC_ERR_TRUNCATED;
    }
    m.offset = static_cast<size_t>(pos);
    m.data_offset = static_cast<size_t>(pos + header_size);
    visit(m);
    pos = m.data_offset + uint64_t{m.header.compressed_size};
  }
}

// The member list of an archive file (walk_archive): only the first keep
// members are kept in members; count receives how many there are.
ArcError scan_archive(int fd, uint64_t size, size_t keep, std::vector<ArcMember>& members,
                      size_t& count, size_t& bad_offset) {
  members.clear();
  count = 0;
  return walk_archive(fd, size, bad_offset, [&](const ArcMember& m) {
    if (count < keep) members.push_back(m);
    ++count;
  });
}

bool read_some(int fd, uint8_t* buffer, size_t size, size_t& got) {
  for (;;) {
    ssize_t n = read(fd, buffer, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    got = static_cast<size_t>(n);
    return true;
  }
}

constexpr size_t READ_CHUNK = 64 * 1024;
// The most helper threads. Each codes up to two segments at once, so at most
// 2 * MOST_HELPERS + 1 segments (about 0.9 MB each) are being filled, coded or
// written: memory stays bounded whatever the input.
constexpr size_t MOST_HELPERS = 4;
constexpr size_t HELPER_GROUP = 2;
static_assert(HELPER_GROUP <= ARC_LZW_TOGETHER);
// Without helpers the calling thread codes the segments in threes.
constexpr size_t ALONE_GROUP = ARC_LZW_TOGETHER;

// One segment of the crunched stream: its RLE90 bytes, and its codes once coded
// (a job of the packer's pool).
struct Segment : ArcPoolJob {
  std::unique_ptr<uint8_t[]> in, out;
  size_t in_size = 0, out_size = 0;
  bool last = false;
};

// Codes count segments (up to ARC_LZW_TOGETHER) in one loop: the work of the
// packer's pool, whose helpers code segments while the calling thread reads,
// packs and writes (and which codes them on the calling thread when no helper
// could start).
void code_segments(void*, ArcPoolJob* const* group, size_t count) {
  ArcLzwJob jobs[ARC_LZW_TOGETHER];
  for (size_t q = 0; q < count; ++q) {
    const Segment& s = *static_cast<const Segment*>(group[q]);
    jobs[q].data = s.in.get();
    jobs[q].size = s.in_size;
    jobs[q].last = s.last;
    jobs[q].out = s.out.get();
  }
  arc_lzw_encode_together(jobs, count);
  for (size_t q = 0; q < count; ++q) static_cast<Segment*>(group[q])->out_size = jobs[q].written;
}

// The packing of one file straight into the archive being written: read in
// chunks (CRC, RLE90), the RLE90 bytes cut into segments coded by the helpers
// and written in order as crunched data. When crunching turns out not to be the
// smallest, the member's data is written again, packed or stored, from a
// second read of the file. The choice is arc_pack_member's.
struct StreamPacker {
  ArcPool coders;
  std::vector<Segment> ring;
  size_t oldest = 0, count = 0;  // segments handed over and not yet written
  std::unique_ptr<uint8_t[]> read_buffer, rle_buffer;
};

void packer_start(StreamPacker& p) {
  size_t workers = std::min<size_t>(arc_processors(), MOST_HELPERS);
  // Each helper codes up to two segments at once; one more is being filled.
  // Alone, this thread codes three at once.
  p.ring.resize(workers > 1 ? HELPER_GROUP * workers + 1 : ALONE_GROUP);
  for (Segment& s : p.ring) {
    // Room for a full segment and the RLE90 of one more chunk behind it.
    s.in = std::make_unique_for_overwrite<uint8_t[]>(ARC_LZW_SEGMENT + 2 * (READ_CHUNK + 256));
    s.out = std::make_unique_for_overwrite<uint8_t[]>(arc_lzw_segment_room(ARC_LZW_SEGMENT));
  }
  p.read_buffer = std::make_unique_for_overwrite<uint8_t[]>(READ_CHUNK + 256);
  p.rle_buffer = std::make_unique_for_overwrite<uint8_t[]>(2 * (READ_CHUNK + 256));
  p.coders.work = code_segments;
  p.coders.batch = HELPER_GROUP;
  p.coders.alone_batch = ALONE_GROUP;
  if (workers > 1) arc_pool_start(p.coders, workers);
  if (p.coders.threads.empty()) p.ring.resize(ALONE_GROUP);
}

void packer_stop(StreamPacker& p) { arc_pool_stop(p.coders); }

// Writes the oldest segment handed over once it is coded.
bool packer_write_oldest(StreamPacker& p, HostReplacement& out, uint64_t& written) {
  Segment& s = p.ring[p.oldest];
  arc_pool_wait(p.coders, s);
  p.oldest = (p.oldest + 1) % p.ring.size();
  --p.count;
  written += s.out_size;
  return host_replace_write(out, s.out.get(), s.out_size);
}

// Reads the file from its start, handing each chunk to use; false on a read
// error (errno kept) or when use fails.
template <class Use>
bool read_file_chunks(int fd, StreamPacker& p, Use use) {
  if (lseek(fd, 0, SEEK_SET) != 0) return false;
  for (;;) {
    size_t got = 0;
    if (!read_some(fd, p.read_buffer.get() + 256, READ_CHUNK, got)) return false;
    if (!use(p.read_buffer.get() + 256, got)) return false;
    if (got == 0) return true;
  }
}

// RLE90 of a stream in chunks: a run that reaches a chunk's end waits for the
// next (it is copied in front of it), so the bytes are those of the whole.
struct RleStream {
  uint8_t carry[256];
  size_t carried = 0;
};

// Codes chunk (with the carried run before it, copied into the 256 bytes in
// front of chunk) and returns the RLE90 bytes written to out.
size_t rle_stream(RleStream& r, uint8_t* chunk, size_t size, bool final, uint8_t* out) {
  uint8_t* start = chunk - r.carried;
  std::memcpy(start, r.carry, r.carried);
  size_t total = size + r.carried;
  size_t consumed = 0;
  size_t n = arc_rle90_encode_part(start, total, out, final, consumed);
  r.carried = total - consumed;
  std::memcpy(r.carry, start + consumed, r.carried);
  return n;
}

// Packs the open file as the member whose header goes at header_at in out; h
// gets the method, sizes and CRC. On failure errno tells why, and read_failed
// whether reading the file failed (else writing the archive did).
bool pack_file(StreamPacker& p, int fd, HostReplacement& out, uint64_t header_at, ArcHeader& h,
               bool& read_failed) {
  read_failed = false;
  uint8_t blank[ARC_HEADER_SIZE] = {};
  if (!host_replace_write(out, blank, ARC_HEADER_SIZE)) return false;
  const uint64_t data_at = header_at + ARC_HEADER_SIZE;
  const uint8_t width = 12;
  if (!host_replace_write(out, &width, 1)) return false;

  uint16_t crc = 0;
  uint64_t length = 0, rle_total = 0, codes = 0;
  RleStream rle;
  size_t current = (p.oldest + p.count) % p.ring.size();
  p.ring[current].in_size = 0;
  bool write_ok = true;
  // Hands the current segment over (after waiting for a free place in the ring).
  auto hand_over = [&](bool last) {
    Segment& s = p.ring[current];
    s.last = last;
    ++p.count;
    arc_pool_submit(p.coders, s);
    current = (current + 1) % p.ring.size();
    if (p.count == p.ring.size()) write_ok = write_ok && packer_write_oldest(p, out, codes);
    p.ring[current].in_size = 0;
  };
  bool read_ok = read_file_chunks(fd, p, [&](uint8_t* chunk, size_t got) {
    crc = arc_crc_update(crc, chunk, got);
    length += got;
    // The RLE90 bytes go straight behind the segment's; what passes the
    // segment's end moves to the next one.
    Segment* s = &p.ring[current];
    size_t n = rle_stream(rle, chunk, got, got == 0, s->in.get() + s->in_size);
    rle_total += n;
    s->in_size += n;
    while (s->in_size > ARC_LZW_SEGMENT) {
      // A segment goes only when a byte follows it: the last one has no clear code.
      size_t over = s->in_size - ARC_LZW_SEGMENT;
      s->in_size = ARC_LZW_SEGMENT;
      const uint8_t* tail = s->in.get() + ARC_LZW_SEGMENT;  // not read by the coder
      hand_over(false);
      s = &p.ring[current];
      std::memcpy(s->in.get(), tail, over);
      s->in_size = over;
    }
    return write_ok && length <= 0xFFFFFFFFu;
  });
  if (!read_ok) {
    read_failed = write_ok && length <= 0xFFFFFFFFu;
    while (p.count > 0) packer_write_oldest(p, out, codes);
    if (length > 0xFFFFFFFFu) errno = EFBIG;
    return false;
  }
  if (p.ring[current].in_size > 0) hand_over(true);
  while (p.count > 0) write_ok = packer_write_oldest(p, out, codes) && write_ok;
  if (!write_ok) return false;

  // The smallest of stored, packed and crunched, as arc_pack_member chooses.
  uint64_t best = length;
  h.method = ARC_STORED;
  if (rle_total < best) {
    best = rle_total;
    h.method = ARC_PACKED;
  }
  if (length > 0 && best > 1 && 1 + codes < best) {
    h.method = ARC_CRUNCHED;
    best = 1 + codes;
  } else {
    if (!host_replace_truncate(out, data_at)) return false;
    RleStream again;
    bool packed = h.method == ARC_PACKED;
    uint64_t second = 0;
    if (!read_file_chunks(fd, p, [&](uint8_t* chunk, size_t got) {
          second += got;
          if (!packed) return host_replace_write(out, chunk, got);
          size_t n = rle_stream(again, chunk, got, got == 0, p.rle_buffer.get());
          return host_replace_write(out, p.rle_buffer.get(), n);
        })) {
      read_failed = true;
      return false;
    }
    if (second != length) {
      errno = EAGAIN;  // the file changed while it was read
      read_failed = true;
      return false;
    }
  }
  h.compressed_size = static_cast<uint32_t>(best);
  h.original_size = static_cast<uint32_t>(length);
  h.crc = crc;
  uint8_t head[ARC_HEADER_SIZE];
  arc_header_write(h, head);
  return host_replace_write_at(out, header_at, head, ARC_HEADER_SIZE);
}

}  // namespace

namespace {

// The archive pkarc moves files into, as it is before the move: its member list
// only (the members' data is copied from it as the new archive is written).
struct OldArchive {
  bool present = false;
  struct stat st {};
  int fd = -1;
  std::vector<ArcMember> members;
  OldArchive() = default;
  OldArchive(const OldArchive&) = delete;
  OldArchive& operator=(const OldArchive&) = delete;
  ~OldArchive() {
    if (fd >= 0) close(fd);
  }
};

// A file to move, as DOS found it.
struct MoveSource {
  char name[13];
  uint16_t date, time;
  std::string host;
  bool placed = false;
};

// One run of pkarc m: the archive, the files, and the new archive as it is
// written. error holds what failed; where a step fails on a system call, its
// reason is added when the run is given up (give_up).
struct MoveJob {
  const char* archive = nullptr;
  std::string archive_host;
  std::string directory;  // the pattern's directory, for the files' names
  OldArchive old;
  std::vector<MoveSource> sources;
  HostReplacement out;
  StreamPacker packer;
  uint64_t at = 0;  // where the next member goes in the new archive
  std::string error;
};

// Opens the archive when there is one and reads its member list.
bool move_read_old(MoveJob& job) {
  const char* archive = job.archive;
  job.old.present = stat(job.archive_host.c_str(), &job.old.st) == 0;
  if (!job.old.present) return true;
  job.old.fd = open(job.archive_host.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (job.old.fd < 0 || fstat(job.old.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    job.error = std::string(archive) +
                ": cannot read archive: " + (job.old.fd < 0 ? std::strerror(errno) : "not a file");
    return false;
  }
  size_t bad = 0, count = 0;
  ArcError e = scan_archive(job.old.fd, static_cast<uint64_t>(st.st_size), SIZE_MAX,
                            job.old.members, count, bad);
  if (e == ARC_ERR_READ) {
    job.error = std::string(archive) + ": cannot read archive: " + std::strerror(errno);
    return false;
  }
  if (e != ARC_OK) {
    job.error = parse_failure(archive, e, bad);
    return false;
  }
  return true;
}

// The files to move, as DOS finds them (never the archive itself).
bool move_find_sources(MoveJob& job, const char* pattern) {
  job.directory = dos_directory_part(pattern);
  DosFindData found;
  uint16_t rc = dos_find_first(pattern, 0, found);
  if (rc != DOS_OK && rc != DOS_NO_MORE_FILES && rc != DOS_FILE_NOT_FOUND) {
    job.error = std::string(pattern) + ": path not found";
    return false;
  }
  while (rc == DOS_OK) {
    MoveSource s{};
    std::memcpy(s.name, found.name, sizeof s.name);
    s.date = found.date;
    s.time = found.time;
    std::string dos_name = job.directory + found.name;
    struct stat st;
    if (dos_host_path(dos_name.c_str(), s.host) == DOS_OK && stat(s.host.c_str(), &st) == 0 &&
        !(job.old.present && st.st_dev == job.old.st.st_dev && st.st_ino == job.old.st.st_ino) &&
        s.host != job.archive_host) {
      job.sources.push_back(s);
    }
    rc = dos_find_next(found);
  }
  dos_find_close(found);
  if (job.sources.empty()) {
    job.error = std::string(pattern) + ": no files found";
    return false;
  }
  return true;
}

// Packs a file into the new archive as its next member.
bool move_put_new(MoveJob& job, MoveSource& s) {
  s.placed = true;
  int fd = open(s.host.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) {
      close(fd);
      errno = EISDIR;
    }
    job.error = job.directory + s.name + ": cannot read: ";
    return false;
  }
  if (static_cast<uint64_t>(st.st_size) > 0xFFFFFFFFu) {
    close(fd);
    errno = EFBIG;
    job.error = job.directory + s.name + ": file too large for an archive: ";
    return false;
  }
  ArcHeader h;
  std::memcpy(h.name, s.name, sizeof h.name);
  h.date = s.date;
  h.time = s.time;
  bool read_failed = false;
  bool ok = pack_file(job.packer, fd, job.out, job.at, h, read_failed);
  int saved = errno;
  close(fd);
  errno = saved;
  if (!ok) {
    job.error = read_failed ? job.directory + s.name + ": cannot read: "
                            : std::string(job.archive) + ": cannot write archive: ";
    return false;
  }
  job.at += ARC_HEADER_SIZE + uint64_t{h.compressed_size};
  return true;
}

// Copies an old member (header and data) into the new archive as it is.
bool move_copy_old(MoveJob& job, const ArcMember& old) {
  uint64_t from = old.offset, end = old.data_offset + uint64_t{old.header.compressed_size};
  uint8_t* buffer = job.packer.read_buffer.get();
  while (from < end) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(READ_CHUNK, end - from));
    ssize_t n = pread(job.old.fd, buffer, want, static_cast<off_t>(from));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      job.error = std::string(job.archive) + ": cannot read archive: ";
      return false;
    }
    if (!host_replace_write(job.out, buffer, static_cast<size_t>(n))) {
      job.error = std::string(job.archive) + ": cannot write archive: ";
      return false;
    }
    from += static_cast<uint64_t>(n);
    job.at += static_cast<uint64_t>(n);
  }
  return true;
}

// The new archive's members: the old members in their order, each replaced by a
// new file of the same name, then the remaining new files; then the end mark.
// Each file is packed as it is written.
bool move_write_members(MoveJob& job) {
  for (const ArcMember& old : job.old.members) {
    MoveSource* replacement = nullptr;
    for (MoveSource& s : job.sources)
      if (!s.placed && same_name(s.name, old.header.name)) replacement = &s;
    if (replacement) {
      if (!move_put_new(job, *replacement)) return false;
      continue;
    }
    bool replaced = false;
    for (MoveSource& s : job.sources)
      if (same_name(s.name, old.header.name)) replaced = true;
    if (replaced) continue;  // a second old member of a name already replaced
    if (!move_copy_old(job, old)) return false;
  }
  for (MoveSource& s : job.sources)
    if (!s.placed && !move_put_new(job, s)) return false;
  uint8_t end_mark[ARC_END_SIZE];
  arc_end_write(end_mark);
  if (!host_replace_write(job.out, end_mark, ARC_END_SIZE)) {
    job.error = std::string(job.archive) + ": cannot write archive: ";
    return false;
  }
  return true;
}

// The archive is complete on disk before the originals go.
bool move_commit(MoveJob& job) {
  if (!host_replace_commit(job.out)) {
    job.error = std::string(job.archive) + ": cannot write archive: " + std::strerror(errno);
    return false;
  }
  for (const MoveSource& s : job.sources) {
    if (!host_remove_file(s.host)) {
      job.error = std::string(job.directory) + s.name +
                  ": archived, but cannot delete: " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

}  // namespace

bool arc_move_files(const char* archive, const char* pattern, std::string& error) {
  MoveJob job;
  job.archive = archive;
  if (dos_host_path(archive, job.archive_host) != DOS_OK) {
    error = std::string(archive) + ": path not found";
    return false;
  }
  if (!move_read_old(job) || !move_find_sources(job, pattern)) {
    error = job.error;
    return false;
  }
  if (!host_replace_begin(job.archive_host, "pkarc", job.out)) {
    error = std::string(archive) + ": cannot create temporary file: " + std::strerror(errno);
    return false;
  }
  packer_start(job.packer);
  if (!move_write_members(job)) {
    const int saved = errno;
    packer_stop(job.packer);
    host_replace_abandon(job.out);
    error = job.error + std::strerror(saved);
    return false;
  }
  packer_stop(job.packer);
  if (!move_commit(job)) {
    error = job.error;
    return false;
  }
  return true;
}

namespace {

// One member's way out: its temporary file, the target it will take and, when
// the target exists, where the old file is set aside meanwhile.
struct Extraction {
  HostTemp temp;
  std::string target;
  bool replaces = false;
  HostTemp aside;
  bool placed = false;
};

// The decoder's output for one member: its temporary file, bounded by the bytes
// all members together may write.
struct BoundedFile {
  HostTemp* temp = nullptr;
  std::atomic<uint64_t>* written = nullptr;
  uint64_t bound = 0;
  bool over = false;
};

bool bounded_write(void* context, const uint8_t* data, size_t size) {
  auto* f = static_cast<BoundedFile*>(context);
  if (f->written->fetch_add(size) + size > f->bound) {
    f->over = true;
    return false;
  }
  return host_temp_write(*f->temp, data, size);
}

// Where the decoder reads one member's data: the archive from the data's
// offset on; error keeps errno of a failed read.
struct MemberData {
  int fd = -1;
  uint64_t at = 0;
  int error = 0;
};

bool member_read(void* context, uint8_t* buffer, size_t size, size_t& got) {
  auto* d = static_cast<MemberData*>(context);
  got = 0;
  for (;;) {
    ssize_t n = pread(d->fd, buffer, size, static_cast<off_t>(d->at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      d->error = errno;
      return false;
    }
    got = static_cast<size_t>(n);
    d->at += got;
    return true;
  }
}

std::string bound_failure(const char* archive, uint64_t bound) {
  return std::string(archive) + ": refused: the members expand to more than " +
         std::to_string(bound) + " bytes, the bound of this extraction";
}

// Undoes the renames done so far: each placed member goes, and the file it
// replaced takes its name again.
void roll_back(std::vector<Extraction>& x) {
  for (size_t i = x.size(); i-- > 0;) {
    Extraction& e = x[i];
    if (e.placed) {
      if (e.replaces) {
        host_temp_rename(e.aside, e.target);
      } else {
        host_remove_file(e.target);
      }
      e.placed = false;
    } else if (e.replaces && e.aside.slot >= 0) {
      host_temp_rename(e.aside, e.target);
    }
  }
}

// The most members decoded at once: each thread holds some hundred kilobytes
// (the decoder's window and table, a piece of the archive, a chunk of output),
// so the memory of an extraction stays the same on any number of processors.
constexpr size_t MOST_DECODERS = 8;

// One run of pkxarc: the archive, the directory, the members and their ways out.
struct ExtractJob {
  const char* archive = nullptr;
  const char* directory = nullptr;
  ArchiveFile file;
  std::string dir_host;
  std::vector<ArcMember> members;
  uint64_t bound = 0;  // the bytes all members together may write
  std::vector<Extraction> x;
};

// The headers first, the data left on disk: only members within the bound are
// kept, the others only counted. Every name must be a plain DOS name, and no two
// the same.
bool extract_read_members(ExtractJob& job, const ArcExtractLimits& limits, std::string& error) {
  const char* archive = job.archive;
  size_t bad = 0, count = 0;
  ArcError e =
      scan_archive(job.file.fd, job.file.size, limits.member_bound, job.members, count, bad);
  if (e == ARC_ERR_READ) {
    error = read_failure(archive, errno);
    return false;
  }
  if (e != ARC_OK) {
    error = parse_failure(archive, e, bad);
    return false;
  }
  if (count > limits.member_bound) {
    error = std::string(archive) + ": refused: " + std::to_string(count) +
            " members, more than the bound of " + std::to_string(limits.member_bound);
    return false;
  }
  const std::vector<ArcMember>& members = job.members;
  for (size_t i = 0; i < members.size(); ++i) {
    const char* fault = arc_member_name_fault(members[i].header.name);
    for (size_t k = 0; k < i && fault == nullptr; ++k)
      if (same_name(members[k].header.name, members[i].header.name)) fault = "the same name twice";
    if (fault != nullptr) {
      error = std::string(archive) + ": member \"" + printable(members[i].header.name) +
              "\": " + arc_error_text(ARC_ERR_BAD_NAME) + ": " + fault;
      return false;
    }
  }
  return true;
}

// The output bound (the limit given, or the cap, and never more than the free
// space less a margin); the members' stated sizes must fit in it.
bool extract_set_bound(ExtractJob& job, const ArcExtractLimits& limits, std::string& error) {
  uint64_t bound = limits.output_bound != 0 ? limits.output_bound : ARC_OUTPUT_CAP;
  uint64_t free_bytes = 0;
  if (host_free_space(job.dir_host, free_bytes))
    bound = std::min(bound,
                     free_bytes > ARC_FREE_SPACE_MARGIN ? free_bytes - ARC_FREE_SPACE_MARGIN : 0);
  uint64_t stated = 0;
  for (const ArcMember& m : job.members) stated += m.header.original_size;
  job.bound = bound;
  if (stated > bound) {
    error = bound_failure(job.archive, bound);
    return false;
  }
  return true;
}

// Every target must be free for a file before anything is written: an entry of
// that name that is no file (a directory, say) refuses the archive.
bool extract_check_targets(ExtractJob& job, std::string& error) {
  const char* directory = job.directory;
  job.x.resize(job.members.size());
  const std::string own_directory = host_directory_of(host_join(job.dir_host, "x"));
  for (size_t i = 0; i < job.members.size(); ++i) {
    const char* name = job.members[i].header.name;
    Extraction& x = job.x[i];
    std::string target_dos = dos_join(directory, name);
    struct stat t;
    if (dos_host_path(target_dos.c_str(), x.target) != DOS_OK ||
        host_directory_of(x.target) != own_directory) {
      error = dos_join(directory, printable(name).c_str()) + ": cannot create file: path not found";
      return false;
    }
    if (lstat(x.target.c_str(), &t) == 0) {
      if (!S_ISREG(t.st_mode) && !S_ISLNK(t.st_mode)) {
        error = dos_join(directory, printable(name).c_str()) +
                ": cannot create file: the name is taken by " +
                (S_ISDIR(t.st_mode) ? "a directory" : "something that is no file");
        return false;
      }
      x.replaces = true;
    }
  }
  return true;
}

// Decodes member i into its temporary file, its data read from the archive in
// pieces; failure receives why it failed.
bool extract_decode_member(ExtractJob& job, size_t i, std::atomic<uint64_t>& written,
                           std::string& failure) {
  const char* archive = job.archive;
  const ArcMember& m = job.members[i];
  Extraction& x = job.x[i];
  if (!host_temp_create(job.dir_host, "pkxarc", x.temp)) {
    failure = std::string(job.directory) + ": cannot create a file: " + std::strerror(errno);
    return false;
  }
  BoundedFile output;
  output.temp = &x.temp;
  output.written = &written;
  output.bound = job.bound;
  ArcOutput out;
  out.write = bounded_write;
  out.context = &output;
  MemberData data;
  data.fd = job.file.fd;
  data.at = m.data_offset;
  ArcInput in;
  in.read = member_read;
  in.context = &data;
  uint16_t crc = 0;
  ArcError r = arc_decode_input(m.header.method, in, m.header.compressed_size,
                                m.header.original_size, out, crc);
  int saved = errno;
  if (r == ARC_OK && crc != m.header.crc) r = ARC_ERR_BAD_CRC;
  struct timespec stamp;
  if (r == ARC_OK && dos_stamp_to_time(m.header.date, m.header.time, stamp))
    host_temp_set_time(x.temp, stamp);
  if (!host_temp_close(x.temp, false) && r == ARC_OK) {
    r = ARC_ERR_WRITE;
    saved = errno;
  }
  if (output.over) {
    failure = bound_failure(archive, job.bound);
  } else if (r == ARC_ERR_READ) {
    failure = read_failure(archive, data.error);
  } else if (r == ARC_ERR_WRITE) {
    failure = std::string(archive) + ": member " + printable(m.header.name) +
              ": cannot write into " + job.directory + ": " + std::strerror(saved);
  } else if (r != ARC_OK) {
    failure =
        std::string(archive) + ": member " + printable(m.header.name) + ": " + arc_error_text(r);
  }
  return r == ARC_OK;
}

void discard_temporaries(std::vector<Extraction>& x) {
  for (Extraction& m : x) {
    host_temp_discard(m.temp);
    host_temp_discard(m.aside);
  }
}

// Every member is decoded into a temporary file first, several at a time; the
// first failure (in member order) is the one said.
bool extract_decode_members(ExtractJob& job, std::string& error) {
  std::atomic<uint64_t> written{0};
  std::vector<std::string> failures(job.members.size());
  std::atomic<bool> failed{false};
  arc_parallel_for(
      job.members.size(),
      [&](size_t i) {
        if (failed.load()) return;
        if (!extract_decode_member(job, i, written, failures[i])) failed = true;
      },
      MOST_DECODERS);
  for (const std::string& f : failures) {
    if (!f.empty()) {
      error = f;
      discard_temporaries(job.x);
      return false;
    }
  }
  if (failed) {
    error = std::string(job.archive) + ": extraction failed";
    discard_temporaries(job.x);
    return false;
  }
  return true;
}

// The members take their names together: no termination request comes between
// the renames, and a failing rename undoes the others.
bool extract_place_members(ExtractJob& job, std::string& error) {
  dos_begin_critical_section();
  bool ok = true;
  for (size_t i = 0; i < job.x.size() && ok; ++i) {
    Extraction& m = job.x[i];
    if (m.replaces) {
      if (!host_temp_create(job.dir_host, "pkxarc", m.aside) ||
          !host_temp_set_aside(m.target, m.aside)) {
        ok = false;
        int saved = errno;
        host_temp_discard(m.aside);
        m.replaces = false;
        errno = saved;
      } else {
        host_temp_close(m.aside, false);
      }
    }
    if (ok && !host_temp_rename(m.temp, m.target)) ok = false;
    if (ok) {
      m.placed = true;
    } else {
      error = dos_join(job.directory, printable(job.members[i].header.name).c_str()) +
              ": cannot create file: " + std::strerror(errno);
    }
  }
  if (!ok) roll_back(job.x);
  discard_temporaries(job.x);  // the temporaries left, and the replaced files set aside
  if (ok) host_sync_directory(job.dir_host);
  dos_end_critical_section();
  return ok;
}

}  // namespace

bool arc_extract_all(const char* archive, const char* directory, const ArcExtractLimits& limits,
                     std::string& error) {
  ExtractJob job;
  job.archive = archive;
  job.directory = directory;
  if (!open_archive(archive, job.file, error)) return false;
  struct stat st;
  if (dos_host_path(directory, job.dir_host) != DOS_OK || stat(job.dir_host.c_str(), &st) != 0 ||
      !S_ISDIR(st.st_mode)) {
    error = std::string(directory) + ": directory not found";
    return false;
  }
  return extract_read_members(job, limits, error) && extract_set_bound(job, limits, error) &&
         extract_check_targets(job, error) && extract_decode_members(job, error) &&
         extract_place_members(job, error);
}

bool arc_list(const char* archive, FILE* out, std::string& error) {
  ArchiveFile file;
  if (!open_archive(archive, file, error)) return false;
  std::fputs(
      "Name          Length    Method        Size  Ratio  Date       Time   CRC\n"
      "============  ========  ========  ========  =====  =========  =====  ====\n",
      out);
  uint64_t total_length = 0, total_size = 0;
  size_t count = 0;
  char line[160];
  size_t bad = 0;
  ArcError e = walk_archive(file.fd, file.size, bad, [&](const ArcMember& m) {
    const ArcHeader& h = m.header;
    int ratio = h.original_size == 0
                    ? 0
                    : static_cast<int>(100 - (static_cast<uint64_t>(h.compressed_size) * 100 +
                                              h.original_size / 2) /
                                                 h.original_size);
    std::snprintf(line, sizeof line,
                  "%-12s  %8u  %-8s  %8u  %4d%%  %02u %s %02u  %02u:%02u  %04X\n",
                  printable(h.name).c_str(), h.original_size, arc_method_name(h.method),
                  h.compressed_size, ratio, h.date & 0x1Fu, month_name((h.date >> 5) & 0x0F),
                  (80u + ((h.date >> 9) & 0x7Fu)) % 100u, (h.time >> 11) & 0x1Fu,
                  (h.time >> 5) & 0x3Fu, h.crc);
    std::fputs(line, out);
    total_length += h.original_size;
    total_size += h.compressed_size;
    ++count;
  });
  int saved = errno;
  int ratio = total_length == 0
                  ? 0
                  : static_cast<int>(100 - (total_size * 100 + total_length / 2) / total_length);
  std::snprintf(line, sizeof line,
                "============  ========            ========  =====\n"
                "Total %6zu  %8llu            %8llu  %4d%%\n",
                count, static_cast<unsigned long long>(total_length),
                static_cast<unsigned long long>(total_size), ratio);
  std::fputs(line, out);
  if (e == ARC_ERR_READ) {
    error = read_failure(archive, saved);
    return false;
  }
  if (e != ARC_OK) {
    error = parse_failure(archive, e, bad);
    return false;
  }
  return true;
}
