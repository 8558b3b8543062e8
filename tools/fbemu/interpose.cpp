// The C library calls that the emulator answers for its devices. Every other path and
// descriptor goes to the next definition unchanged. The definitions take the symbol names
// through asm labels, so they do not clash with the library headers' declarations.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>

#include "emulator.h"
#include "next.h"

#define FBEMU_EXPORT(name) __asm__(#name) __attribute__((visibility("default"), used))

namespace fbemu {
namespace {

using StatFn = int (*)(const char*, struct stat*);
using FstatFn = int (*)(int, struct stat*);
using FstatatFn = int (*)(int, const char*, struct stat*, int);
using XstatFn = int (*)(int, const char*, struct stat*);
using FxstatFn = int (*)(int, int, struct stat*);
using FxstatatFn = int (*)(int, int, const char*, struct stat*, int);
using StatxFn = int (*)(int, const char*, int, unsigned, struct statx*);
using OpenFn = int (*)(const char*, int, ...);
using Open2Fn = int (*)(const char*, int);
using OpenatFn = int (*)(int, const char*, int, ...);
using Openat2Fn = int (*)(int, const char*, int);
using AccessFn = int (*)(const char*, int);
using FaccessatFn = int (*)(int, const char*, int, int);
using IoctlFn = int (*)(int, unsigned long, ...);
// mmap's offset is the C library's own 32-bit __off_t on 32-bit targets, mmap64's 64-bit.
template <typename Offset>
using MmapFn = void* (*)(void*, std::size_t, int, int, int, Offset);
using MunmapFn = int (*)(void*, std::size_t);

int Fail(int error) {
  errno = error;
  return -1;
}

// Answers a status query of a path: 1 when handled (result in *rc), 0 to pass through.
bool StatPath(const char* path, struct stat* st, int* rc) {
  if (Console* console = Emulator::Get().ConsoleAt(path)) {
    console->FillStat(st);
    *rc = 0;
    return true;
  }
  Device* device = nullptr;
  switch (Emulator::Get().Lookup(path, &device)) {
    case Emulator::Kind::kOther:
      return false;
    case Emulator::Kind::kMissing:
      *rc = Fail(ENOENT);
      return true;
    case Emulator::Kind::kDevice:
      device->FillStat(st);
      *rc = 0;
      return true;
  }
  return false;
}

bool StatFd(int fd, struct stat* st) {
  if (Console* console = Emulator::Get().ConsoleByFd(fd)) {
    console->FillStat(st);
    return true;
  }
  Device* device = Emulator::Get().ByFd(fd);
  if (device == nullptr) return false;
  device->FillStat(st);
  return true;
}

// fstatat and statx name either a path or, with AT_EMPTY_PATH and "", the descriptor.
bool IsEmptyPath(const char* path, int flags) {
  return path != nullptr && path[0] == '\0' && (flags & AT_EMPTY_PATH) != 0;
}

// open(2) of a path: true when handled (result in *rc).
bool OpenPath(const char* path, int flags, int* rc) {
  if (Console* console = Emulator::Get().ConsoleAt(path)) {
    *rc = (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL) ? Fail(EEXIST) : console->Open(flags);
    return true;
  }
  Device* device = nullptr;
  switch (Emulator::Get().Lookup(path, &device)) {
    case Emulator::Kind::kOther:
      return false;
    case Emulator::Kind::kMissing:
      *rc = Fail(ENOENT);
      return true;
    case Emulator::Kind::kDevice:
      if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) {
        *rc = Fail(EEXIST);
      } else {
        *rc = Emulator::Get().Open(device, flags);
      }
      return true;
  }
  return false;
}

mode_t ModeArg(int flags, va_list ap) {
  if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) return va_arg(ap, mode_t);
  return 0;
}

bool AccessPath(const char* path, int* rc) {
  if (Emulator::Get().ConsoleAt(path) != nullptr) {
    *rc = 0;
    return true;
  }
  Device* device = nullptr;
  switch (Emulator::Get().Lookup(path, &device)) {
    case Emulator::Kind::kOther:
      return false;
    case Emulator::Kind::kMissing:
      *rc = Fail(ENOENT);
      return true;
    case Emulator::Kind::kDevice:
      *rc = 0;
      return true;
  }
  return false;
}

}  // namespace
}  // namespace fbemu

