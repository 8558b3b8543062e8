#pragma once

#include <string>

#include "base/result.h"
#include "base/unique_fd.h"

namespace fbdraw {

// Whether the device node exists (stat), with stat's error when it does not.
base::Status StatDevice(const std::string& path);

// What a device that another instance holds fails with, wrapping EWOULDBLOCK.
inline constexpr const char* kLockedByAnother = "another instance of the program draws on it";

// Whether the error says that another instance holds the device (see OpenDevice).
bool LockedByAnother(const base::Error& error);

// Opens a display device for reading and writing, closed on exec, and takes an exclusive
// advisory lock on it (flock), so that one program draws on a screen at a time. Fails with
// "another instance of the program draws on it: %w" when the lock is held.
base::Result<base::UniqueFd> OpenDevice(const std::string& path);

// Drops the lock, then closes the descriptor. A child being started at that moment (the
// header's commands) shares the open file until its exec, so closing alone could leave the
// lock held for a while and make a reopen of the same device look taken by another instance.
base::Status CloseDevice(base::UniqueFd& fd);

}  // namespace fbdraw
