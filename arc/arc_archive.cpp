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

#include "arc/arc_codec.h"
#include "pc/dos.h"
#include "pc/host_files.h"
#include "pc/host_replace.h"

namespace {

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_name(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (upper(*a) != upper(*b)) return false;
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

bool read_host_file(const std::string& path, std::vector<uint8_t>& data, std::string& why) {
  data.clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    why = "not a file";
    close(fd);
    return false;
  }
  // One byte more than the file holds, so that the end shows without a copy.
  data.resize(static_cast<size_t>(st.st_size) + 1);
  size_t got = 0;
  for (;;) {
    if (got == data.size()) data.resize(got + 65536);  // the file has grown
    ssize_t n = read(fd, data.data() + got, data.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = std::strerror(errno);
      close(fd);
      return false;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  data.resize(got);
  close(fd);
  return true;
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

bool load_archive(const char* archive, std::string& host, std::vector<uint8_t>& image,
                  std::string& error) {
  if (dos_host_path(archive, host) != DOS_OK) {
    error = std::string(archive) + ": path not found";
    return false;
  }
  std::string why;
  if (!read_host_file(host, image, why)) {
    error = std::string(archive) + ": cannot read archive: " + why;
    return false;
  }
  return true;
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

bool arc_move_files(const char* archive, const char* pattern, std::string& error) {
  std::string archive_host;
  if (dos_host_path(archive, archive_host) != DOS_OK) {
    error = std::string(archive) + ": path not found";
    return false;
  }
  // The archive as it is now, when there is one.
  std::vector<uint8_t> old_image;
  std::vector<ArcMember> old_members;
  struct stat archive_stat {};
  bool have_archive = stat(archive_host.c_str(), &archive_stat) == 0;
  if (have_archive) {
    std::string why;
    if (!read_host_file(archive_host, old_image, why)) {
      error = std::string(archive) + ": cannot read archive: " + why;
      return false;
    }
    size_t bad = 0;
    ArcError e = arc_parse(old_image.data(), old_image.size(), old_members, bad);
    if (e != ARC_OK) {
      error = parse_failure(archive, e, bad);
      return false;
    }
  }

  // The files to move, as DOS finds them (never the archive itself).
  struct Source {
    char name[13];
    uint16_t date, time;
    std::string host;
  };
  std::vector<Source> sources;
  std::string directory = dos_directory_part(pattern);
  DosFindData found;
  uint16_t rc = dos_find_first(pattern, 0, found);
  if (rc != DOS_OK && rc != DOS_NO_MORE_FILES && rc != DOS_FILE_NOT_FOUND) {
    error = std::string(pattern) + ": path not found";
    return false;
  }
  while (rc == DOS_OK) {
    Source s{};
    std::memcpy(s.name, found.name, sizeof s.name);
    s.date = found.date;
    s.time = found.time;
    std::string dos_name = directory + found.name;
    struct stat st;
    if (dos_host_path(dos_name.c_str(), s.host) == DOS_OK && stat(s.host.c_str(), &st) == 0 &&
        !(have_archive && st.st_dev == archive_stat.st_dev && st.st_ino == archive_stat.st_ino) &&
        s.host != archive_host) {
      sources.push_back(s);
    }
    rc = dos_find_next(found);
  }
  dos_find_close(found);
  if (sources.empty()) {
    error = std::string(pattern) + ": no files found";
    return false;
  }

  // Pack every file before anything is written.
  struct NewMember {
    ArcHeader header;
    std::vector<uint8_t> data;
    bool placed = false;
  };
  std::vector<NewMember> fresh(sources.size());
  std::vector<std::string> failures(sources.size());
  arc_parallel_for(sources.size(), [&](size_t i) {
    std::vector<uint8_t> bytes;
    std::string why;
    if (!read_host_file(sources[i].host, bytes, why)) {
      failures[i] = directory + sources[i].name + ": cannot read: " + why;
      return;
    }
    if (bytes.size() > 0xFFFFFFFFu) {
      failures[i] = directory + sources[i].name + ": file too large for an archive";
      return;
    }
    ArcHeader& h = fresh[i].header;
    h.method = arc_pack_member(bytes.data(), bytes.size(), fresh[i].data);
    std::memcpy(h.name, sources[i].name, sizeof h.name);
    h.compressed_size = static_cast<uint32_t>(fresh[i].data.size());
    h.original_size = static_cast<uint32_t>(bytes.size());
    h.date = sources[i].date;
    h.time = sources[i].time;
    h.crc = arc_crc_update(0, bytes.data(), bytes.size());
  });
  for (const std::string& f : failures) {
    if (!f.empty()) {
      error = f;
      return false;
    }
  }

  // The new archive: the old members in their order, each replaced by a new file
  // of the same name, then the remaining new files.
  HostReplacement out;
  if (!host_replace_begin(archive_host, "pkarc", out)) {
    error = std::string(archive) + ": cannot create temporary file: " + std::strerror(errno);
    return false;
  }
  bool ok = true;
  auto put = [&](const uint8_t* data, size_t size) {
    ok = ok && host_replace_write(out, data, size);
  };
  auto put_new = [&](NewMember& m) {
    uint8_t head[ARC_HEADER_SIZE];
    size_t n = arc_header_write(m.header, head);
    put(head, n);
    put(m.data.data(), m.data.size());
    m.placed = true;
  };
  for (const ArcMember& old : old_members) {
    NewMember* replacement = nullptr;
    for (NewMember& m : fresh)
      if (!m.placed && same_name(m.header.name, old.header.name)) replacement = &m;
    if (replacement) {
      put_new(*replacement);
      continue;
    }
    bool replaced = false;
    for (NewMember& m : fresh)
      if (same_name(m.header.name, old.header.name)) replaced = true;
    if (replaced) continue;  // a second old member of a name already replaced
    size_t end = old.data_offset + old.header.compressed_size;
    put(old_image.data() + old.offset, end - old.offset);
  }
  for (NewMember& m : fresh)
    if (!m.placed) put_new(m);
  uint8_t end_mark[ARC_END_SIZE];
  arc_end_write(end_mark);
  put(end_mark, ARC_END_SIZE);
  if (!ok) {
    int saved = errno;
    host_replace_abandon(out);
    error = std::string(archive) + ": cannot write archive: " + std::strerror(saved);
    return false;
  }
  // The archive is complete on disk before the originals go.
  if (!host_replace_commit(out)) {
    error = std::string(archive) + ": cannot write archive: " + std::strerror(errno);
    return false;
  }
  for (const Source& s : sources) {
    if (unlink(s.host.c_str()) != 0) {
      error = std::string(directory) + s.name +
              ": archived, but cannot delete: " + std::strerror(errno);
      return false;
    }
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
        ::unlink(e.target.c_str());
      }
      e.placed = false;
    } else if (e.replaces && e.aside.slot >= 0) {
      host_temp_rename(e.aside, e.target);
    }
  }
}

}  // namespace

bool arc_extract_all(const char* archive, const char* directory, const ArcExtractLimits& limits,
                     std::string& error) {
  std::string archive_host;
  std::vector<uint8_t> image;
  if (!load_archive(archive, archive_host, image, error)) return false;
  std::string dir_host;
  struct stat st;
  if (dos_host_path(directory, dir_host) != DOS_OK || stat(dir_host.c_str(), &st) != 0 ||
      !S_ISDIR(st.st_mode)) {
    error = std::string(directory) + ": directory not found";
    return false;
  }
  std::vector<ArcMember> members;
  size_t bad = 0;
  ArcError e = arc_parse(image.data(), image.size(), members, bad);
  if (e != ARC_OK) {
    error = parse_failure(archive, e, bad);
    return false;
  }
  if (members.size() > limits.member_bound) {
    error = std::string(archive) + ": refused: " + std::to_string(members.size()) +
            " members, more than the bound of " + std::to_string(limits.member_bound);
    return false;
  }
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
  uint64_t bound = limits.output_bound != 0 ? limits.output_bound : ARC_OUTPUT_CAP;
  uint64_t free_bytes = 0;
  if (host_free_space(dir_host, free_bytes))
    bound = std::min(bound,
                     free_bytes > ARC_FREE_SPACE_MARGIN ? free_bytes - ARC_FREE_SPACE_MARGIN : 0);
  uint64_t stated = 0;
  for (const ArcMember& m : members) stated += m.header.original_size;
  if (stated > bound) {
    error = bound_failure(archive, bound);
    return false;
  }

  // Every target must be free for a file before anything is written: an entry
  // of that name that is no file (a directory, say) refuses the archive.
  std::vector<Extraction> x(members.size());
  const std::string own_directory = host_directory_of(host_join(dir_host, "x"));
  for (size_t i = 0; i < members.size(); ++i) {
    std::string target_dos = dos_join(directory, members[i].header.name);
    struct stat t;
    if (dos_host_path(target_dos.c_str(), x[i].target) != DOS_OK ||
        host_directory_of(x[i].target) != own_directory) {
      error = dos_join(directory, printable(members[i].header.name).c_str()) +
              ": cannot create file: path not found";
      return false;
    }
    if (lstat(x[i].target.c_str(), &t) == 0) {
      if (!S_ISREG(t.st_mode) && !S_ISLNK(t.st_mode)) {
        error = dos_join(directory, printable(members[i].header.name).c_str()) +
                ": cannot create file: the name is taken by " +
                (S_ISDIR(t.st_mode) ? "a directory" : "something that is no file");
        return false;
      }
      x[i].replaces = true;
    }
  }

  // Every member is decoded into a temporary file first (several at a time).
  std::atomic<uint64_t> written{0};
  std::vector<std::string> failures(members.size());
  std::atomic<bool> failed{false};
  arc_parallel_for(members.size(), [&](size_t i) {
    if (failed.load()) return;
    const ArcMember& m = members[i];
    if (!host_temp_create(dir_host, "pkxarc", x[i].temp)) {
      failures[i] = std::string(directory) + ": cannot create a file: " + std::strerror(errno);
      failed = true;
      return;
    }
    BoundedFile file;
    file.temp = &x[i].temp;
    file.written = &written;
    file.bound = bound;
    ArcOutput out;
    out.write = bounded_write;
    out.context = &file;
    uint16_t crc = 0;
    ArcError r = arc_decode(m.header.method, image.data() + m.data_offset, m.header.compressed_size,
                            m.header.original_size, out, crc);
    int saved = errno;
    if (r == ARC_OK && crc != m.header.crc) r = ARC_ERR_BAD_CRC;
    struct timespec stamp[2];
    if (r == ARC_OK && dos_stamp_to_time(m.header.date, m.header.time, stamp[1])) {
      stamp[0] = stamp[1];
      futimens(x[i].temp.fd, stamp);
    }
    if (!host_temp_close(x[i].temp, false) && r == ARC_OK) {
      r = ARC_ERR_WRITE;
      saved = errno;
    }
    if (file.over) {
      failures[i] = bound_failure(archive, bound);
    } else if (r == ARC_ERR_WRITE) {
      failures[i] = std::string(archive) + ": member " + printable(m.header.name) +
                    ": cannot write into " + directory + ": " + std::strerror(saved);
    } else if (r != ARC_OK) {
      failures[i] =
          std::string(archive) + ": member " + printable(m.header.name) + ": " + arc_error_text(r);
    }
    if (r != ARC_OK) failed = true;
  });
  auto discard_all = [&] {
    for (Extraction& m : x) {
      host_temp_discard(m.temp);
      host_temp_discard(m.aside);
    }
  };
  for (const std::string& f : failures) {
    if (!f.empty()) {
      error = f;
      discard_all();
      return false;
    }
  }
  if (failed) {
    error = std::string(archive) + ": extraction failed";
    discard_all();
    return false;
  }

  // The members take their names together: no termination request comes
  // between the renames, and a failing rename undoes the others.
  dos_begin_critical_section();
  bool ok = true;
  for (size_t i = 0; i < x.size() && ok; ++i) {
    Extraction& m = x[i];
    if (m.replaces) {
      if (!host_temp_create(dir_host, "pkxarc", m.aside) ||
          rename(m.target.c_str(), m.aside.path.c_str()) != 0) {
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
      error = dos_join(directory, printable(members[i].header.name).c_str()) +
              ": cannot create file: " + std::strerror(errno);
    }
  }
  if (!ok) roll_back(x);
  discard_all();  // the temporaries left, and the replaced files set aside
  if (ok) host_sync_directory(dir_host);
  dos_end_critical_section();
  return ok;
}

bool arc_list(const char* archive, std::string& listing, std::string& error) {
  std::string host;
  std::vector<uint8_t> image;
  if (!load_archive(archive, host, image, error)) return false;
  std::vector<ArcMember> members;
  size_t bad = 0;
  ArcError e = arc_parse(image.data(), image.size(), members, bad);
  listing =
      "Name          Length    Method        Size  Ratio  Date       Time   CRC\n"
      "============  ========  ========  ========  =====  =========  =====  ====\n";
  uint64_t total_length = 0, total_size = 0;
  char line[160];
  for (const ArcMember& m : members) {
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
    listing += line;
    total_length += h.original_size;
    total_size += h.compressed_size;
  }
  int ratio = total_length == 0
                  ? 0
                  : static_cast<int>(100 - (total_size * 100 + total_length / 2) / total_length);
  std::snprintf(line, sizeof line,
                "============  ========            ========  =====\n"
                "Total %6zu  %8llu            %8llu  %4d%%\n",
                members.size(), static_cast<unsigned long long>(total_length),
                static_cast<unsigned long long>(total_size), ratio);
  listing += line;
  if (e != ARC_OK) {
    error = parse_failure(archive, e, bad);
    return false;
  }
  return true;
}