using namespace fbemu;

// Each definition is declared first with the asm label that names its symbol.
#define FBEMU_DEFINE(ret, name, symbol, params)    \
  extern "C" ret name params FBEMU_EXPORT(symbol); \
  extern "C" ret name params

// Passes a call on to the next definition of `symbol`, or fails with ENOSYS when no later
// object defines it.
#define FBEMU_PASS(type, symbol, ...)               \
  do {                                              \
    auto next = FBEMU_NEXT(type, #symbol);          \
    return next ? next(__VA_ARGS__) : Fail(ENOSYS); \
  } while (0)

// One macro per signature; each use defines the wrapper of one symbol. The 64 forms, the
// versioned __xstat forms of older C libraries and the fortified __*_2 forms share the
// plain form's answer.

// int NAME(const char* path, struct stat* st): stat, lstat.
#define FBEMU_STAT_PATH(symbol)                                                    \
  FBEMU_DEFINE(int, fbemu_##symbol, symbol, (const char* path, struct stat* st)) { \
    int rc = 0;                                                                    \
    if (StatPath(path, st, &rc)) return rc;                                        \
    FBEMU_PASS(StatFn, symbol, path, st);                                          \
  }

// int NAME(int fd, struct stat* st): fstat.
#define FBEMU_STAT_FD(symbol)                                            \
  FBEMU_DEFINE(int, fbemu_##symbol, symbol, (int fd, struct stat* st)) { \
    if (StatFd(fd, st)) return 0;                                        \
    FBEMU_PASS(FstatFn, symbol, fd, st);                                 \
  }

// int NAME(int dirfd, const char* path, struct stat* st, int flags): fstatat.
#define FBEMU_STAT_AT(symbol)                                               \
  FBEMU_DEFINE(int, fbemu_##symbol, symbol,                                 \
               (int dirfd, const char* path, struct stat* st, int flags)) { \
    if (IsEmptyPath(path, flags) && StatFd(dirfd, st)) return 0;            \
    int rc = 0;                                                             \
    if (StatPath(path, st, &rc)) return rc;                                 \
    FBEMU_PASS(FstatatFn, symbol, dirfd, path, st, flags);                  \
  }

// int NAME(int ver, const char* path, struct stat* st): __xstat, __lxstat.
#define FBEMU_XSTAT_PATH(symbol)                                                            \
  FBEMU_DEFINE(int, fbemu_##symbol, symbol, (int ver, const char* path, struct stat* st)) { \
    int rc = 0;                                                                             \
    if (StatPath(path, st, &rc)) return rc;                                                 \
    FBEMU_PASS(XstatFn, symbol, ver, path, st);                                             \
  }

// int NAME(int ver, int fd, struct stat* st): __fxstat.
#define FBEMU_XSTAT_FD(symbol)                                                    \
  FBEMU_DEFINE(int, fbemu_##symbol, symbol, (int ver, int fd, struct stat* st)) { \
    if (StatFd(fd, st)) return 0;                                                 \
    FBEMU_PASS(FxstatFn, symbol, ver, fd, st);                                    \
  }

// int NAME(int ver, int dirfd, const char* path, struct stat* st, int flags): __fxstatat.
#define FBEMU_XSTAT_AT(symbol)                                                       \
  FBEMU_DEFINE(int, fbemu_##symbol, symbol,                                          \
               (int ver, int dirfd, const char* path, struct stat* st, int flags)) { \
    if (IsEmptyPath(path, flags) && StatFd(dirfd, st)) return 0;                     \
    int rc = 0;                                                                      \
    if (StatPath(path, st, &rc)) return rc;                                          \
    FBEMU_PASS(FxstatatFn, symbol, ver, dirfd, path, st, flags);                     \
  }

// int NAME(const char* path, int flags, ...): open.
#define FBEMU_OPEN(symbol)                                                        \
  FBEMU_DEFINE(int, fbemu_##symbol, symbol, (const char* path, int flags, ...)) { \
    int rc = 0;                                                                   \
    if (OpenPath(path, flags, &rc)) return rc;                                    \
    va_list ap;                                                                   \
    va_start(ap, flags);                                                          \
    mode_t mode = ModeArg(flags, ap);                                             \
    va_end(ap);                                                                   \
    FBEMU_PASS(OpenFn, symbol, path, flags, mode);                                \
  }

// int NAME(int dirfd, const char* path, int flags, ...): openat.
#define FBEMU_OPEN_AT(symbol)                                                                \
  FBEMU_DEFINE(int, fbemu_##symbol, symbol, (int dirfd, const char* path, int flags, ...)) { \
    int rc = 0;                                                                              \
    if (OpenPath(path, flags, &rc)) return rc;                                               \
    va_list ap;                                                                              \
    va_start(ap, flags);                                                                     \
    mode_t mode = ModeArg(flags, ap);                                                        \
    va_end(ap);                                                                              \
    FBEMU_PASS(OpenatFn, symbol, dirfd, path, flags, mode);                                  \
  }

// int NAME(const char* path, int flags): __open_2.
#define FBEMU_OPEN_2(symbol)                                                 \
  FBEMU_DEFINE(int, fbemu_##symbol, symbol, (const char* path, int flags)) { \
    int rc = 0;                                                              \
    if (OpenPath(path, flags, &rc)) return rc;                               \
    FBEMU_PASS(Open2Fn, symbol, path, flags);                                \
  }

// int NAME(int dirfd, const char* path, int flags): __openat_2.
#define FBEMU_OPEN_AT_2(symbol)                                                         \
  FBEMU_DEFINE(int, fbemu_##symbol, symbol, (int dirfd, const char* path, int flags)) { \
    int rc = 0;                                                                         \
    if (OpenPath(path, flags, &rc)) return rc;                                          \
    FBEMU_PASS(Openat2Fn, symbol, dirfd, path, flags);                                  \
  }

// ---- status of paths and descriptors ----

// On a 32-bit target the emulator is built, as the programs are, with 64-bit time_t and
// off_t, so its struct stat is the one of the C library's __*64_time64 entry points. The
// older entry points fill smaller layouts of their own and are left to the C library: a
// caller built without _TIME_BITS=64 sees the machine's files, not the emulated ones.
#if __TIMESIZE == 64
FBEMU_STAT_PATH(stat)
FBEMU_STAT_PATH(stat64)
FBEMU_STAT_PATH(lstat)
FBEMU_STAT_PATH(lstat64)
FBEMU_STAT_FD(fstat)
FBEMU_STAT_FD(fstat64)
FBEMU_STAT_AT(fstatat)
FBEMU_STAT_AT(fstatat64)
FBEMU_XSTAT_PATH(__xstat)
FBEMU_XSTAT_PATH(__xstat64)
FBEMU_XSTAT_PATH(__lxstat)
FBEMU_XSTAT_PATH(__lxstat64)
FBEMU_XSTAT_FD(__fxstat)
FBEMU_XSTAT_FD(__fxstat64)
FBEMU_XSTAT_AT(__fxstatat)
FBEMU_XSTAT_AT(__fxstatat64)
#else
static_assert(sizeof(time_t) == 8, "the emulator is built with -D_TIME_BITS=64 on 32-bit targets");
FBEMU_STAT_PATH(__stat64_time64)
FBEMU_STAT_PATH(__lstat64_time64)
FBEMU_STAT_FD(__fstat64_time64)
FBEMU_STAT_AT(__fstatat64_time64)
#endif

FBEMU_DEFINE(int, fbemu_statx, statx,
             (int dirfd, const char* path, int flags, unsigned mask, struct statx* stx)) {
  Console* console = IsEmptyPath(path, flags) ? Emulator::Get().ConsoleByFd(dirfd)
                                              : Emulator::Get().ConsoleAt(path);
  if (console != nullptr) {
    console->FillStatx(stx);
    return 0;
  }
  Device* device = nullptr;
  if (IsEmptyPath(path, flags)) {
    device = Emulator::Get().ByFd(dirfd);
  } else if (Emulator::Get().Lookup(path, &device) == Emulator::Kind::kMissing) {
    return Fail(ENOENT);
  }
  if (device != nullptr) {
    device->FillStatx(stx);
    return 0;
  }
  FBEMU_PASS(StatxFn, statx, dirfd, path, flags, mask, stx);
}

FBEMU_DEFINE(int, fbemu_access, access, (const char* path, int mode)) {
  int rc = 0;
  if (AccessPath(path, &rc)) return rc;
  FBEMU_PASS(AccessFn, access, path, mode);
}

FBEMU_DEFINE(int, fbemu_faccessat, faccessat, (int dirfd, const char* path, int mode, int flags)) {
  int rc = 0;
  if (AccessPath(path, &rc)) return rc;
  FBEMU_PASS(FaccessatFn, faccessat, dirfd, path, mode, flags);
}

// ---- opening ----

FBEMU_OPEN(open)
FBEMU_OPEN(open64)
FBEMU_OPEN_AT(openat)
FBEMU_OPEN_AT(openat64)
FBEMU_OPEN_2(__open_2)
FBEMU_OPEN_2(__open64_2)
FBEMU_OPEN_AT_2(__openat_2)
FBEMU_OPEN_AT_2(__openat64_2)

// ---- device requests and mappings ----

// int NAME(int fd, unsigned long request, ...): ioctl, and on 32-bit targets the
// __ioctl_time64 of callers built with 64-bit time_t (the emulated requests carry no times).
#define FBEMU_IOCTL(symbol)                                                         \
  FBEMU_DEFINE(int, fbemu_##symbol, symbol, (int fd, unsigned long request, ...)) { \
    va_list ap;                                                                     \
    va_start(ap, request);                                                          \
    void* arg = va_arg(ap, void*);                                                  \
    va_end(ap);                                                                     \
    if (Console* console = Emulator::Get().ConsoleByFd(fd)) {                       \
      int error = console->Ioctl(request, arg);                                     \
      return error == 0 ? 0 : Fail(error);                                          \
    }                                                                               \
    if (Device* device = Emulator::Get().ByFd(fd)) {                                \
      int error = device->Ioctl(request, arg);                                      \
      return error == 0 ? 0 : Fail(error);                                          \
    }                                                                               \
    FBEMU_PASS(IoctlFn, symbol, fd, request, arg);                                  \
  }

FBEMU_IOCTL(ioctl)
#if __TIMESIZE != 64
FBEMU_IOCTL(__ioctl_time64)
#endif

namespace {

template <typename Offset>
void* MapCommon(MmapFn<Offset> next, void* address, std::size_t length, int prot, int flags, int fd,
                Offset offset) {
  if ((flags & MAP_ANONYMOUS) == 0 && Emulator::Get().ConsoleByFd(fd) != nullptr) {
    errno = ENODEV;
    return MAP_FAILED;
  }
  Device* device = (flags & MAP_ANONYMOUS) ? nullptr : Emulator::Get().ByFd(fd);
  if (device != nullptr) {
    if (int error = device->CheckMap(length, offset); error != 0) {
      errno = error;
      return MAP_FAILED;
    }
  }
  if (next == nullptr) {
    errno = ENOSYS;
    return MAP_FAILED;
  }
  void* result = next(address, length, prot, flags, fd, offset);
  if (device != nullptr && result != MAP_FAILED) Emulator::Get().Mapped(result, length, device);
  return result;
}

}  // namespace

// void* NAME(void* address, size_t length, int prot, int flags, int fd, Offset offset).
#define FBEMU_MMAP(symbol, Offset)                                                                \
  FBEMU_DEFINE(void*, fbemu_##symbol, symbol,                                                     \
               (void* address, std::size_t length, int prot, int flags, int fd, Offset offset)) { \
    return MapCommon(FBEMU_NEXT(MmapFn<Offset>, #symbol), address, length, prot, flags, fd,       \
                     offset);                                                                     \
  }

FBEMU_MMAP(mmap, __off_t)
FBEMU_MMAP(mmap64, __off64_t)

FBEMU_DEFINE(int, fbemu_munmap, munmap, (void* address, std::size_t length)) {
  auto next = FBEMU_NEXT(MunmapFn, "munmap");
  int rc = next ? next(address, length) : Fail(ENOSYS);
  if (rc == 0) Emulator::Get().Unmapped(address, length);
  return rc;
}

// ---- process lifetime ----

__attribute__((constructor)) static void FbemuLoad() { Emulator::Get(); }
__attribute__((destructor)) static void FbemuUnload() { Emulator::Get().Finish(); }
