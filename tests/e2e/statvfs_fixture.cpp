// A preloaded library that answers the program's statvfs with a fixture: the path in
// STATVFS_FIXTURE_PATH (default "/") is a 3 TiB filesystem counted in 512-byte units, a
// third of it free (6442450944 units, more than 32 bits hold), and every other path a
// 4 KiB one, so that the fixture is the largest. The whole-program test of large file
// systems runs it on every target, the 32-bit ones under qemu-user.
#include <sys/statvfs.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr unsigned long long kUnits = 3ULL << 31;  // 3 TiB / 512

int Answer(const char* path, struct statvfs* st) {
  const char* fixture = std::getenv("STATVFS_FIXTURE_PATH");
  std::memset(st, 0, sizeof *st);
  st->f_bsize = st->f_frsize = 512;
  const bool large = std::strcmp(path, fixture != nullptr ? fixture : "/") == 0;
  st->f_blocks = large ? kUnits : 8;
  st->f_bfree = st->f_bavail = large ? kUnits / 3 : 4;
  st->f_files = st->f_ffree = 1000;
  st->f_namemax = 255;
  return 0;
}

}  // namespace

// The entry point the program's statvfs reaches: statvfs64 on a 32-bit target built with
// 64-bit off_t (the layout of struct statvfs there), statvfs where the two are one.
#if __SIZEOF_POINTER__ == 4
static_assert(sizeof(fsblkcnt_t) == 8, "built with -D_FILE_OFFSET_BITS=64 on 32-bit targets");
extern "C" __attribute__((visibility("default"))) int fixture_statvfs(
    const char* path, struct statvfs* st) __asm__("statvfs64");
#else
extern "C" __attribute__((visibility("default"))) int fixture_statvfs(
    const char* path, struct statvfs* st) __asm__("statvfs");
#endif
int fixture_statvfs(const char* path, struct statvfs* st) { return Answer(path, st); }
