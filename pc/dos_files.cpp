// DOS file handles: open, create, create new, close, read, write, seek; delete,
// rename, make and remove directory; the standard devices and the printers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "pc/bios.h"
#include "pc/dos.h"
#include "pc/machine.h"

namespace {

constexpr int MAX_HANDLES = 20;  // per process, as DOS has it

enum class HandleKind : uint8_t { Closed, Keyboard, Screen, Null, Printer, File };

struct DosHandle {
  HandleKind kind = HandleKind::Closed;
  int fd = -1;          // host descriptor of a file or an opened printer
  uint8_t access = 2;   // 0 read, 1 write, 2 read/write
  uint8_t printer = 0;  // 1..3 for LPT1..LPT3
};

struct HandleTable {
  bool ready = false;
  DosHandle handles[MAX_HANDLES];
};
HandleTable g_handles;

void setup_standard_handles() {
  if (g_handles.ready) return;
  g_handles.ready = true;
  DosHandle* h = g_handles.handles;
  h[0].kind = HandleKind::Keyboard;
  h[0].access = 0;
  h[1].kind = HandleKind::Screen;
  h[1].access = 1;
  h[2].kind = HandleKind::Screen;
  h[2].access = 1;
  h[3].kind = HandleKind::Null;  // AUX
  h[4].kind = HandleKind::Printer;
  h[4].access = 1;
  h[4].printer = 1;
}

DosHandle* handle_entry(int16_t handle) {
  setup_standard_handles();
  if (handle < 0 || handle >= MAX_HANDLES) return nullptr;
  DosHandle* h = &g_handles.handles[handle];
  return h->kind == HandleKind::Closed ? nullptr : h;
}

int16_t free_handle() {
  setup_standard_handles();
  for (int16_t i = 0; i < MAX_HANDLES; ++i)
    if (g_handles.handles[i].kind == HandleKind::Closed) return i;
  return -1;
}

// The printer's file (QUILL_LPTn), opened for appending; -1 when unset or unusable.
int open_printer_file(uint8_t printer) {
  char var[] = "QUILL_LPTn";
  var[9] = char('0' + printer);
  const char* path = std::getenv(var);
  if (!path || !*path) return -1;
  return ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
}

uint16_t open_device(const std::string& device, uint8_t access, int16_t& handle) {
  int16_t slot = free_handle();
  if (slot < 0) return DOS_TOO_MANY_FILES;
  DosHandle h;
  h.access = access;
  if (device == "NUL") {
    h.kind = HandleKind::Null;
  } else if (device == "CON") {
    h.kind = access == 0 ? HandleKind::Keyboard : HandleKind::Screen;
  } else {
    h.kind = HandleKind::Printer;
    h.printer = device == "PRN" ? 1 : uint8_t(device[3] - '0');
    h.fd = open_printer_file(h.printer);
    if (h.fd < 0) return DOS_ACCESS_DENIED;  // no printer attached
  }
  g_handles.handles[slot] = h;
  handle = slot;
  return DOS_OK;
}

uint16_t open_host(const char* name, int flags, mode_t mode, uint8_t access, int16_t& handle) {
  handle = -1;
  if (!name || !*name) return DOS_FILE_NOT_FOUND;
  std::string device;
  if (dos_device_name(name, device)) return open_device(device, access, handle);
  ResolvedName r;
  uint16_t err = spell_dos_name(name, r);
  if (err) return err;
  int16_t slot = free_handle();
  int fd = -1;
  bool spelled_missing = false;
  if (slot >= 0 && !r.components.empty() && !(flags & O_CREAT)) {
    // A name spelled as on the host (the common case) opens at once; any other
    // is looked up, the spelling known to be missing when that was the failure.
    fd = ::open(r.host_path.c_str(), flags | O_CLOEXEC, mode);
    spelled_missing = fd < 0 && errno == ENOENT;
  }
  if (fd < 0) {
    err = resolve_spelled_name(r, spelled_missing);
    if (err) return err;
    if (r.components.empty()) return DOS_ACCESS_DENIED;  // the root is no file
    if (slot < 0) return DOS_TOO_MANY_FILES;
    // A name its directory was just read for and did not hold cannot be opened.
    if (!r.exists && r.directory_read && !(flags & O_CREAT)) return DOS_FILE_NOT_FOUND;
    fd = ::open(r.host_path.c_str(), flags | O_CLOEXEC, mode);
    if (fd < 0) return dos_error_from_errno(errno, r.host_path);
  }
  // Directories cannot be opened as files. Opening one for writing fails on the
  // host already (EISDIR: access denied); only a read-only open has to look.
  struct stat st;
  if ((flags & O_ACCMODE) == O_RDONLY && (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))) {
    ::close(fd);
    return DOS_ACCESS_DENIED;
  }
  DosHandle& h = g_handles.handles[slot];
  h = DosHandle();
  h.kind = HandleKind::File;
  h.fd = fd;
  h.access = access;
  handle = slot;
  return DOS_OK;
}

