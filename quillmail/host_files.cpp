// Host files: read whole or at offsets, replaced through a temporary file.
#include "quillmail/host_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pc/host_replace.h"

// Reads, measures and replaces regular files, reporting failure as false plus a text that starts
// with the path. Whole reads fill a string. Reads at offsets go through a HostSource, whose
// callback open_host_source ties to an open descriptor that stays open until close_host_source.
bool read_host_file(const std::string& path, std::string& bytes, std::string& error) {
  bytes.clear();
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  // Opening a directory read-only can succeed, so the type is tested on the descriptor itself,
  // which is also what gets read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = path + ": not a regular file";
    close(fd);
    return false;
  }
  bytes.resize(size_t(st.st_size));
  size_t done = 0;
  // One read may return less than asked, so the loop goes on until the size taken above is
  // reached. An empty file skips it and succeeds.
  while (done < bytes.size()) {
    ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = path + ": " + (n < 0 ? std::strerror(errno) : "file shrank while read");
      close(fd);
      return false;
    }
    done += size_t(n);
  }
  close(fd);
  return true;
}

bool replace_host_file(const std::string& path, const std::string& bytes, std::string& error) {
  // The emulated PC's replacement: a temporary beside the file, flushed and
  // renamed over it, removed on every failure and at any exit of the program.
  host_temp_install_cleanup();
  HostReplacement replacement;
  const bool ok = host_replace_begin(path, "quillmail", replacement) &&
                  host_replace_write(replacement, reinterpret_cast<const uint8_t*>(bytes.data()),
                                     bytes.size()) &&
                  host_replace_commit(replacement);
  if (!ok) {
    // The text is built before the abandon call, whose own system calls could change errno.
    error = path + ": " + std::strerror(errno);
    host_replace_abandon(replacement);
  }
  return ok;
}

bool host_file_size(const std::string& path, uint64_t& size, std::string& error) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = path + ": not a regular file";
    return false;
  }
  size = uint64_t(st.st_size);
  return true;
}

namespace {

// A short read is a success: got says how many bytes came, 0 at the end of the file. pread leaves
// the descriptor's position alone.
bool read_source(void* context, uint64_t offset, uint8_t* buffer, size_t size, size_t& got) {
  const int fd = *static_cast<int*>(context);
  for (;;) {
    const ssize_t n = pread(fd, buffer, size, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    got = size_t(n);
    return true;
  }
}

}  // namespace

bool open_host_source(const std::string& path, HostSource& file, std::string& error) {
  uint64_t size = 0;
  if (!host_file_size(path, size, error)) return false;
  file.fd = open(path.c_str(), O_RDONLY);
  if (file.fd < 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  file.source.read_at = read_source;
  // The context points into the HostSource itself, so a copy of the struct would still read
  // through the first one's fd.
  file.source.context = &file.fd;
  file.source.size = size;
  return true;
}

void close_host_source(HostSource& file) {
  if (file.fd >= 0) close(file.fd);
  // With -1 stored, a second close does nothing instead of closing a number the system may have
  // given out again.
  file.fd = -1;
}
