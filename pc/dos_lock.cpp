// DOS region locks over the host's open-file-description record locks, which
// belong to one open file (one DOS handle) and not to the whole process.
#include "pc/dos_lock.h"

#include <fcntl.h>

#include <cerrno>

#include "pc/dos.h"
#include "pc/machine.h"

namespace {

uint16_t set_region_lock(int16_t handle, short type, uint32_t offset, uint32_t length) {
  int fd = dos_handle_host_fd(handle);
  if (fd < 0) return DOS_INVALID_HANDLE;
  if (length == 0) return DOS_OK;
  struct flock region {};
  region.l_type = type;
  region.l_whence = SEEK_SET;
  region.l_start = off_t(offset);
  region.l_len = off_t(length);
  region.l_pid = 0;  // required by open-file-description locks
  for (;;) {
    if (fcntl(fd, F_OFD_SETLK, &region) == 0) return DOS_OK;
    if (errno == EINTR) continue;
    if (errno == EACCES || errno == EAGAIN) return DOS_LOCK_VIOLATION;
    if (errno == EBADF) return DOS_ACCESS_DENIED;  // a write lock needs a writable handle
    return dos_error_from_errno(errno);
  }
}

}  // namespace

uint16_t dos_lock_region(int16_t handle, uint32_t offset, uint32_t length) {
  return set_region_lock(handle, F_WRLCK, offset, length);
}

uint16_t dos_unlock_region(int16_t handle, uint32_t offset, uint32_t length) {
  return set_region_lock(handle, F_UNLCK, offset, length);
}
