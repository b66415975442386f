// Temporary host files removed at every exit, and atomic file replacement (see
// host_replace.h). The registry of temporaries is read by signal handlers, so it
// is a fixed array of pointers to names; a name is registered before its file
// is created, and freed only two uses of its slot later (a handler may still be
// reading a name unregistered a moment ago).
#include "pc/host_replace.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

constexpr size_t REGISTRY_SIZE = 16384;

struct TempRegistry {
  std::atomic<const char*> slot[REGISTRY_SIZE] = {};
  std::atomic<size_t> hint{0};
  // Per slot, the names of its last two uses, freed when the slot is used again.
  std::mutex names_lock;
  std::unique_ptr<char[]> retired[REGISTRY_SIZE][2];
  // Temporaries being created on some thread right now, and whether a cleanup
  // handler has begun (no new temporary may start after that).
  std::atomic<int> creating{0};
  std::atomic<bool> closing{false};
  std::atomic<unsigned> counter{0};
  bool handlers_installed = false;
};

TempRegistry& registry() {
  static TempRegistry r;
  return r;
}

thread_local bool t_creating = false;

int claim_slot(std::unique_ptr<char[]> name) {
  TempRegistry& r = registry();
  size_t start = r.hint.load(std::memory_order_relaxed);
  for (size_t k = 0; k < REGISTRY_SIZE; ++k) {
    size_t i = (start + k) % REGISTRY_SIZE;
    const char* expected = nullptr;
    if (r.slot[i].compare_exchange_strong(expected, name.get())) {
      r.hint.store(i + 1, std::memory_order_relaxed);
      std::lock_guard<std::mutex> hold(r.names_lock);
      r.retired[i][0] = std::move(r.retired[i][1]);
      r.retired[i][1] = std::move(name);
      return static_cast<int>(i);
    }
  }
  return -1;
}

std::unique_ptr<char[]> name_copy(const std::string& path) {
  auto copy = std::make_unique<char[]>(path.size() + 1);
  std::memcpy(copy.get(), path.c_str(), path.size() + 1);
  return copy;
}

void unregister(HostTemp& temp) {
  if (temp.slot >= 0) registry().slot[temp.slot].store(nullptr);
  temp.slot = -1;
}

void remove_registered() {
  TempRegistry& r = registry();
  for (auto& s : r.slot) {
    const char* name = s.load();
    if (name != nullptr) ::unlink(name);
  }
}

void on_termination(int signal_number) {
  TempRegistry& r = registry();
  r.closing.store(true);
  // Let temporaries that other threads are creating come into the registry
  // (bounded, in case such a thread never runs again).
  int own = t_creating ? 1 : 0;
  for (int spins = 0; r.creating.load() > own && spins < 100000; ++spins) sched_yield();
  remove_registered();
  // The handler was reset to the default on entry: the signal now ends the
  // program as it would have without us.
  ::raise(signal_number);
}

}  // namespace

void host_temp_install_cleanup() {
  TempRegistry& r = registry();
  if (r.handlers_installed) return;
  r.handlers_installed = true;
  struct sigaction action {};
  action.sa_handler = on_termination;
  action.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER);
  sigemptyset(&action.sa_mask);
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGABRT}) {
    struct sigaction old {};
    // A signal the caller ignores stays ignored.
    if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(s, &action, nullptr);
  }
}

bool host_temp_create(const std::string& directory, const char* tag, HostTemp& temp) {
  TempRegistry& r = registry();
  temp = HostTemp{};
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, ".%s-%ld-%u.tmp", tag, static_cast<long>(::getpid()),
                  r.counter.fetch_add(1));
    std::string path = host_join(directory, name);
    r.creating.fetch_add(1);
    t_creating = true;
    if (r.closing.load()) {
      t_creating = false;
      r.creating.fetch_sub(1);
      errno = EINTR;
      return false;
    }
    int slot = claim_slot(name_copy(path));
    if (slot < 0) {
      t_creating = false;
      r.creating.fetch_sub(1);
      errno = EMFILE;
      return false;
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    int saved = errno;
    if (fd < 0) r.slot[slot].store(nullptr);
    t_creating = false;
    r.creating.fetch_sub(1);
    if (fd >= 0) {
      temp.fd = fd;
      temp.slot = slot;
      temp.path = path;
      return true;
    }
    if (saved != EEXIST) {
      errno = saved;
      return false;
    }
  }
  errno = EEXIST;
  return false;
}

