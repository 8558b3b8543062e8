/*
 * Builds the stat and statx answers for a character device node from its `Node` record, and reads
 * a descriptor's real identity or opens a memfd anew by direct system calls that bypass the
 * interposed wrappers.
 */
#include "node.h"

#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace fbemu {

// Owner, size and block count stay zero from the memset, so the node belongs to root.
void FillNodeStat(const Node& node, struct stat* st) {
  std::memset(st, 0, sizeof *st);
  st->st_dev = makedev(0, 5);
  st->st_ino = node.ino;
  st->st_mode = S_IFCHR | node.permissions;
  st->st_nlink = 1;
  st->st_gid = node.group;
  st->st_rdev = makedev(node.rdevMajor, node.rdevMinor);
  st->st_blksize = 4096;
  st->st_atim = st->st_mtim = st->st_ctim = node.created;
}

void FillNodeStatx(const Node& node, struct statx* stx) {
  std::memset(stx, 0, sizeof *stx);
  stx->stx_mask = STATX_BASIC_STATS;
  stx->stx_blksize = 4096;
  stx->stx_nlink = 1;
  stx->stx_gid = node.group;
  stx->stx_mode = static_cast<std::uint16_t>(S_IFCHR | node.permissions);
  stx->stx_ino = node.ino;
  struct statx_timestamp t {};
  t.tv_sec = node.created.tv_sec;
  t.tv_nsec = static_cast<std::uint32_t>(node.created.tv_nsec);
  stx->stx_atime = stx->stx_ctime = stx->stx_mtime = t;
  stx->stx_rdev_major = node.rdevMajor;
  stx->stx_rdev_minor = node.rdevMinor;
  // Major stays 0, so this matches the makedev(0, 5) of FillNodeStat; change both together.
  stx->stx_dev_minor = 5;
}

// Sets only st_dev and st_ino; on failure returns -1 with the system call's errno.
int RawIdentity(int fd, struct stat* st) {
  std::memset(st, 0, sizeof *st);
#if __TIMESIZE == 64
  // 64-bit targets: the kernel's struct stat is the C library's.
  struct stat raw {};
  if (syscall(SYS_fstat, fd, &raw) != 0) return -1;
  st->st_dev = raw.st_dev;
  st->st_ino = raw.st_ino;
#else
  // 32-bit targets: the kernel's fstat fills its old layout, statx's is the same everywhere.
  struct statx stx {};
  if (syscall(SYS_statx, fd, "", AT_EMPTY_PATH, STATX_INO, &stx) != 0) return -1;
  st->st_dev = makedev(stx.stx_dev_major, stx.stx_dev_minor);
  st->st_ino = stx.stx_ino;
#endif
  return 0;
}

int ReopenMemfd(int memfd, int flags) {
  if (flags & O_DIRECTORY) {
    errno = ENOTDIR;
    return -1;
  }
  // Dropping O_TRUNC keeps an open from emptying the memfd: O_RDWR | O_TRUNC | O_CLOEXEC becomes
  // O_RDWR | O_CLOEXEC.
  const int keep = flags & (O_ACCMODE | O_CLOEXEC | O_NONBLOCK);
  char proc[64];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", memfd);
  // Straight to the kernel, past the emulator's own open.
  int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, proc, keep, 0));
  // EACCES stands as the answer; other failures, such as /proc not being mounted, fall back to a
  // duplicate, which shares memfd's offset and access mode.
  if (fd < 0 && errno != EACCES) {
    fd = fcntl(memfd, (flags & O_CLOEXEC) ? F_DUPFD_CLOEXEC : F_DUPFD, 0);
  }
  return fd;
}

}  // namespace fbemu
