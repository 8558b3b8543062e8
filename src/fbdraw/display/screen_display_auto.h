#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "fbdraw/display/drm_device.h"
#include "fbdraw/display/drm_display.h"
#include "fbdraw/display/fb_device.h"
#include "fbdraw/model/interfaces.h"

namespace fbdraw {

// The screen the programs draw on: the first framebuffer device of kFramebufferPaths that
// opens, as always, so nothing changes where there is one; otherwise the first DRM device of
// DrmCardPaths that can drive a connected screen (why each DRM device failed goes to
// report, or is logged without one). A device another instance holds ends the search with
// its error ("... another instance of the program draws on it: ..."). Error: "no framebuffer
// device found".
base::Result<std::unique_ptr<ScreenDisplay>> NewScreenDisplayAuto(
    const DrmFailureReport& report = {});
base::Result<std::unique_ptr<ScreenDisplay>> NewScreenDisplayAuto(
    FbDeviceOps& fbOps, std::span<const std::string_view> fbPaths, DrmDeviceOps& drmOps,
    std::span<const std::string> drmPaths, const DrmFailureReport& report = {});

}  // namespace fbdraw