bool host_temp_write(HostTemp& temp, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(temp.fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool host_temp_close(HostTemp& temp, bool sync) {
  if (temp.fd < 0) return true;
  bool ok = true;
  int saved = 0;
  if (sync) {
    saved = host_sync_file(temp.fd);
    ok = saved == 0;
  }
  if (::close(temp.fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  temp.fd = -1;
  if (!ok) errno = saved;
  return ok;
}

bool host_temp_rename(HostTemp& temp, const std::string& target) {
  if (::rename(temp.path.c_str(), target.c_str()) != 0) return false;
  unregister(temp);
  return true;
}

bool host_temp_set_aside(const std::string& path, HostTemp& temp) {
  return ::rename(path.c_str(), temp.path.c_str()) == 0;
}

bool host_temp_set_time(HostTemp& temp, const struct timespec& time) {
  struct timespec both[2] = {time, time};
  return ::futimens(temp.fd, both) == 0;
}

bool host_remove_file(const std::string& path) { return ::unlink(path.c_str()) == 0; }

void host_temp_discard(HostTemp& temp) {
  int saved = errno;
  if (temp.fd >= 0) ::close(temp.fd);
  temp.fd = -1;
  if (temp.slot >= 0) ::unlink(temp.path.c_str());
  unregister(temp);
  errno = saved;
}

void host_temp_discard_all() { remove_registered(); }

bool host_sync_directory(const std::string& directory) {
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const int saved = host_sync_file(fd);
  ::close(fd);
  errno = saved;
  return saved == 0;
}

int host_sync_file(int fd) {
  while (::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    return errno == EINVAL || errno == EROFS ? 0 : errno;
  }
  return 0;
}

std::string host_directory_of(const std::string& path) {
  size_t cut = path.find_last_of('/');
  if (cut == std::string::npos) return ".";
  if (cut == 0) return "/";
  return path.substr(0, cut);
}

std::string host_join(const std::string& directory, const std::string& name) {
  if (directory.empty() || directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

bool host_replace_begin(const std::string& target, const char* tag, HostReplacement& r) {
  r.target = target;
  return host_temp_create(host_directory_of(target), tag, r.temp);
}

// Writing out starts in steps of this many bytes.
constexpr uint64_t WRITE_OUT_STEP = uint64_t{1} << 20;

bool host_replace_write(HostReplacement& r, const uint8_t* data, size_t size) {
  if (!host_temp_write(r.temp, data, size)) return false;
  r.written += size;
  if (r.written - r.flushed >= WRITE_OUT_STEP) {
    // Only a hint: the commit's fsync is what makes the data safe.
    ::sync_file_range(r.temp.fd, static_cast<off_t>(r.flushed),
                      static_cast<off_t>(r.written - r.flushed), SYNC_FILE_RANGE_WRITE);
    r.flushed = r.written;
  }
  return true;
}

bool host_replace_write_at(HostReplacement& r, uint64_t offset, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::pwrite(r.temp.fd, data, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

bool host_replace_truncate(HostReplacement& r, uint64_t size) {
  r.written = size;
  r.flushed = std::min(r.flushed, size);
  return ::ftruncate(r.temp.fd, static_cast<off_t>(size)) == 0 &&
         ::lseek(r.temp.fd, static_cast<off_t>(size), SEEK_SET) >= 0;
}

bool host_replace_commit(HostReplacement& r) {
  if (!host_temp_close(r.temp, true) || !host_temp_rename(r.temp, r.target) ||
      !host_sync_directory(host_directory_of(r.target))) {
    host_temp_discard(r.temp);
    return false;
  }
  return true;
}

void host_replace_abandon(HostReplacement& r) { host_temp_discard(r.temp); }

bool host_free_space(const std::string& directory, uint64_t& bytes) {
  struct statvfs st {};
  if (::statvfs(directory.c_str(), &st) != 0) return false;
  bytes = static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
  return true;
}
