#pragma once

#include <linux/fb.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/result.h"
#include "fbdraw/display/pixel_format.h"

namespace fbdraw {

// The system calls a framebuffer display makes, behind an interface so that the display
// can be driven against in-memory devices. Failures carry the system's text for the error
// number; callers add the context.

// Device memory mapped into the process. Destruction unmaps it if Unmap was not called.
class FbMapping {
 public:
  virtual ~FbMapping() = default;
  // The mapped bytes; empty once unmapped. Device memory can be slow to read: write only.
  virtual std::span<std::uint8_t> Bytes() = 0;
  // Unmaps. The memory is gone afterwards whether or not the call reports a failure.
  virtual base::Status Unmap() = 0;
};

// Takes over a mapping made by mmap(2) of length bytes at addr: munmap on Unmap or
// destruction. Used by the framebuffer and the DRM devices alike.
std::unique_ptr<FbMapping> AdoptMmapMapping(void* addr, std::size_t length);

// One open framebuffer device. Destruction closes it if Close was not called.
class FbDevice {
 public:
  virtual ~FbDevice() = default;
  // FBIOGET_VSCREENINFO: the kernel fills info in place.
  virtual base::Status GetVarScreenInfo(fb_var_screeninfo& info) = 0;
  // FBIOPUT_VSCREENINFO: asks the driver for the mode in info (info.activate says when).
  virtual base::Status PutVarScreenInfo(const fb_var_screeninfo& info) = 0;
  // FBIOGET_FSCREENINFO: the kernel fills info in place.
  virtual base::Status GetFixScreenInfo(fb_fix_screeninfo& info) = 0;
  // FBIOGETCMAP: map.Size() entries from map.start, filled in place.
  virtual base::Status GetColourMap(ColourMap& map) = 0;
  // FBIOPUTCMAP: the entries of map from map.start.
  virtual base::Status PutColourMap(const ColourMap& map) = 0;
  // Maps length bytes from offset 0, shared, for reading and writing.
  virtual base::Result<std::unique_ptr<FbMapping>> Map(std::size_t length) = 0;
  // Closes the descriptor. It is released even when close reports a failure, so the
  // device must not be closed again afterwards.
  virtual base::Status Close() = 0;
};

// The file system side: finding and opening device paths.
class FbDeviceOps {
 public:
  virtual ~FbDeviceOps() = default;
  // Succeeds when the path's status can be read (the path exists).
  virtual base::Status Stat(const std::string& path) = 0;
  // Opens the path for reading and writing, close-on-exec, creating nothing.
  virtual base::Result<std::unique_ptr<FbDevice>> Open(const std::string& path) = 0;
};

// The real devices: stat(2), open(2), ioctl(2), mmap(2), munmap(2), close(2).
FbDeviceOps& LinuxFbDeviceOps();

}  // namespace fbdraw
