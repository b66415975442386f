// DOS function 5Ch: locking and unlocking a region of an open file, with which
// programs sharing a file (the nodes of a board) exclude each other.
#pragma once
#include <cstdint>

// 5Ch answers a region that another open of the file has locked with this code.
constexpr uint16_t DOS_LOCK_VIOLATION = 33;

// 5Ch subfunction 0: locks length bytes from offset. Fails at once with
// DOS_LOCK_VIOLATION when another handle (of this program or another) holds a
// lock overlapping the region; DOS_INVALID_HANDLE for a handle that is no open
// file; DOS_ACCESS_DENIED for a handle opened for reading only. A lock belongs to
// its handle: other handles of the same file neither share nor release it, and it
// ends with dos_unlock_region, with dos_close of the handle, or with the program.
uint16_t dos_lock_region(int16_t handle, uint32_t offset, uint32_t length);
// 5Ch subfunction 1: releases the handle's lock of that region.
uint16_t dos_unlock_region(int16_t handle, uint32_t offset, uint32_t length);
