// Temporary host files that no exit of the program leaves behind, and the atomic
// replacement of a host file through one (write a temporary beside it, flush it,
// rename it over the file, flush the directory) for the host programs.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

// Has SIGTERM, SIGINT, SIGHUP and SIGABRT (a failed memory request ends in it)
// remove every registered temporary file before the program ends as the signal
// would have ended it. Call once at start; later calls do nothing.
void host_temp_install_cleanup();

// A temporary file of this program. While registered it is removed by the
// cleanup handlers and by host_temp_discard_all.
struct HostTemp {
  int fd = -1;       // open for writing until host_temp_close
  int slot = -1;     // its place in the registry, -1 when not registered
  std::string path;  // host path
};

// Creates a new empty temporary file in the host directory, named
// ".<tag>-<process id>-<number>.tmp" (no DOS name is that long), registered
// before it exists. False with errno set when it cannot be made.
bool host_temp_create(const std::string& directory, const char* tag, HostTemp& temp);
// Writes every byte; false with errno set on failure.
bool host_temp_write(HostTemp& temp, const uint8_t* data, size_t size);
// Flushes the data to the disk (when sync) and closes the file; it stays
// registered. False with errno set on failure.
bool host_temp_close(HostTemp& temp, bool sync);
// Renames the temporary file to target (a host path in the same directory),
// replacing what is there; on success it is no longer registered. False with
// errno set on failure (the temporary is still there and registered).
bool host_temp_rename(HostTemp& temp, const std::string& target);
// Moves the file at path (same directory) onto the temporary's name, replacing
// it; the file is then a temporary (removed at any exit unless renamed back).
bool host_temp_set_aside(const std::string& path, HostTemp& temp);
// Gives the open temporary file a modification (and access) time.
bool host_temp_set_time(HostTemp& temp, const struct timespec& time);
// Removes a file that this program placed (undoing an extraction).
bool host_remove_file(const std::string& path);
// Removes the temporary file (closing it first when open) and unregisters it.
void host_temp_discard(HostTemp& temp);
// Removes every registered temporary file of the program.
void host_temp_discard_all();

// Flushes a host directory's entries (new names, renames) to the disk.
bool host_sync_directory(const std::string& directory);
// Puts an open file's data on the disk: 0 when done or when the file is one that
// cannot be synced (EINVAL, EROFS), otherwise the errno.
int host_sync_file(int fd);
// The directory part of a host path ("." when it has none).
std::string host_directory_of(const std::string& path);
// The host path of name inside directory.
std::string host_join(const std::string& directory, const std::string& name);

// Replacing one host file atomically: begin makes the temporary beside the
// target, write adds bytes, commit flushes it, renames it over the target and
// flushes the directory. A failed commit, or abandon, removes the temporary;
// readers see the old file or the whole new one, never a part.
struct HostReplacement {
  HostTemp temp;
  std::string target;
  // Bytes written; the disk is asked to start writing them out in steps, so
  // that the flush of the commit has little left to wait for.
  uint64_t written = 0, flushed = 0;
};
bool host_replace_begin(const std::string& target, const char* tag, HostReplacement& r);
bool host_replace_write(HostReplacement& r, const uint8_t* data, size_t size);
// Writes bytes at an offset of what is written so far (a header filled in
// afterwards), and cuts what is written back to size bytes; the next write
// goes on at the end.
bool host_replace_write_at(HostReplacement& r, uint64_t offset, const uint8_t* data, size_t size);
bool host_replace_truncate(HostReplacement& r, uint64_t size);
bool host_replace_commit(HostReplacement& r);
void host_replace_abandon(HostReplacement& r);

// The bytes an unprivileged program may still write on the filesystem that holds
// the host directory; false when it cannot be told.
bool host_free_space(const std::string& directory, uint64_t& bytes);
