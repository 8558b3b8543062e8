#include "fbdraw/display/screen_display_auto.h"

#include "fbdraw/display/drm_display.h"
#include "fbdraw/display/fb_display.h"

namespace fbdraw {

base::Result<std::unique_ptr<ScreenDisplay>> NewScreenDisplayAuto() {
  return NewScreenDisplayAuto(LinuxFbDeviceOps(), kFramebufferPaths, LinuxDrmDeviceOps(),
                              DrmCardPaths());
}

base::Result<std::unique_ptr<ScreenDisplay>> NewScreenDisplayAuto(
    FbDeviceOps& fbOps, std::span<const std::string_view> fbPaths, DrmDeviceOps& drmOps,
    std::span<const std::string> drmPaths) {
  if (auto fb = NewFBDisplayAuto(fbOps, fbPaths)) {
    return std::unique_ptr<ScreenDisplay>(std::move(*fb));
  }
  if (auto drm = NewDrmDisplayAuto(drmOps, drmPaths)) {
    return std::unique_ptr<ScreenDisplay>(std::move(*drm));
  }
  return base::Error("no framebuffer device found");
}

}  // namespace fbdraw
