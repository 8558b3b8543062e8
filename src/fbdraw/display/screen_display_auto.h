#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "fbdraw/display/drm/drm_device.h"
#include "fbdraw/display/drm/drm_display.h"
#include "fbdraw/display/fb_device.h"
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

// Exactly the device at path, nothing else: a DRM card when the node is one (a character
// device of the DRM major, or else a file name starting with "card"), otherwise a
// framebuffer. Its errors are those of NewDrmDisplay and NewFBDisplay.
base::Result<std::unique_ptr<ScreenDisplay>> NewScreenDisplay(const std::string& path);
base::Result<std::unique_ptr<ScreenDisplay>> NewScreenDisplay(const std::string& path,
                                                              FbDeviceOps& fbOps,
                                                              DrmDeviceOps& drmOps);

// Whether the path names a DRM card, as NewScreenDisplay decides.
bool IsDrmCardPath(const std::string& path);

// NewScreenDisplayAuto's error when no device node exists at all: a machine without a
// screen (or one whose driver comes later), not a device that failed.
inline constexpr const char* kNoDisplayDevice = "no framebuffer device found";
bool NoDisplayDevice(const base::Error& error);

// The error's text, with what to do when a device could not be opened for want of
// permission: "opening framebuffer /dev/fb0: Permission denied; run as root, or add the
// user to the video group".
std::string DescribeDisplayError(const base::Error& error);

}  // namespace fbdraw
