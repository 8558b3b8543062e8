#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>

#include "base/result.h"
#include "base/unique_fd.h"

namespace fbdraw {

// The character device majors of display nodes (the kernel's admin-guide/devices.txt).
inline constexpr unsigned kFramebufferMajor = 29;
inline constexpr unsigned kDrmMajor = 226;

// Whether the device node exists (stat), with stat's error when it does not.
base::Status StatDevice(const std::string& path);

// Ok when st is a character device of the framebuffer or the DRM major; otherwise an error
// saying what the file is and what to name instead ("it is a FIFO, not a framebuffer
// (major 29) or DRM (major 226) device; name a /dev/fbN or /dev/dri/cardN device").
base::Status CheckDisplayNode(const struct stat& st);

// What a device that another instance holds fails with, wrapping EWOULDBLOCK.
inline constexpr const char* kLockedByAnother = "another instance of the program draws on it";

// The error of a device whose lock another instance holds (kHeldByAnother, EWOULDBLOCK).
base::Error HeldByAnother();

// Whether the error says that another instance holds the device (see OpenDevice).
bool LockedByAnother(const base::Error& error);

// Opens a display device for reading and writing, closed on exec, and takes an exclusive
// advisory lock on it (flock), so that one program draws on a screen at a time. A node that
// is no display device (CheckDisplayNode: a serial line, a FIFO, a regular file) is refused
// before it is opened, and the node opened is checked again. The open never makes the node
// the controlling terminal (O_NOCTTY) nor waits (O_NONBLOCK, cleared once it is open: the
// drivers' reads and ioctls are then as they expect). Fails with "another instance of the
// program draws on it: %w" when the lock is held.
base::Result<base::UniqueFd> OpenDevice(const std::string& path);

// OpenDevice with another check of the node: a seam for tests, which open other files.
using NodeCheck = std::function<base::Status(const struct stat&)>;
base::Result<base::UniqueFd> OpenDevice(const std::string& path, const NodeCheck& check);

// Drops the lock, then closes the descriptor. A child being started at that moment (the
// header's commands) shares the open file until its exec, so closing alone could leave the
// lock held for a while and make a reopen of the same device look taken by another instance.
base::Status CloseDevice(base::UniqueFd& fd);

// The error's text, with what to do when a device could not be opened for want of
// permission: "opening framebuffer /dev/fb0: Permission denied; run as root, or add the
// user to the video group".
std::string DescribeDisplayError(const base::Error& error);

}  // namespace fbdraw
