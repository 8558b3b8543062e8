/*
 * Backs each configured framebuffer path with a memfd and answers for it as the driver would.
 * Create sizes the memfd, maps it for the emulator's own use and records its identity, by which
 * Owns matches descriptors from Open. Ioctl serves the screen information and the colour map under
 * mu_, and CheckMap judges a mapping request from values that stay fixed after Create. Snapshot
 * and WriteRaw read the pixels through the emulator's mapping; the mutex does not cover pixels,
 * which programs write directly.
 */
#include "device.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "decode.h"

namespace fbemu {
namespace {

// The emulator's own system calls go straight to the kernel, past its own definitions.
int RawOpen(const char* path, int flags, mode_t mode = 0) {
  return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}
#ifdef SYS_mmap2
constexpr long kMmapCall = SYS_mmap2;  // 32-bit targets: the offset in pages (here 0)
#else
constexpr long kMmapCall = SYS_mmap;
#endif
// On failure syscall returns -1, which as a pointer equals MAP_FAILED, so callers can test for it
// as after mmap.
void* RawMmap(std::size_t length, int fd) {
  // The raw call returns the address as a number; there is no other way to get it back.
  return reinterpret_cast<void*>(  // NOLINT(performance-no-int-to-ptr)
      syscall(kMmapCall, nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
}

// Minor number from the digits that end the path: /dev/fb1 is 29:1.
unsigned MinorOf(const std::string& path) {
  // A path with no digits at its end gives 0.
  std::size_t end = path.size(), start = end;
  while (start > 0 && path[start - 1] >= '0' && path[start - 1] <= '9') --start;
  unsigned minor = 0;
  // No further digit is taken once the number reaches 1000, so a long run of digits cannot
  // overflow; the result is at most 9999.
  for (std::size_t i = start; i < end && minor < 1000; ++i) minor = minor * 10 + (path[i] - '0');
  return minor;
}

constexpr unsigned kFbMajor = 29;
constexpr gid_t kVideoGroup = 44;

bool ValidOffsets(const fb_var_screeninfo& now, const fb_var_screeninfo& want) {
  // The offsets are compared with the room left over, because xoffset + xres could wrap for a huge
  // offset. With yres 1080 and yres_virtual 2160, yoffset may be 0 to 1080. The virtual size must
  // be no smaller than the visible one, or the unsigned difference itself wraps.
  return want.xoffset <= now.xres_virtual - now.xres && want.yoffset <= now.yres_virtual - now.yres;
}

}  // namespace

Device::Device(const Config& config, const PathEntry& entry)
    : path_(entry.path),
      fault_(entry.fault),
      fix_(config.fix),
      minor_(MinorOf(entry.path)),
      cmap_log_(config.cmap_log),
      var_(config.var),
      cmap_(InitialColourMap(config.var, config.fix)) {
  clock_gettime(CLOCK_REALTIME, &created_);
}

std::unique_ptr<Device> Device::Create(const Config& config, const PathEntry& entry,
                                       std::string* error) {
  std::unique_ptr<Device> d(new Device(config, entry));
  long page = sysconf(_SC_PAGESIZE);
  // Rounded up to whole pages: with 4096-byte pages, 5000 bytes become (5000 + 4095) / 4096 * 4096
  // = 8192. Zero stays zero.
  d->mapped_ = (std::size_t{config.fix.smem_len} + page - 1) / page * page;
  d->memfd_ = memfd_create("fbemu", MFD_CLOEXEC);
  struct stat st {};
  // Each later step needs the one before it. On failure the destructor of d closes whatever was
  // made.
  if (d->memfd_ < 0 || ftruncate(d->memfd_, static_cast<off_t>(d->mapped_)) != 0 ||
      RawIdentity(d->memfd_, &st) != 0) {
    *error = "making the memory of " + entry.path + ": " + std::strerror(errno);
    return nullptr;
  }
  d->mem_dev_ = st.st_dev;
  d->mem_ino_ = st.st_ino;
  // mmap refuses a length of zero, so a device without memory keeps memory_ null.
  if (d->mapped_ > 0) {
    void* m = RawMmap(d->mapped_, d->memfd_);
    if (m == MAP_FAILED) {
      *error = "mapping the memory of " + entry.path + ": " + std::strerror(errno);
      return nullptr;
    }
    d->memory_ = static_cast<std::uint8_t*>(m);
    // A memfd grown by ftruncate already reads as zeros, so a fill of 0 needs no work.
    if (config.fill != 0) std::memset(d->memory_, config.fill, d->mapped_);
  }
  return d;
}

Device::~Device() {
  // This removes the emulator's mapping only. The kernel keeps the memory as long as a program
  // still has a mapping or descriptor of it.
  if (memory_ != nullptr) syscall(SYS_munmap, memory_, mapped_);
  if (memfd_ >= 0) close(memfd_);
}

int Device::Open(int flags) {
  if (fault_ == Fault::kNoOpen) {
    errno = EACCES;
    return -1;
  }
  return ReopenMemfd(memfd_, flags);
}

void Device::FillStat(struct stat* st) const { FillNodeStat(node(), st); }

void Device::FillStatx(struct statx* stx) const { FillNodeStatx(node(), stx); }

// Paths ending in the same number, such as /dev/fb0 and /dev/graphics/fb0, get the same inode and
// minor here. Owns is not confused by that, because it compares the memfd's real identity.
Node Device::node() const {
  return {.ino = 1000 + minor_,
          .permissions = 0660,
          .group = kVideoGroup,
          .rdevMajor = kFbMajor,
          .rdevMinor = minor_,
          .created = created_};
}

int Device::Ioctl(unsigned long request, void* arg) {
  if (fault_ == Fault::kNoIoctl) return ENOTTY;
  // Held for the whole request, so a mode or colour map is read and replaced as a unit. Taking a
  // mutex also means that, unlike Console::Ioctl, this is not for signal handlers.
  std::lock_guard lock(mu_);
  switch (request) {
    case FBIOGET_VSCREENINFO:
      if (arg == nullptr) return EFAULT;
      std::memcpy(arg, &var_, sizeof var_);
      return 0;
    case FBIOGET_FSCREENINFO:
      if (fault_ == Fault::kNoFix) return EINVAL;
      if (arg == nullptr) return EFAULT;
      std::memcpy(arg, &fix_, sizeof fix_);
      return 0;
    case FBIOPAN_DISPLAY: {
      if (arg == nullptr) return EFAULT;
      fb_var_screeninfo want;
      std::memcpy(&want, arg, sizeof want);
      // Panning looks at the two offsets alone; the other fields of the request are ignored.
      if (!ValidOffsets(var_, want)) return EINVAL;
      var_.xoffset = want.xoffset;
      var_.yoffset = want.yoffset;
      return 0;
    }
    case FBIOPUT_VSCREENINFO: {
      // The mode is fixed; only the panning offsets can change, as on a driver with a
      // single mode.
      if (arg == nullptr) return EFAULT;
      fb_var_screeninfo want;
      std::memcpy(&want, arg, sizeof want);
      // A change of size or depth is refused. Differences in other fields, such as timings, are
      // let through without being applied.
      if (want.xres != var_.xres || want.yres != var_.yres ||
          want.bits_per_pixel != var_.bits_per_pixel || want.xres_virtual != var_.xres_virtual ||
          want.yres_virtual != var_.yres_virtual || !ValidOffsets(var_, want)) {
        return EINVAL;
      }
      var_.xoffset = want.xoffset;
      var_.yoffset = want.yoffset;
      // Writing the mode back shows the caller what is really in force, including the fields that
      // were ignored.
      std::memcpy(arg, &var_, sizeof var_);
      return 0;
    }
    case FBIOGETCMAP:
    case FBIOPUTCMAP: {
      // Only modes of 8 bits or fewer have a map; a static one cannot be set.
      if (arg == nullptr) return EFAULT;
      fb_cmap c;
      std::memcpy(&c, arg, sizeof c);
      // The start is checked first so that the subtraction cannot wrap. With 256 entries and start
      // 250, a len of 6 passes and 7 fails. A len of 0 is accepted and copies nothing.
      if (cmap_.size() == 0 || c.start >= cmap_.size() || c.len > cmap_.size() - c.start ||
          c.red == nullptr || c.green == nullptr || c.blue == nullptr) {
        return EINVAL;
      }
      // In bytes: each component is 16 bits, so 256 entries take 512 per colour.
      const std::size_t n = c.len * sizeof(std::uint16_t);
      if (request == FBIOGETCMAP) {
        std::memcpy(c.red, cmap_.red.data() + c.start, n);
        std::memcpy(c.green, cmap_.green.data() + c.start, n);
        std::memcpy(c.blue, cmap_.blue.data() + c.start, n);
        return 0;
      }
      // Placed after the read branch, so a static map can still be read.
      if (fix_.visual != FB_VISUAL_PSEUDOCOLOR) return EINVAL;
      std::memcpy(cmap_.red.data() + c.start, c.red, n);
      std::memcpy(cmap_.green.data() + c.start, c.green, n);
      std::memcpy(cmap_.blue.data() + c.start, c.blue, n);
      logColourMap(c.start, c.len);
      return 0;
    }
    // Accepted without effect: no blank state is kept, and a snapshot shows the pixels as before.
    case FBIOBLANK:
      return 0;
    default:
      return ENOTTY;
  }
}

int Device::CheckMap(std::size_t length, off_t offset) const {
  // mapped_ does not change after Create, so no lock is needed. The limit is the page-rounded
  // size, not smem_len: with 8192 mapped, offset 4096 allows up to 4096 bytes. An offset equal to
  // mapped_ passes its own test, but then no length fits.
  if (fault_ == Fault::kNoMmap) return ENODEV;
  // The kernel maps whole pages of the memory and nothing beyond them.
  if (length == 0 || offset < 0 || static_cast<std::size_t>(offset) > mapped_ ||
      length > mapped_ - static_cast<std::size_t>(offset)) {
    return EINVAL;
  }
  return 0;
}

void Device::logColourMap(std::uint32_t start, std::uint32_t len) const {
  if (cmap_log_.empty()) return;
  // "FBIOPUTCMAP START LEN" and the whole map after the put, rrggbb each (top bytes), so
  // that a line says what the screen shows from then on.
  std::string line = "FBIOPUTCMAP " + std::to_string(start) + " " + std::to_string(len);
  // Exactly a space, six hex digits and the terminating null.
  char hex[8];
  for (std::size_t i = 0; i < cmap_.size(); ++i) {
    std::snprintf(hex, sizeof hex, " %02x%02x%02x", cmap_.red[i] >> 8, cmap_.green[i] >> 8,
                  cmap_.blue[i] >> 8);
    line += hex;
  }
  line += '\n';
  int fd = RawOpen(cmap_log_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  // A log that cannot be opened is skipped, and the colour map put still succeeds.
  if (fd < 0) return;
  (void)!write(fd, line.data(), line.size());
  close(fd);
}

Image Device::Snapshot() const {
  fb_var_screeninfo var;
  ColourMap cmap;
  {
    // Only the copies are made under the lock. Decoding a whole screen takes far longer, and the
    // program's ioctls would have to wait for it.
    std::lock_guard lock(mu_);
    var = var_;
    cmap = cmap_;
  }
  // Bounded by smem_len, so the padding up to the page end is not shown; a device without memory
  // passes length 0.
  return DecodeScreen(var, fix_, memory_, memory_ != nullptr ? fix_.smem_len : 0, cmap);
}

bool Device::WriteRaw(const std::string& path, std::string* error) const {
  // The data goes to a temporary name beside the target and is renamed at the end, so a reader of
  // path finds the old dump or the complete new one. The process id keeps two processes from
  // sharing a temporary file.
  std::string temp = path + ".tmp." + std::to_string(getpid());
  int fd = RawOpen(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = temp + ": " + std::strerror(errno);
    return false;
  }
  std::size_t done = 0;
  // A write may take fewer bytes than asked, so the loop goes on from done. An interrupted call is
  // repeated; a result of 0 ends the loop, which could otherwise spin forever.
  while (done < fix_.smem_len) {
    ssize_t n = write(fd, memory_ + done, fix_.smem_len - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  close(fd);
  // An incomplete dump is not renamed: the temporary file is removed and an earlier dump at path
  // stays.
  if (done != fix_.smem_len || rename(temp.c_str(), path.c_str()) != 0) {
    *error = path + ": " + std::strerror(errno);
    unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace fbemu
