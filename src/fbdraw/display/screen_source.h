#pragma once

#include <compare>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "fbdraw/display/screen_display.h"

namespace fbdraw {

// One physical screen: a connector of a DRM card, or a framebuffer with no DRM card behind
// it. A DRM driver's framebuffer emulation and its card share `device`, so they are never two
// screens. Ordered and compared by (device, connector).
struct ScreenId {
  std::string device;     // the sysfs parent device ("/sys/devices/pci0000:00/0000:00:02.0"),
                          // or the node where it has none (an emulated framebuffer)
  std::string connector;  // "HDMI-A-1", "Virtual-2"; empty for a framebuffer
  std::string node;       // what is opened: "/dev/dri/card0", "/dev/fb1"

  // For the log: "/dev/dri/card0 Virtual-2", "/dev/fb1".
  std::string Name() const { return connector.empty() ? node : node + " " + connector; }
  friend bool operator==(const ScreenId& a, const ScreenId& b) {
    return a.device == b.device && a.connector == b.connector;
  }
  friend std::strong_ordering operator<=>(const ScreenId& a, const ScreenId& b) {
    if (auto c = a.device <=> b.device; c != 0) return c;
    return a.connector <=> b.connector;
  }
};

// A device that exists but offers no screen now, and why: a card whose connectors are all
// disconnected (base::ErrorKind::kNoMonitor), a node that cannot be opened (EACCES), ...
struct DeviceFailure {
  std::string node;
  base::Error error;
};

// What a look at the machine's display devices found.
struct ScreenList {
  std::vector<ScreenId> screens;  // connected screens the options allow, in a stable order
  std::vector<DeviceFailure> failures;
  bool anyDevice = false;  // some display device node exists at all
};

// An open screen: the lock that makes this program its only writer, and the display. The
// display is closed before the lock goes (members are destroyed in reverse order).
struct OpenScreen {
  std::shared_ptr<void> lock;  // none where the device has no lockable parent
  std::unique_ptr<ScreenDisplay> display;
};

// Where screens come from: the machine's framebuffers and DRM cards (the Linux source), or
// in-memory devices in tests. Used by one thread.
class ScreenSource {
 public:
  virtual ~ScreenSource() = default;
  // The screens there are now. kCheap reads what the kernel knows already (sysfs, stat);
  // kProbe also asks the cards named by `cards` (their nodes; all when empty) to probe their
  // connectors, as after a hotplug event or a failed check.
  virtual ScreenList List(CheckDepth depth, const std::vector<std::string>& cards = {}) = 0;
  // Takes the screen's lock and opens it. Errors are typed: kHeldByAnother (another
  // instance draws on that screen), kNoMonitor (its monitor went), kNoDevice; others carry
  // the errno (EACCES: the node's group not set yet, or a user outside the video group).
  virtual base::Result<OpenScreen> Open(const ScreenId& id) = 0;
  // The console's terminal left the screens (true) or came back: a screen opened meanwhile
  // takes nothing a terminal switch hands over (DRM master) until it is acquired. Any thread.
  virtual void SetAway(bool /*away*/) {}
};

}  // namespace fbdraw
