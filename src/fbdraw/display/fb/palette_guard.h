#pragma once

#include "base/result.h"
#include "fbdraw/display/fb/fb_device.h"
#include "fbdraw/display/pixel_format.h"

namespace fbdraw {

// The colour map of a pseudo-colour framebuffer while a display draws on it: Take reads
// the map there (FBIOGETCMAP) and puts the display's own (FBIOPUTCMAP); Restore, and the
// destructor if Restore was not called, put the map read back. The device must outlive the
// guard.
class PaletteGuard {
 public:
  PaletteGuard() = default;
  PaletteGuard(PaletteGuard&& other) noexcept;
  PaletteGuard& operator=(PaletteGuard&& other) noexcept;
  PaletteGuard(const PaletteGuard&) = delete;
  PaletteGuard& operator=(const PaletteGuard&) = delete;
  ~PaletteGuard() { (void)Restore(); }

  // Errors: "ioctl FBIOGETCMAP: %w", "ioctl FBIOPUTCMAP: %w"; the device is unchanged by a
  // failed Take (a put that fails sets nothing).
  static base::Result<PaletteGuard> Take(FbDevice& device, const ColourMap& want);
  // Whether a map is held to be put back.
  bool Holds() const { return device_ != nullptr; }
  // Puts the saved map back, once. Error: "ioctl FBIOPUTCMAP: %w".
  base::Status Restore();

 private:
  FbDevice* device_ = nullptr;  // not owned; none once restored
  ColourMap saved_;
};

}  // namespace fbdraw
