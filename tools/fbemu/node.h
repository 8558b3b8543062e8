#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>

namespace fbemu {

// How one of the emulator's device nodes looks to stat and statx: a character device of
// the given number, permissions and group, owned by root, on the device 0:5 that devtmpfs
// files have, made when the emulator started.
struct Node {
  ino_t ino = 0;
  mode_t permissions = 0;
  gid_t group = 0;
  unsigned rdevMajor = 0;
  unsigned rdevMinor = 0;
  struct timespec created {};
};

void FillNodeStat(const Node& node, struct stat* st);

// The device and inode numbers of descriptor fd into st (its other fields zero), straight
// from the kernel past the emulator's own fstat. Returns 0, or -1 with errno set.
int RawIdentity(int fd, struct stat* st);
void FillNodeStatx(const Node& node, struct statx* stx);

// A fresh open file description of memfd with the caller's access mode and O_CLOEXEC and
// O_NONBLOCK (so that each open of the node has flags of its own), or a duplicate where
// /proc cannot reopen it. Returns -1 with errno set on failure; O_DIRECTORY fails with
// ENOTDIR.
int ReopenMemfd(int memfd, int flags);

}  // namespace fbemu
