// Host-level directory listing and removal (of files and of whole subdirectories), file commit, and
// the critical section that holds termination requests (see host_files.h).
#include "pc/host_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "pc/dos.h"
#include "pc/host_replace.h"
#include "pc/machine.h"

namespace {

// Lists, removes and commits on the host for callers that speak DOS names and error codes. A
// directory name is resolved once, here, and its entries are then reached relative to the open
// descriptor, which the caller closes after DOS_OK; after an error none is open. Removal of a tree
// recurses the same way, one descriptor per level. The critical section keeps its state in one
// object for the whole process, so each begin needs its end.
uint16_t open_host_directory(const char* directory, int& fd, std::string& host_path) {
  fd = -1;
  if (!directory || !*directory) return DOS_PATH_NOT_FOUND;
  ResolvedName r;
  uint16_t err = resolve_dos_name(directory, r);
  if (err) return err;
  if (!r.exists) return DOS_PATH_NOT_FOUND;
  fd = ::open(r.host_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return errno == ENOTDIR || errno == ENOENT ? uint16_t(DOS_PATH_NOT_FOUND)
                                               : dos_error_from_errno(errno, r.host_path);
  }
  host_path = r.host_path;
  return DOS_OK;
}

// Keeps a removal within the opened directory: a name with a slash, or "..", could reach an entry
// elsewhere.
bool is_plain_name(const std::string& host_name) {
  return !host_name.empty() && host_name != "." && host_name != ".." &&
         host_name.find('/') == std::string::npos;
}

// Removes the entry name of the open directory parent; a directory with its
// contents first. Returns the first failure (0 when everything went).
int remove_entry_tree(int parent, const std::string& name) {
  struct stat st;
  if (fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return unlinkat(parent, name.c_str(), 0) == 0 ? 0 : errno;
  // O_NOFOLLOW covers the time since fstatat: if the name has become a link meanwhile, the open
  // fails instead of entering the link's target.
  const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  // The names first, then the removals: a directory changed while it is read
  // may show an entry twice or not at all.
  std::vector<std::string> names;
  for_each_host_entry(fd, [&](const dirent64& e) {
    const std::string inner = e.d_name;
    if (inner != "." && inner != "..") names.push_back(inner);
    return true;
  });
  int failure = 0;
  for (const std::string& inner : names) {
    const int e = remove_entry_tree(fd, inner);
    // An entry that has already vanished counts as removed. Results of 0, ENOENT, EACCES, EBUSY
    // leave EACCES, and the loop still tries every name.
    if (failure == 0 && e != ENOENT) failure = e;
  }
  ::close(fd);
  // After an inner failure this usually fails too, as the directory is not empty; the earlier
  // error is kept because it names the cause.
  if (unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && failure == 0) failure = errno;
  return failure;
}

// The saved fields hold meaningful values only while depth is above 0.
struct CriticalSection {
  int depth = 0;
  sigset_t saved_mask;
  struct sigaction saved_xfsz;
};
CriticalSection g_critical;

}  // namespace

uint16_t dos_host_list(const char* directory, std::vector<HostEntry>& entries) {
  entries.clear();
  int fd = -1;
  std::string host_path;
  uint16_t err = open_host_directory(directory, fd, host_path);
  if (err) return err;
  for_each_host_entry(fd, [&](const dirent64& e) {
    const std::string name = e.d_name;
    if (name == "." || name == "..") return true;
    HostEntry entry;
    entry.name = name;
    struct stat st;
    // The entry may vanish between the read and this call; the type from the directory read then
    // decides, and an unknown type counts as no directory.
    if (fstatat(fd, e.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
      entry.directory = S_ISDIR(st.st_mode);
    else
      entry.directory = e.d_type == DT_DIR;
    entries.push_back(entry);
    return true;
  });
  ::close(fd);
  return DOS_OK;
}

uint16_t dos_host_remove(const char* directory, const std::string& host_name) {
  if (!is_plain_name(host_name)) return DOS_FILE_NOT_FOUND;
  int fd = -1;
  std::string host_path;
  uint16_t err = open_host_directory(directory, fd, host_path);
  if (err) return err;
  struct stat st;
  if (fstatat(fd, host_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    err = dos_error_from_errno(errno, host_path + "/" + host_name);
  } else if (S_ISDIR(st.st_mode)) {
    err = DOS_ACCESS_DENIED;
  } else if (unlinkat(fd, host_name.c_str(), 0) != 0) {
    err = dos_error_from_errno(errno, host_path + "/" + host_name);
  }
  ::close(fd);
  return err;
}

uint16_t dos_host_remove_tree(const char* directory, const std::string& host_name) {
  if (!is_plain_name(host_name)) return DOS_FILE_NOT_FOUND;
  int fd = -1;
  std::string host_path;
  uint16_t err = open_host_directory(directory, fd, host_path);
  if (err) return err;
  struct stat st;
  if (fstatat(fd, host_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    err = dos_error_from_errno(errno, host_path + "/" + host_name);
  } else if (!S_ISDIR(st.st_mode)) {
    err = DOS_ACCESS_DENIED;
  } else if (const int failure = remove_entry_tree(fd, host_name); failure != 0) {
    err = dos_error_from_errno(failure, host_path + "/" + host_name);
  }
  ::close(fd);
  return err;
}

uint16_t dos_commit(int16_t handle) {
  const int fd = dos_handle_host_fd(handle);
  // Handles 0 to 4 without a host descriptor have nothing to sync and succeed: 3 gives DOS_OK, 7
  // or -1 DOS_INVALID_HANDLE.
  if (fd < 0) return handle >= 0 && handle < 5 ? uint16_t(DOS_OK) : uint16_t(DOS_INVALID_HANDLE);
  const int failure = host_sync_file(fd);
  return failure == 0 ? uint16_t(DOS_OK) : dos_error_from_errno(failure);
}

void dos_begin_critical_section() {
  // Only the outermost begin saves; a nested one would overwrite the saved mask with the already
  // blocked one.
  if (g_critical.depth++ > 0) return;
  sigset_t held;
  sigemptyset(&held);
  sigaddset(&held, SIGTERM);
  sigaddset(&held, SIGHUP);
  sigaddset(&held, SIGINT);
  sigprocmask(SIG_BLOCK, &held, &g_critical.saved_mask);
  // With SIGXFSZ ignored, a write past the limit returns EFBIG to its caller.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, &g_critical.saved_xfsz);
}

void dos_end_critical_section() {
  // An end without a begin does nothing, and going from 2 to 1 restores nothing yet.
  if (g_critical.depth == 0 || --g_critical.depth > 0) return;
  // This comes before the mask, since unblocking may end the program at once.
  sigaction(SIGXFSZ, &g_critical.saved_xfsz, nullptr);
  // A request held meanwhile is delivered here.
  sigprocmask(SIG_SETMASK, &g_critical.saved_mask, nullptr);
}

uint32_t dos_host_process_id() { return uint32_t(::getpid()); }

void dos_crash_point(const char* name) {
  static int passes = 0;
  const char* wanted = std::getenv("QUILL_CRASH_AT");
  if (!wanted || !name) return;
  const std::string stop_point = wanted;
  // The last colon splits, so a name may itself contain colons: "a:b:3" means the third pass
  // through "a:b".
  const size_t colon = stop_point.rfind(':');
  if (colon == std::string::npos || stop_point.compare(0, colon, name) != 0) return;
  // Only passes whose name matched are counted; a k of 0 or without digits matches none, as the
  // count starts at 1.
  if (++passes == std::atoi(stop_point.c_str() + colon + 1)) ::kill(::getpid(), SIGKILL);
}
