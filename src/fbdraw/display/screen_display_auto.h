#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "fbdraw/display/drm_device.h"
#include "fbdraw/display/drm_display.h"
#include "fbdraw/display/fb/fb_device.h"
#include "fbdraw/display/linux_screen_source.h"
#include "fbdraw/model/interfaces.h"

namespace fbdraw {

// The screen the programs draw on: the first framebuffer device of kFramebufferPaths that
// opens, as always, so nothing changes where there is one; otherwise the first DRM device of
// DrmCardPaths that can drive a connected screen. Why each device that exists failed goes
// to report when one is given; otherwise, once every framebuffer device that exists has
// failed, why each failed is logged (DescribeDisplayError) before DRM is tried, and so is
// why each DRM device that exists failed. A device another instance holds ends the search
// with its error ("... another instance of the program draws on it: ..."). Errors: "no
// framebuffer device found" when no device node exists at all; "no usable framebuffer or
// DRM device (tried /dev/fb0, ...)" when each one that exists failed.
base::Result<std::unique_ptr<ScreenDisplay>> NewScreenDisplayAuto(
    const DisplayFailureReport& report = {});
base::Result<std::unique_ptr<ScreenDisplay>> NewScreenDisplayAuto(
    FbDeviceOps& fbOps, std::span<const std::string_view> fbPaths, DrmDeviceOps& drmOps,
    std::span<const std::string> drmPaths, const DisplayFailureReport& report = {});

// NewScreenDisplayAuto's error when no device node exists at all: a machine without a
// screen (or one whose driver comes later), not a device that failed.
inline constexpr const char* kNoDisplayDevice = "no framebuffer device found";
bool NoDisplayDevice(const base::Error& error);

}  // namespace fbdraw
