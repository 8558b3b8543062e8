#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/result.h"
#include "fbdraw/display/drm/drm_card.h"
#include "fbdraw/display/drm/drm_device.h"
#include "fbdraw/display/screen_display.h"

namespace fbdraw {

// What a failure names where no connector has a monitor (a monitor switched off).
inline constexpr const char* kNoConnectedConnector = "no connected connector";

// "1920x1080@60".
std::string DrmModeName(const drmModeModeInfo& mode);

// The output one display drives: its connector, the CRTC and the mode.
struct DrmOutput {
  DrmConnector connector;  // as probed at open
  std::string name;        // the connector's, "HDMI-A-1"
  std::uint32_t crtcId = 0;
  std::size_t crtcIndex = 0;  // its place in the card's list (possible_crtcs bit)
  DrmCrtc found;              // the CRTC's configuration at open, put back on close
  drmModeModeInfo mode{};
  drmModeModeInfo preferred{};  // the connector's preferred mode at open, else its first
  bool modeKept = false;        // the CRTC had this mode already
  bool offeredAtOpen = false;   // the connector listed the mode's size at open
};

// Picks the connector (the one named, or the first connected one no other display of the
// card has), a CRTC for it that no other display has claimed, and the mode: the CRTC's own
// where it already drives the connector (nothing flashes), else the preferred, else the
// first listed; then claims the CRTC and the connector on the card. Errors: "DRM device %s:
// no connected connector" (kNoMonitor), "DRM device %s: connector %s disconnected"
// (kNoMonitor), "DRM device %s: no connector named %s (it has %s)", "DRM device %s:
// connector %s is already drawn on", "DRM device %s: no CRTC for connector %s", and the
// failed calls ("getting connector %u: %w", ...).
base::Result<DrmOutput> ChooseDrmOutput(DrmCard& card, const std::string& connectorName);

// Whether the output still works as opened, looking at its own connector only: lost when
// the CRTC cannot be read (the card is gone), changed when the connector is disconnected or
// its monitor no longer offers the mode or prefers another. kCheap reads the kernel's current
// view of the connector; kProbe probes it.
DisplayCheck CheckDrmOutput(DrmCard& card, const DrmOutput& output, CheckDepth depth);

}  // namespace fbdraw
