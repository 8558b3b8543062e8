#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "fbdraw/display/drm/drm_card.h"
#include "fbdraw/display/drm/drm_device.h"
#include "fbdraw/display/fb/fb_device.h"
#include "fbdraw/display/screen_display.h"
#include "fbdraw/display/screen_source.h"

namespace fbdraw {

// The machine's screens, as sysfs describes them: every connector of every DRM card
// (/sys/class/drm/cardN-NAME) and every framebuffer (/sys/class/graphics/fbN) whose parent
// device is no DRM card's (a DRM driver's framebuffer emulation is its card's screen, not
// one of its own). A framebuffer node sysfs says nothing about (an emulated one) is its own
// device. Each screen is opened under its ScreenLock.
class LinuxScreenSource final : public ScreenSource {
 public:
  struct Options {
    // Only this device node ("/dev/dri/card0", "/dev/fb1"); empty: every device. A named
    // framebuffer is listed even when it is a DRM driver's emulation.
    std::string device;
    // Only this connector ("HDMI-A-1"); empty: every connector.
    std::string connector;
  };

  explicit LinuxScreenSource(Options options);
  // With another sysfs root (a fixture tree) and other devices: the seams for tests.
  LinuxScreenSource(Options options, std::string sysRoot, FbDeviceOps& fbOps, DrmDeviceOps& drmOps);

  // Cheap: the connectors' state is sysfs's `status`, which the kernel reports without
  // probing; a card none of whose connectors has been probed yet (all "unknown") is probed
  // once. Probe: the cards named (all when none is) are asked through their nodes, and a
  // card that cannot be asked (held by another instance) is read from sysfs instead. A card
  // without a connected connector is a failure of kind kNoMonitor ("DRM device
  // /dev/dri/card0: no connected connector"); a device named by Options::device that is
  // not there is one of kind kNoDevice ("opening DRM device /dev/dri/card1: No such file or
  // directory"), anyDevice staying false.
  ScreenList List(CheckDepth depth, const std::vector<std::string>& cards = {}) override;
  // Errors: "opening framebuffer %s: another instance of the program draws on it: %w" and
  // "DRM device %s, connector %s: another instance ..." (kHeldByAnother), then those of
  // NewFBDisplay and NewDrmDisplay.
  base::Result<OpenScreen> Open(const ScreenId& id) override;
  // A card opened while away starts away (DrmCard::SetAway).
  void SetAway(bool away) override { away_ = away; }

 private:
  struct Card;
  struct Connector {
    std::string name;  // "HDMI-A-1"
    bool connected = false;
  };
  std::vector<Card> cards() const;
  // The card's connectors as sysfs states them; unprobed: every one is "unknown".
  std::vector<Connector> sysfsConnectors(const Card& card, bool& unprobed) const;
  void addCard(const Card& card, bool probe, ScreenList& out);
  // The card's connectors and whether each is connected, probed through the card itself.
  base::Result<std::vector<Connector>> probeConnectors(const std::string& node) const;
  void addFramebuffers(bool named, ScreenList& out) const;
  // The display of one connector of a card.
  base::Result<std::unique_ptr<ScreenDisplay>> openConnector(const ScreenId& id);
  // The open card at node that this source's displays share, opened when none is.
  base::Result<std::shared_ptr<DrmCard>> card(const std::string& node) const;
  std::string sysPath(const std::string& rel) const { return sysRoot_ + "/" + rel; }

  Options options_;
  std::string sysRoot_;
  FbDeviceOps& fbOps_;
  DrmDeviceOps& drmOps_;
  std::set<std::string> probedOnce_;  // cards probed because sysfs knew nothing of them
  // The cards the displays opened share, by node; one descriptor (and DRM master) a card.
  mutable std::map<std::string, std::weak_ptr<DrmCard>> cards_;
  std::atomic<bool> away_{false};
};

// Exactly the device at path, nothing else: a DRM card when the node is one (a character
// device of the DRM major, or else a file name starting with "card"), otherwise a
// framebuffer. Its errors are those of NewDrmDisplay and NewFBDisplay.
base::Result<std::unique_ptr<ScreenDisplay>> NewScreenDisplay(const std::string& path);
base::Result<std::unique_ptr<ScreenDisplay>> NewScreenDisplay(const std::string& path,
                                                              FbDeviceOps& fbOps,
                                                              DrmDeviceOps& drmOps);

// Whether the path names a DRM card, as NewScreenDisplay decides.
bool IsDrmCardPath(const std::string& path);

}  // namespace fbdraw
