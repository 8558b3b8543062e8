/*
 * Carries out the framebuffer interfaces with Linux system calls. Opening a path gives a device
 * object that owns the descriptor, its methods issue ioctls on that descriptor, and mapping it
 * gives a second object that owns the mapped range. A failed ioctl, mmap or munmap is reported
 * through errno. The mapping holds no reference to the device, and a mapping outlives its closed
 * descriptor, so the two may be released in either order.
 */
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/unique_fd.h"
#include "fbdraw/display/device_file.h"
#include "fbdraw/display/fb/fb_device.h"

namespace fbdraw {
namespace {

// Must be called straight after the failing call, since a later library call may overwrite errno.
base::Error LastError() { return base::Error::FromErrno(errno); }

// A null addr_ is the unmapped state. Copying is deleted because two owners would unmap the same
// range twice.
class LinuxFbMapping final : public FbMapping {
 public:
  LinuxFbMapping(void* addr, std::size_t length) : addr_(addr), length_(length) {}
  LinuxFbMapping(const LinuxFbMapping&) = delete;
  LinuxFbMapping& operator=(const LinuxFbMapping&) = delete;
  ~LinuxFbMapping() override { (void)Unmap(); }

  std::span<std::uint8_t> Bytes() override {
    // length_ keeps its value after unmapping, so the address decides whether the span is empty.
    return {static_cast<std::uint8_t*>(addr_), addr_ ? length_ : 0};
  }
  base::Status Unmap() override {
    // Cleared before munmap, so that a failed call is not repeated by the destructor and Bytes is
    // empty either way.
    void* addr = std::exchange(addr_, nullptr);
    if (addr == nullptr) return base::Ok();
    if (::munmap(addr, length_) != 0) return LastError();
    return base::Ok();
  }

 private:
  void* addr_;
  std::size_t length_;
};

class LinuxFbDevice final : public FbDevice {
 public:
  explicit LinuxFbDevice(base::UniqueFd fd) : fd_(std::move(fd)) {}

  base::Status GetVarScreenInfo(fb_var_screeninfo& info) override {
    if (::ioctl(fd_.Get(), FBIOGET_VSCREENINFO, &info) != 0) return LastError();
    return base::Ok();
  }
  // What the driver adjusted is not passed back; a caller that needs the mode really set reads it
  // again with GetVarScreenInfo.
  base::Status PutVarScreenInfo(const fb_var_screeninfo& info) override {
    fb_var_screeninfo copy = info;  // the kernel writes back what it set
    if (::ioctl(fd_.Get(), FBIOPUT_VSCREENINFO, &copy) != 0) return LastError();
    return base::Ok();
  }
  base::Status GetFixScreenInfo(fb_fix_screeninfo& info) override {
    if (::ioctl(fd_.Get(), FBIOGET_FSCREENINFO, &info) != 0) return LastError();
    return base::Ok();
  }
  base::Status GetColourMap(ColourMap& map) override {
    // The kernel writes len entries straight into these arrays, so the caller must size them
    // beforehand.
    fb_cmap cmap{.start = map.start,
                 .len = static_cast<std::uint32_t>(map.Size()),
                 .red = map.red.data(),
                 .green = map.green.data(),
                 .blue = map.blue.data(),
                 .transp = nullptr};
    if (::ioctl(fd_.Get(), FBIOGETCMAP, &cmap) != 0) return LastError();
    return base::Ok();
  }
  base::Status PutColourMap(const ColourMap& map) override {
    ColourMap copy = map;  // the request's pointers are not const
    fb_cmap cmap{.start = copy.start,
                 .len = static_cast<std::uint32_t>(copy.Size()),
                 .red = copy.red.data(),
                 .green = copy.green.data(),
                 .blue = copy.blue.data(),
                 .transp = nullptr};
    if (::ioctl(fd_.Get(), FBIOPUTCMAP, &cmap) != 0) return LastError();
    return base::Ok();
  }
  base::Result<std::unique_ptr<FbMapping>> Map(std::size_t length) override {
    // MAP_SHARED makes writes reach the device; a private mapping would keep them in the process's
    // own copies. A length of 0 fails with EINVAL.
    void* addr = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_.Get(), 0);
    if (addr == MAP_FAILED) return LastError();
    return std::unique_ptr<FbMapping>(std::make_unique<LinuxFbMapping>(addr, length));
  }
  base::Status Close() override { return CloseDevice(fd_); }

 private:
  base::UniqueFd fd_;
};

class LinuxOps final : public FbDeviceOps {
 public:
  base::Status Stat(const std::string& path) override { return StatDevice(path); }
  base::Result<std::unique_ptr<FbDevice>> Open(const std::string& path) override {
    auto fd = OpenDevice(path);
    if (!fd) return fd.error();
    return std::unique_ptr<FbDevice>(std::make_unique<LinuxFbDevice>(std::move(*fd)));
  }
};

}  // namespace

// length must be the mapped length, as munmap is given it. MAP_FAILED must be ruled out first:
// only null counts as nothing mapped.
std::unique_ptr<FbMapping> AdoptMmapMapping(void* addr, std::size_t length) {
  return std::make_unique<LinuxFbMapping>(addr, length);
}

FbDeviceOps& LinuxFbDeviceOps() {
  static LinuxOps ops;
  return ops;
}

}  // namespace fbdraw