mode_t create_mode(uint8_t attributes) { return (attributes & DOS_ATTR_READ_ONLY) ? 0444 : 0666; }

// Cooked console input: keys up to a carriage return, echoed on the screen.
uint16_t read_keyboard(uint8_t* out, uint16_t count, uint16_t& done) {
  done = 0;
  while (done < count) {
    uint16_t key;
    if (!bios_key_ready(key) && !terminal_active()) break;  // no keys will come
    key = bios_read_key();
    uint8_t c = uint8_t(key & 0xFF);
    if (c == 0) continue;
    out[done++] = c;
    ansi_write(&c, 1);
    if (c == '\r') {
      uint8_t lf = '\n';
      ansi_write(&lf, 1);
      if (done < count) out[done++] = lf;
      break;
    }
  }
  return DOS_OK;
}

}  // namespace

uint16_t dos_open(const char* name, uint8_t access_code, int16_t& handle) {
  uint8_t access = access_code & 0x07;
  handle = -1;
  if (access > 2) return DOS_INVALID_ACCESS;
  // Sharing codes (bits 4-6) are accepted; the host shares files like deny-none.
  int flags = access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR;
  return open_host(name, flags, 0, access, handle);
}

uint16_t dos_create(const char* name, uint8_t attributes, int16_t& handle) {
  return open_host(name, O_RDWR | O_CREAT | O_TRUNC, create_mode(attributes), 2, handle);
}

uint16_t dos_create_new(const char* name, uint8_t attributes, int16_t& handle) {
  std::string device;
  if (name && dos_device_name(name, device)) return DOS_FILE_EXISTS;
  return open_host(name, O_RDWR | O_CREAT | O_EXCL, create_mode(attributes), 2, handle);
}

int dos_handle_host_fd(int16_t handle) {
  DosHandle* h = handle_entry(handle);
  return h && h->kind == HandleKind::File ? h->fd : -1;
}

uint16_t dos_close(int16_t handle) {
  DosHandle* h = handle_entry(handle);
  if (!h) return DOS_INVALID_HANDLE;
  if (h->fd >= 0) ::close(h->fd);
  *h = DosHandle();
  return DOS_OK;
}

uint16_t dos_read(int16_t handle, void* buffer, uint16_t count, uint16_t& done) {
  done = 0;
  DosHandle* h = handle_entry(handle);
  if (!h) return DOS_INVALID_HANDLE;
  if (h->access == 1 && h->kind == HandleKind::File) return DOS_ACCESS_DENIED;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  switch (h->kind) {
    case HandleKind::Keyboard:
      return read_keyboard(out, count, done);
    case HandleKind::File:
      break;
    default:
      return DOS_OK;  // devices without input read as ended
  }
  while (done < count) {
    ssize_t n = ::read(h->fd, out + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return dos_error_from_errno(errno);
    }
    if (n == 0) break;
    done = uint16_t(done + n);
  }
  return DOS_OK;
}

static uint16_t write_fd(int fd, const uint8_t* data, uint16_t count, uint16_t& done) {
  while (done < count) {
    ssize_t n = ::write(fd, data + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A full disk gives a short count, as DOS does; nothing written is an error.
      if ((errno == ENOSPC || errno == EDQUOT || errno == EFBIG) && done > 0) return DOS_OK;
      return dos_error_from_errno(errno);
    }
    done = uint16_t(done + n);
  }
  return DOS_OK;
}

uint16_t dos_write(int16_t handle, const void* buffer, uint16_t count, uint16_t& done) {
  done = 0;
  DosHandle* h = handle_entry(handle);
  if (!h) return DOS_INVALID_HANDLE;
  const uint8_t* data = static_cast<const uint8_t*>(buffer);
  switch (h->kind) {
    case HandleKind::Screen:
      ansi_write(data, count);
      done = count;
      return DOS_OK;
    case HandleKind::Keyboard:
    case HandleKind::Null:
      done = count;
      return DOS_OK;
    case HandleKind::Printer:
      if (h->fd < 0) h->fd = open_printer_file(h->printer);
      if (h->fd < 0) {  // the standard printer handle without a printer: ignored
        done = count;
        return DOS_OK;
      }
      return write_fd(h->fd, data, count, done);
    case HandleKind::File:
      break;
    case HandleKind::Closed:
      return DOS_INVALID_HANDLE;
  }
  if (h->access == 0) return DOS_ACCESS_DENIED;
  if (count == 0) {  // a write of nothing sets the end of the file here
    off_t at = ::lseek(h->fd, 0, SEEK_CUR);
    if (at < 0 || ::ftruncate(h->fd, at) != 0) return dos_error_from_errno(errno);
    return DOS_OK;
  }
  return write_fd(h->fd, data, count, done);
}

