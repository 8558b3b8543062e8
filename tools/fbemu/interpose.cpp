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
using MmapFn = void* (*)(void*, std::size_t, int, int, int, off_t);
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

// ---- status of paths and descriptors ----

FBEMU_DEFINE(int, fbemu_stat, stat, (const char* path, struct stat* st)) {
  int rc = 0;
  if (StatPath(path, st, &rc)) return rc;
  auto next = FBEMU_NEXT(StatFn, "stat");
  return next ? next(path, st) : Fail(ENOSYS);
}

FBEMU_DEFINE(int, fbemu_stat64, stat64, (const char* path, struct stat* st)) {
  int rc = 0;
  if (StatPath(path, st, &rc)) return rc;
  auto next = FBEMU_NEXT(StatFn, "stat64");
  return next ? next(path, st) : Fail(ENOSYS);
}

FBEMU_DEFINE(int, fbemu_lstat, lstat, (const char* path, struct stat* st)) {
  int rc = 0;
  if (StatPath(path, st, &rc)) return rc;
  auto next = FBEMU_NEXT(StatFn, "lstat");
  return next ? next(path, st) : Fail(ENOSYS);
}

FBEMU_DEFINE(int, fbemu_lstat64, lstat64, (const char* path, struct stat* st)) {
  int rc = 0;
  if (StatPath(path, st, &rc)) return rc;
  auto next = FBEMU_NEXT(StatFn, "lstat64");
  return next ? next(path, st) : Fail(ENOSYS);
}

FBEMU_DEFINE(int, fbemu_fstat, fstat, (int fd, struct stat* st)) {
  if (StatFd(fd, st)) return 0;
  auto next = FBEMU_NEXT(FstatFn, "fstat");
  return next ? next(fd, st) : Fail(ENOSYS);
}

FBEMU_DEFINE(int, fbemu_fstat64, fstat64, (int fd, struct stat* st)) {
  if (StatFd(fd, st)) return 0;
  auto next = FBEMU_NEXT(FstatFn, "fstat64");
  return next ? next(fd, st) : Fail(ENOSYS);
}

FBEMU_DEFINE(int, fbemu_fstatat, fstatat,
             (int dirfd, const char* path, struct stat* st, int flags)) {
  if (IsEmptyPath(path, flags) && StatFd(dirfd, st)) return 0;
  int rc = 0;
  if (StatPath(path, st, &rc)) return rc;
  auto next = FBEMU_NEXT(FstatatFn, "fstatat");
  return next ? next(dirfd, path, st, flags) : Fail(ENOSYS);
}

FBEMU_DEFINE(int, fbemu_fstatat64, fstatat64,
             (int dirfd, const char* path, struct stat* st, int flags)) {
  if (IsEmptyPath(path, flags) && StatFd(dirfd, st)) return 0;
  int rc = 0;
  if (StatPath(path, st, &rc)) return rc;
  auto next = FBEMU_NEXT(FstatatFn, "fstatat64");
  return next ? next(dirfd, path, st, flags) : Fail(ENOSYS);
}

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
  } else {
    switch (Emulator::Get().Lookup(path, &device)) {
      case Emulator::Kind::kOther:
        break;
      case Emulator::Kind::kMissing:
        return Fail(ENOENT);
      case Emulator::Kind::kDevice:
        break;
    }
  }
  if (device != nullptr) {
    device->FillStatx(stx);
    return 0;
  }
  auto next = FBEMU_NEXT(StatxFn, "statx");
  return next ? next(dirfd, path, flags, mask, stx) : Fail(ENOSYS);
}

// The versioned forms that programs built against older C libraries call.
FBEMU_DEFINE(int, fbemu_xstat, __xstat, (int ver, const char* path, struct stat* st)) {
  int rc = 0;
  if (StatPath(path, st, &rc)) return rc;
  auto next = FBEMU_NEXT(XstatFn, "__xstat");
  return next ? next(ver, path, st) : Fail(ENOSYS);
}

FBEMU_DEFINE(int, fbemu_xstat64, __xstat64, (int ver, const char* path, struct stat* st)) {
  int rc = 0;
  if (StatPath(path, st, &rc)) return rc;
  auto next = FBEMU_NEXT(XstatFn, "__xstat64");
  return next ? next(ver, path, st) : Fail(ENOSYS);
}

