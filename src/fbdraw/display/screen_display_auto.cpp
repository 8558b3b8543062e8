/*
 * Chooses the display to draw on, from lists of candidate device nodes or from one given path. The
 * automatic search goes through the framebuffers first and the DRM cards second, and returns the
 * first that opens. Nodes that do not exist are passed over in silence, and a device locked by
 * another instance ends the search at once. The single-path variant decides by IsDrmCardPath which
 * kind of display to open and does not fall back to the other kind. The overloads without device
 * operations forward to the ones that take them, with the Linux implementations.
 */
#include "fbdraw/display/screen_display_auto.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <vector>

#include "base/log.h"
#include "fbdraw/display/device_file.h"
#include "fbdraw/display/drm/drm_display.h"
#include "fbdraw/display/fb_display.h"

namespace fbdraw {
namespace {

constexpr std::string_view kPermissionAdvice = "run as root, or add the user to the video group";

std::string joined(const std::vector<std::string>& paths) {
  std::string out;
  for (const std::string& p : paths) out += (out.empty() ? "" : ", ") + p;
  return out;
}

}  // namespace

base::Result<std::unique_ptr<ScreenDisplay>> NewScreenDisplayAuto(
    const DisplayFailureReport& report) {
  return NewScreenDisplayAuto(LinuxFbDeviceOps(), kFramebufferPaths, LinuxDrmDeviceOps(),
                              DrmCardPaths(), report);
}

base::Result<std::unique_ptr<ScreenDisplay>> NewScreenDisplayAuto(
    FbDeviceOps& fbOps, std::span<const std::string_view> fbPaths, DrmDeviceOps& drmOps,
    std::span<const std::string> drmPaths, const DisplayFailureReport& report) {
  // Each failure goes to exactly one place: the caller's report when there is one, the log
  // otherwise.
  auto failed = [&report](const std::string& path, const base::Error& error) {
    if (report) {
      report(path, error);
    } else {
      base::Log(DescribeDisplayError(error));
    }
  };
  std::vector<std::string> tried;  // the devices that exist and failed
  std::vector<base::Error> fbErrors;
  for (std::string_view p : fbPaths) {
    const std::string path(p);
    // A missing node does not enter tried, so an empty tried at the end means that no candidate
    // exists at all.
    if (!fbOps.Stat(path)) continue;
    auto fb = NewFBDisplay(path, fbOps);
    if (fb) return std::unique_ptr<ScreenDisplay>(std::move(*fb));
    // Another instance on this screen: drawing on the next device would still mix pictures.
    if (LockedByAnother(fb.error())) return fb.error();
    // tried and fbErrors grow together here, so index i names the same device in both. The DRM
    // loop appends to tried only, after the pairs have been read.
    tried.push_back(path);
    fbErrors.push_back(fb.error());
  }
  // Said only now: a framebuffer that fails before one that opens stays unmentioned.
  for (std::size_t i = 0; i < fbErrors.size(); ++i) failed(tried[i], fbErrors[i]);
  for (const std::string& path : drmPaths) {
    if (!drmOps.Stat(path)) continue;
    auto drm = NewDrmDisplay(path, drmOps);
    if (drm) return std::unique_ptr<ScreenDisplay>(std::move(*drm));
    if (LockedByAnother(drm.error())) {
      return base::Error::Wrap(fmt::format("DRM device {}", path), drm.error());
    }
    failed(path, drm.error());
    tried.push_back(path);
  }
  // The kind kNoDevice is what NoDisplayDevice tests for; the error below, for devices that exist
  // but failed, is made without it.
  if (tried.empty()) return base::Error(base::ErrorKind::kNoDevice, kNoDisplayDevice);
  return base::Error(fmt::format("no usable framebuffer or DRM device (tried {})", joined(tried)));
}

bool NoDisplayDevice(const base::Error& error) { return error.Is(base::ErrorKind::kNoDevice); }

bool IsDrmCardPath(const std::string& path) {
  struct stat st {};
  // For a character device the major number alone decides, whatever the node is called. The name
  // counts only when stat fails or the node is something else. For "/dev/dri/card0" the last slash
  // is at 8, so the name is "card0" and its first four characters match; a path without a slash is
  // compared from its start.
  if (::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) return major(st.st_rdev) == kDrmMajor;
  const std::size_t slash = path.rfind('/');
  const std::string_view name =
      std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
  return name.substr(0, 4) == "card";
}

base::Result<std::unique_ptr<ScreenDisplay>> NewScreenDisplay(const std::string& path) {
  return NewScreenDisplay(path, LinuxFbDeviceOps(), LinuxDrmDeviceOps());
}

base::Result<std::unique_ptr<ScreenDisplay>> NewScreenDisplay(const std::string& path,
                                                              FbDeviceOps& fbOps,
                                                              DrmDeviceOps& drmOps) {
  if (IsDrmCardPath(path)) {
    auto drm = NewDrmDisplay(path, drmOps);
    if (!drm) return drm.error();
    return std::unique_ptr<ScreenDisplay>(std::move(*drm));
  }
  auto fb = NewFBDisplay(path, fbOps);
  if (!fb) return fb.error();
  return std::unique_ptr<ScreenDisplay>(std::move(*fb));
}

std::string DescribeDisplayError(const base::Error& error) {
  std::string text = error.Message();
  // Only the open itself: a DRM device that refuses master to a second program also says
  // EACCES, and no group changes that.
  const bool opening = error.Context().rfind("opening ", 0) == 0;
  if (opening && (error.Errno() == EACCES || error.Errno() == EPERM)) {
    text += fmt::format("; {}", kPermissionAdvice);
  }
  return text;
}

}  // namespace fbdraw