uint16_t dos_seek(int16_t handle, uint8_t method, int32_t offset, uint32_t& position) {
  DosHandle* h = handle_entry(handle);
  if (!h) return DOS_INVALID_HANDLE;
  if (method > 2) return DOS_INVALID_FUNCTION;
  if (h->kind != HandleKind::File) {
    position = 0;
    return DOS_OK;
  }
  int whence = method == 0 ? SEEK_SET : method == 1 ? SEEK_CUR : SEEK_END;
  off_t at = ::lseek(h->fd, off_t(offset), whence);
  if (at < 0) return dos_error_from_errno(errno);
  position = uint32_t(at);
  return DOS_OK;
}

uint16_t dos_delete(const char* name) {
  std::string device;
  if (!name || !*name) return DOS_FILE_NOT_FOUND;
  if (dos_device_name(name, device)) return DOS_ACCESS_DENIED;
  // A name spelled as on the host (the common case) is looked at once; any other
  // is looked up first.
  ResolvedName r;
  uint16_t err = spell_dos_name(name, r);
  if (err) return err;
  struct stat st;
  if (r.components.empty() || lstat(r.host_path.c_str(), &st) != 0) {
    err = resolve_spelled_name(r, !r.components.empty() && errno == ENOENT);
    if (err) return err;
    if (lstat(r.host_path.c_str(), &st) != 0) return dos_error_from_errno(errno, r.host_path);
  }
  if (S_ISDIR(st.st_mode)) return DOS_ACCESS_DENIED;
  if (S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR)) return DOS_ACCESS_DENIED;  // read-only
  if (::unlink(r.host_path.c_str()) != 0) return dos_error_from_errno(errno, r.host_path);
  return DOS_OK;
}

uint16_t dos_rename(const char* from, const char* to) {
  if (!from || !*from || !to || !*to) return DOS_FILE_NOT_FOUND;
  ResolvedName a, b;
  uint16_t err = resolve_dos_name(from, a);
  if (err) return err;
  if (!a.exists || a.components.empty()) return DOS_FILE_NOT_FOUND;
  err = resolve_dos_name(to, b);
  if (err) return err;
  if (a.drive != b.drive) return DOS_NOT_SAME_DEVICE;
  if (b.components.empty()) return DOS_ACCESS_DENIED;
  std::string target = b.host_path;
  if (b.exists) {
    if (b.host_path != a.host_path) return DOS_ACCESS_DENIED;  // DOS never overwrites
    // The same entry under another spelling: take the spelling given.
    std::string given = to;
    size_t cut = given.find_last_of("\\/:");
    std::string leaf = cut == std::string::npos ? given : given.substr(cut + 1);
    target = a.host_path.substr(0, a.host_path.find_last_of('/') + 1) + leaf;
    if (target == a.host_path) return DOS_OK;
  }
  if (::renameat2(AT_FDCWD, a.host_path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
    return DOS_OK;
  if (errno == EINVAL || errno == ENOSYS) {  // a file system without the no-replace rename
    struct stat st;
    if (b.exists == false && lstat(target.c_str(), &st) == 0) return DOS_ACCESS_DENIED;
    if (::rename(a.host_path.c_str(), target.c_str()) == 0) return DOS_OK;
  }
  if (errno == EEXIST) return DOS_ACCESS_DENIED;
  return dos_error_from_errno(errno, target);
}

uint16_t dos_mkdir(const char* name) {
  if (!name || !*name) return DOS_PATH_NOT_FOUND;
  ResolvedName r;
  uint16_t err = resolve_dos_name(name, r);
  if (err) return err;
  if (r.exists || r.components.empty()) return DOS_ACCESS_DENIED;  // DOS answers 5 for "exists"
  if (::mkdir(r.host_path.c_str(), 0777) != 0) {
    if (errno == EEXIST) return DOS_ACCESS_DENIED;
    uint16_t e = dos_error_from_errno(errno, r.host_path);
    return e == DOS_FILE_NOT_FOUND ? uint16_t(DOS_PATH_NOT_FOUND) : e;
  }
  return DOS_OK;
}

uint16_t dos_rmdir(const char* name) {
  if (!name || !*name) return DOS_PATH_NOT_FOUND;
  ResolvedName r;
  uint16_t err = resolve_dos_name(name, r);
  if (err) return err;
  if (!r.exists) return DOS_PATH_NOT_FOUND;
  if (r.components.empty()) return DOS_ACCESS_DENIED;
  // The current directory of its drive cannot be removed.
  if (r.host_path == drive_cwd_host(r.drive)) return DOS_ACCESS_DENIED;
  if (::rmdir(r.host_path.c_str()) != 0) {
    if (errno == ENOTDIR || errno == ENOENT) return DOS_PATH_NOT_FOUND;
    return dos_error_from_errno(errno, r.host_path);
  }
  return DOS_OK;
}

// Closes every file handle (the end of the program).
void dos_close_all_files() {
  for (int16_t i = 0; i < MAX_HANDLES; ++i) {
    DosHandle& h = g_handles.handles[i];
    if (h.fd >= 0) ::close(h.fd);
    h.fd = -1;
  }
}