FBEMU_DEFINE(int, fbemu_lxstat, __lxstat, (int ver, const char* path, struct stat* st)) {
  int rc = 0;
  if (StatPath(path, st, &rc)) return rc;
  auto next = FBEMU_NEXT(XstatFn, "__lxstat");
  return next ? next(ver, path, st) : Fail(ENOSYS);
}

FBEMU_DEFINE(int, fbemu_lxstat64, __lxstat64, (int ver, const char* path, struct stat* st)) {
  int rc = 0;
  if (StatPath(path, st, &rc)) return rc;
  auto next = FBEMU_NEXT(XstatFn, "__lxstat64");
  return next ? next(ver, path, st) : Fail(ENOSYS);
}

FBEMU_DEFINE(int, fbemu_fxstat, __fxstat, (int ver, int fd, struct stat* st)) {
  if (StatFd(fd, st)) return 0;
  auto next = FBEMU_NEXT(FxstatFn, "__fxstat");
  return next ? next(ver, fd, st) : Fail(ENOSYS);
}

FBEMU_DEFINE(int, fbemu_fxstat64, __fxstat64, (int ver, int fd, struct stat* st)) {
  if (StatFd(fd, st)) return 0;
  auto next = FBEMU_NEXT(FxstatFn, "__fxstat64");
  return next ? next(ver, fd, st) : Fail(ENOSYS);
}

FBEMU_DEFINE(int, fbemu_fxstatat, __fxstatat,
             (int ver, int dirfd, const char* path, struct stat* st, int flags)) {
  if (IsEmptyPath(path, flags) && StatFd(dirfd, st)) return 0;
  int rc = 0;
  if (StatPath(path, st, &rc)) return rc;
  auto next = FBEMU_NEXT(FxstatatFn, "__fxstatat");
  return next ? next(ver, dirfd, path, st, flags) : Fail(ENOSYS);
}

FBEMU_DEFINE(int, fbemu_fxstatat64, __fxstatat64,
             (int ver, int dirfd, const char* path, struct stat* st, int flags)) {
  if (IsEmptyPath(path, flags) && StatFd(dirfd, st)) return 0;
  int rc = 0;
  if (StatPath(path, st, &rc)) return rc;
  auto next = FBEMU_NEXT(FxstatatFn, "__fxstatat64");
  return next ? next(ver, dirfd, path, st, flags) : Fail(ENOSYS);
}

FBEMU_DEFINE(int, fbemu_access, access, (const char* path, int mode)) {
  int rc = 0;
  if (AccessPath(path, &rc)) return rc;
  auto next = FBEMU_NEXT(AccessFn, "access");
  return next ? next(path, mode) : Fail(ENOSYS);
}

FBEMU_DEFINE(int, fbemu_faccessat, faccessat, (int dirfd, const char* path, int mode, int flags)) {
  int rc = 0;
  if (AccessPath(path, &rc)) return rc;
  auto next = FBEMU_NEXT(FaccessatFn, "faccessat");
  return next ? next(dirfd, path, mode, flags) : Fail(ENOSYS);
}

// ---- opening ----

FBEMU_DEFINE(int, fbemu_open, open, (const char* path, int flags, ...)) {
  int rc = 0;
  if (OpenPath(path, flags, &rc)) return rc;
  va_list ap;
  va_start(ap, flags);
  mode_t mode = ModeArg(flags, ap);
  va_end(ap);
  auto next = FBEMU_NEXT(OpenFn, "open");
  return next ? next(path, flags, mode) : Fail(ENOSYS);
}

FBEMU_DEFINE(int, fbemu_open64, open64, (const char* path, int flags, ...)) {
  int rc = 0;
  if (OpenPath(path, flags, &rc)) return rc;
  va_list ap;
  va_start(ap, flags);
  mode_t mode = ModeArg(flags, ap);
  va_end(ap);
  auto next = FBEMU_NEXT(OpenFn, "open64");
  return next ? next(path, flags, mode) : Fail(ENOSYS);
}

