// The host's own file operations beneath DOS that the door needs where a DOS call
// would be unsafe: listing and emptying a directory without opening any entry
// (names DOS cannot spell, or would take for a device, are removed like any
// other), removing a subdirectory with what it holds, committing a file's data
// to the disk, a critical section that holds the host's termination requests
// while shared files are being changed, and the host's number of the running
// program.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// One entry of a host directory, by its host name.
struct HostEntry {
  std::string name;
  bool directory = false;
};
// Every entry of the directory (a DOS name) except "." and "..", in the host's
// order; nothing is opened. DOS_PATH_NOT_FOUND when it is no directory.
uint16_t dos_host_list(const char* directory, std::vector<HostEntry>& entries);
// Removes the entry host_name (no separators) of the directory without opening it,
// whatever its name or attributes; a subdirectory is refused (DOS_ACCESS_DENIED).
uint16_t dos_host_remove(const char* directory, const std::string& host_name);
// Removes the subdirectory host_name (no separators) of the directory with
// everything in it, at any depth, without opening any file: a link inside is
// removed, never followed, so nothing outside the subdirectory is touched.
// DOS_ACCESS_DENIED when host_name is no directory; on a failure inside, what
// could be removed is gone and the first failure is returned.
uint16_t dos_host_remove_tree(const char* directory, const std::string& host_name);

// 68h commit file: the file's data and size reach the disk before it returns.
uint16_t dos_commit(int16_t handle);

// A termination request of the host (SIGTERM, SIGHUP, SIGINT) that arrives inside
// the section waits until the section ends and then ends the program as it would
// have; sections nest. Inside, a write past the host's file-size limit fails with
// DOS_DISK_FULL instead of ending the program.
void dos_begin_critical_section();
void dos_end_critical_section();

// The host's number of this program (its process id), by which a record names
// the program that wrote it for the sysop.
uint32_t dos_host_process_id();

// A test's stopping point: when the environment variable QUILL_CRASH_AT is
// "name:k", the k-th pass through dos_crash_point(name) kills the program at
// once (SIGKILL), as a crash or a power cut would end it there.
void dos_crash_point(const char* name);
