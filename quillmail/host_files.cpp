// Whole host files: read into memory, replaced through a temporary file.
#include "quillmail/host_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pc/host_replace.h"

bool read_host_file(const std::string& path, std::string& bytes, std::string& error) {
  bytes.clear();
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = path + ": not a regular file";
    close(fd);
    return false;
  }
  bytes.resize(size_t(st.st_size));
  size_t done = 0;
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
    error = path + ": " + std::strerror(errno);
    host_replace_abandon(replacement);
  }
  return ok;
}