FBEMU_DEFINE(int, fbemu_open_2, __open_2, (const char* path, int flags)) {
  int rc = 0;
  if (OpenPath(path, flags, &rc)) return rc;
  auto next = FBEMU_NEXT(Open2Fn, "__open_2");
  return next ? next(path, flags) : Fail(ENOSYS);
}

FBEMU_DEFINE(int, fbemu_open64_2, __open64_2, (const char* path, int flags)) {
  int rc = 0;
  if (OpenPath(path, flags, &rc)) return rc;
  auto next = FBEMU_NEXT(Open2Fn, "__open64_2");
  return next ? next(path, flags) : Fail(ENOSYS);
}

FBEMU_DEFINE(int, fbemu_openat, openat, (int dirfd, const char* path, int flags, ...)) {
  int rc = 0;
  if (OpenPath(path, flags, &rc)) return rc;
  va_list ap;
  va_start(ap, flags);
  mode_t mode = ModeArg(flags, ap);
  va_end(ap);
  auto next = FBEMU_NEXT(OpenatFn, "openat");
  return next ? next(dirfd, path, flags, mode) : Fail(ENOSYS);
}

FBEMU_DEFINE(int, fbemu_openat64, openat64, (int dirfd, const char* path, int flags, ...)) {
  int rc = 0;
  if (OpenPath(path, flags, &rc)) return rc;
  va_list ap;
  va_start(ap, flags);
  mode_t mode = ModeArg(flags, ap);
  va_end(ap);
  auto next = FBEMU_NEXT(OpenatFn, "openat64");
  return next ? next(dirfd, path, flags, mode) : Fail(ENOSYS);
}

FBEMU_DEFINE(int, fbemu_openat_2, __openat_2, (int dirfd, const char* path, int flags)) {
  int rc = 0;
  if (OpenPath(path, flags, &rc)) return rc;
  auto next = FBEMU_NEXT(Openat2Fn, "__openat_2");
  return next ? next(dirfd, path, flags) : Fail(ENOSYS);
}

FBEMU_DEFINE(int, fbemu_openat64_2, __openat64_2, (int dirfd, const char* path, int flags)) {
  int rc = 0;
  if (OpenPath(path, flags, &rc)) return rc;
  auto next = FBEMU_NEXT(Openat2Fn, "__openat64_2");
  return next ? next(dirfd, path, flags) : Fail(ENOSYS);
}

// ---- device requests and mappings ----

FBEMU_DEFINE(int, fbemu_ioctl, ioctl, (int fd, unsigned long request, ...)) {
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  if (Console* console = Emulator::Get().ConsoleByFd(fd)) {
    int error = console->Ioctl(request, arg);
    return error == 0 ? 0 : Fail(error);
  }
  if (Device* device = Emulator::Get().ByFd(fd)) {
    int error = device->Ioctl(request, arg);
    return error == 0 ? 0 : Fail(error);
  }
  auto next = FBEMU_NEXT(IoctlFn, "ioctl");
  return next ? next(fd, request, arg) : Fail(ENOSYS);
}

namespace {

void* MapCommon(MmapFn next, void* address, std::size_t length, int prot, int flags, int fd,
                off_t offset) {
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

FBEMU_DEFINE(void*, fbemu_mmap, mmap,
             (void* address, std::size_t length, int prot, int flags, int fd, off_t offset)) {
  return MapCommon(FBEMU_NEXT(MmapFn, "mmap"), address, length, prot, flags, fd, offset);
}

FBEMU_DEFINE(void*, fbemu_mmap64, mmap64,
             (void* address, std::size_t length, int prot, int flags, int fd, off_t offset)) {
  return MapCommon(FBEMU_NEXT(MmapFn, "mmap64"), address, length, prot, flags, fd, offset);
}

FBEMU_DEFINE(int, fbemu_munmap, munmap, (void* address, std::size_t length)) {
  auto next = FBEMU_NEXT(MunmapFn, "munmap");
  int rc = next ? next(address, length) : Fail(ENOSYS);
  if (rc == 0) Emulator::Get().Unmapped(address, length);
  return rc;
}

// ---- process lifetime ----

__attribute__((constructor)) static void FbemuLoad() { Emulator::Get(); }
__attribute__((destructor)) static void FbemuUnload() { Emulator::Get().Finish(); }
