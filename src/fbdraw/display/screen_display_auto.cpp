#include "fbdraw/display/screen_display_auto.h"

#include "fbdraw/display/device_file.h"
#include "fbdraw/display/drm_display.h"
#include "fbdraw/display/fb_display.h"

namespace fbdraw {

base::Result<std::unique_ptr<ScreenDisplay>> NewScreenDisplayAuto(const DrmFailureReport& report) {
  return NewScreenDisplayAuto(LinuxFbDeviceOps(), kFramebufferPaths, LinuxDrmDeviceOps(),
                              DrmCardPaths(), report);
}

base::Result<std::unique_ptr<ScreenDisplay>> NewScreenDisplayAuto(
    FbDeviceOps& fbOps, std::span<const std::string_view> fbPaths, DrmDeviceOps& drmOps,
    std::span<const std::string> drmPaths, const DrmFailureReport& report) {
  auto fb = NewFBDisplayAuto(fbOps, fbPaths);
  if (fb) return std::unique_ptr<ScreenDisplay>(std::move(*fb));
  if (LockedByAnother(fb.error())) return fb.error();
  auto drm = NewDrmDisplayAuto(drmOps, drmPaths, report);
  if (drm) return std::unique_ptr<ScreenDisplay>(std::move(*drm));
  if (LockedByAnother(drm.error())) return drm.error();
  return base::Error("no framebuffer device found");
}

}  // namespace fbdraw
