// DOS name translation: drives (QUILL_DRIVE_X), both separators, "." and "..",
// case-insensitive components, the current drive and directories, and the
// translation of host errors into DOS error codes.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "pc/dos.h"
#include "pc/machine.h"

namespace {

struct DriveState {
  bool known = false;
  std::string root;                  // host directory of the drive's root, as last seen
  std::vector<std::string> current;  // current directory below the root, host spelling
};

struct DriveTable {
  uint8_t current_drive = 2;  // C:
  DriveState drives[26];
};
DriveTable g_drives;

bool same_ignoring_case(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (dos_upper(a[i]) != dos_upper(b[i])) return false;
  return true;
}

std::string join_host(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

std::string host_root_from_env(uint8_t drive) {
  char var[] = "QUILL_DRIVE_X";
  var[12] = char('A' + drive);
  const char* v = std::getenv(var);
  if (v && *v) {
    std::string root = v;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
  }
  if (drive == 2) return "/";
  return "";
}

std::vector<std::string> split_host(const std::string& path) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    if (j > i) parts.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

std::string host_cwd() {
  char buf[PATH_MAX];
  if (!getcwd(buf, sizeof buf)) return "/";
  return buf;
}

// The components of host path below root, when it is at or below root.
bool below_root(const std::string& root, const std::string& path, std::vector<std::string>& out) {
  std::vector<std::string> r = split_host(root), p = split_host(path);
  if (r.size() > p.size()) return false;
  for (size_t i = 0; i < r.size(); ++i)
    if (r[i] != p[i]) return false;
  out.assign(p.begin() + long(r.size()), p.end());
  return true;
}

// The drive's state, set up afresh whenever its mapping changed: C: starts in the
// host's current directory when that lies below its root, other drives at the root.
DriveState& drive_state(uint8_t drive) {
  DriveState& d = g_drives.drives[drive];
  std::string root = host_root_from_env(drive);
  if (!d.known || d.root != root) {
    d.known = true;
    d.root = root;
    d.current.clear();
    if (drive == 2 && !root.empty()) {
      std::vector<std::string> below;
      if (below_root(root, host_cwd(), below)) d.current = below;
    }
  }
  return d;
}

bool is_directory(const std::string& host) {
  struct stat st;
  return stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

}  // namespace

namespace {

// A host directory opened for reading its entries; -1 when it is no directory.
int open_host_dir(const std::string& dir) {
  return ::open(dir.empty() ? "/" : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The host spelling of the entry of an open directory that matches name without
// regard to case; "" when there is none. The entries are read afresh on every
// call, so a file another program has just made is seen.
std::string entry_of_any_case(int fd, const std::string& name) {
  std::string found;
  for_each_host_entry(fd, [&](const dirent64& e) {
    if (same_ignoring_case(e.d_name, name)) found = e.d_name;
    return found.empty();
  });
  return found;
}

}  // namespace

std::string find_in_host_dir(const std::string& dir, const std::string& name) {
  struct stat st;
  if (lstat(join_host(dir, name).c_str(), &st) == 0) return name;
  int fd = open_host_dir(dir);
  if (fd < 0) return "";
  std::string found = entry_of_any_case(fd, name);
  ::close(fd);
  return found;
}

std::string drive_root(uint8_t drive) {
  if (drive >= 26) return "";
  return drive_state(drive).root;
}

std::string drive_cwd_host(uint8_t drive) {
  if (drive >= 26) return "";
  DriveState& d = drive_state(drive);
  if (d.root.empty()) return "";
  std::string host = d.root;
  for (const std::string& c : d.current) host = join_host(host, c);
  return host;
}

uint16_t spell_dos_name(const char* name, ResolvedName& out) {
  out = ResolvedName();
  if (!name) return DOS_FILE_NOT_FOUND;
  const char* rest = name;
  uint8_t drive = g_drives.current_drive;
  if (rest[0] && rest[1] == ':') {
    char letter = dos_upper(rest[0]);
    if (letter < 'A' || letter > 'Z') return DOS_INVALID_DRIVE;
    drive = uint8_t(letter - 'A');
    rest += 2;
  }
  DriveState& d = drive_state(drive);
  if (d.root.empty()) return DOS_PATH_NOT_FOUND;
  out.drive = drive;

  std::vector<std::string> wanted;
  if (!is_separator(rest[0])) wanted = d.current;
  // Split on either separator; "." stays, ".." climbs (never above the root).
  std::vector<std::string> given;
  for (const char* p = rest; *p;) {
    while (is_separator(*p)) ++p;
    const char* start = p;
    while (*p && !is_separator(*p)) ++p;
    if (p == start) continue;
    std::string c(start, size_t(p - start));
    // "README." is README: DOS drops the dot of an empty extension.
    if (c.size() > 1 && c.back() == '.' && c != "..") c.pop_back();
    given.push_back(c);
  }
  for (const std::string& c : given) {
    if (c == ".") continue;
    if (c == "..") {
      if (!wanted.empty()) wanted.pop_back();
      continue;
    }
    wanted.push_back(c);
  }
  std::string host = d.root;
  for (const std::string& c : wanted) host = join_host(host, c);
  out.host_path = host;
  out.components = wanted;
  return DOS_OK;
}

uint16_t resolve_spelled_name(ResolvedName& out, bool spelled_missing) {
  DriveState& d = drive_state(out.drive);
  std::vector<std::string> wanted = out.components;
  std::string host = out.host_path;
  // Fast path: the name exists as spelled.
  struct stat st;
  if (!spelled_missing && lstat(host.c_str(), &st) == 0) {
    out.exists = true;
    return DOS_OK;
  }
  // When the directory holding the last component exists as spelled (the common
  // case of a file not there yet, or of one spelled in another case), only its
  // entries are looked through: the exact spelling is known to be missing.
  if (!wanted.empty()) {
    std::string parent = d.root;
    for (size_t i = 0; i + 1 < wanted.size(); ++i) parent = join_host(parent, wanted[i]);
    int fd = open_host_dir(parent);
    if (fd >= 0) {
      std::string spelled = entry_of_any_case(fd, wanted.back());
      ::close(fd);
      if (!spelled.empty()) {
        wanted.back() = spelled;
        out.exists = true;
      }
      out.host_path = join_host(parent, wanted.back());
      out.components = wanted;
      out.directory_read = true;
      return DOS_OK;
    }
  }
  // Else component by component: exact spelling first, then any case.
  host = d.root;
  for (size_t i = 0; i < wanted.size(); ++i) {
    bool last = i + 1 == wanted.size();
    std::string spelled = find_in_host_dir(host, wanted[i]);
    if (spelled.empty()) {
      if (!last) return DOS_PATH_NOT_FOUND;
      spelled = wanted[i];  // a new file takes the spelling given
    } else {
      wanted[i] = spelled;
      if (last) out.exists = true;
    }
    host = join_host(host, spelled);
    if (!last && !is_directory(host)) return DOS_PATH_NOT_FOUND;
  }
  if (wanted.empty()) out.exists = is_directory(host);
  out.host_path = host;
  out.components = wanted;
  return DOS_OK;
}

uint16_t resolve_dos_name(const char* name, ResolvedName& out) {
  uint16_t err = spell_dos_name(name, out);
  return err ? err : resolve_spelled_name(out, false);
}

uint16_t dos_host_path(const char* name, std::string& host_path) {
  ResolvedName r;
  uint16_t err = resolve_dos_name(name, r);
  if (err) return err;
  host_path = r.host_path;
  return DOS_OK;
}

std::string dos_name_of_host(const std::string& host_path) {
  // Prefer the current drive, then C:, then the others in order.
  uint8_t order[27];
  int n = 0;
  order[n++] = g_drives.current_drive;
  if (g_drives.current_drive != 2) order[n++] = 2;
  for (uint8_t i = 0; i < 26; ++i)
    if (i != g_drives.current_drive && i != 2) order[n++] = i;
  for (int k = 0; k < n; ++k) {
    uint8_t drive = order[k];
    std::string root = host_root_from_env(drive);
    if (root.empty()) continue;
    std::vector<std::string> below;
    if (!below_root(root, host_path, below)) continue;
    std::string dos(1, char('A' + drive));
    dos += ":\\";
    for (size_t i = 0; i < below.size(); ++i) {
      if (i) dos += '\\';
      dos += below[i];
    }
    return dos;
  }
  return "";
}

uint16_t dos_error_from_errno(int error, const std::string& host_path) {
  switch (error) {
    case 0:
      return DOS_OK;
    case ENOENT: {
      if (!host_path.empty()) {
        size_t slash = host_path.find_last_of('/');
        std::string parent = slash == 0 ? "/" : host_path.substr(0, slash);
        if (slash != std::string::npos && !is_directory(parent)) return DOS_PATH_NOT_FOUND;
      }
      return DOS_FILE_NOT_FOUND;
    }
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return DOS_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ENOTEMPTY:
    case EBUSY:
      return DOS_ACCESS_DENIED;
    case EMFILE:
    case ENFILE:
      return DOS_TOO_MANY_FILES;
    case EBADF:
      return DOS_INVALID_HANDLE;
    case ENOMEM:
      return DOS_NOT_ENOUGH_MEMORY;
    case EEXIST:
      return DOS_FILE_EXISTS;
    case EROFS:
      return DOS_WRITE_PROTECT;
    case EXDEV:
      return DOS_NOT_SAME_DEVICE;
    case ETXTBSY:
    case EAGAIN:
      return DOS_SHARING_VIOLATION;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:  // past the host's file-size limit: the disk takes no more
      return DOS_DISK_FULL;
    case EINVAL:
      return DOS_INVALID_FUNCTION;
    default:
      return DOS_GENERAL_FAILURE;
  }
}

bool dos_device_name(const char* name, std::string& device) {
  std::string n = name ? name : "";
  if (!n.empty() && n.back() == ':') n.pop_back();  // "PRN:" names the device too
  size_t start = 0;
  if (n.size() >= 2 && n[1] == ':') start = 2;
  for (size_t i = start; i < n.size(); ++i)
    if (is_separator(n[i])) start = i + 1;
  std::string base;
  for (size_t i = start; i < n.size() && n[i] != '.'; ++i) base += dos_upper(n[i]);
  static const char* const devices[] = {"PRN", "LPT1", "LPT2", "LPT3", "NUL", "CON"};
  for (const char* dev : devices) {
    if (base == dev) {
      device = dev;
      return true;
    }
  }
  return false;
}

uint8_t dos_get_drive() { return g_drives.current_drive; }

uint16_t dos_set_drive(uint8_t drive) {
  if (drive >= 26 || drive_state(drive).root.empty()) return DOS_INVALID_DRIVE;
  g_drives.current_drive = drive;
  return DOS_OK;
}

uint16_t dos_get_cwd(uint8_t drive, std::string& directory) {
  uint8_t d = drive == 0 ? g_drives.current_drive : uint8_t(drive - 1);
  if (d >= 26) return DOS_INVALID_DRIVE;
  DriveState& s = drive_state(d);
  if (s.root.empty()) return DOS_INVALID_DRIVE;
  directory.clear();
  for (size_t i = 0; i < s.current.size(); ++i) {
    if (i) directory += '\\';
    for (char c : s.current[i]) directory += dos_upper(c);
  }
  return DOS_OK;
}

uint16_t dos_chdir(const char* name) {
  if (!name || !*name) return DOS_PATH_NOT_FOUND;
  ResolvedName r;
  uint16_t err = resolve_dos_name(name, r);
  if (err) return err;
  if (!r.exists || !is_directory(r.host_path)) return DOS_PATH_NOT_FOUND;
  drive_state(r.drive).current = r.components;
  return DOS_OK;
}
