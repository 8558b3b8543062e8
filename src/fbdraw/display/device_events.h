#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/sync.h"

namespace fbdraw {

// One piece of the kernel's news about a display device.
struct DeviceEvent {
  enum class Kind {
    kAdded,
    kRemoved,
    kChanged,
    kHotplug
  };  // kHotplug: a DRM card's connector changed (HOTPLUG=1)
  Kind kind;
  std::string subsystem;  // "drm" or "graphics"
  std::string sysPath;    // "/sys/devices/pci0000:00/0000:00:02.0/drm/card0"
  std::string node;       // "/dev/dri/card0", "/dev/fb0"; empty when none
  std::string connector;  // a hotplug naming one connector: its id as text; empty otherwise
};

// The kernel's news about display devices: a framebuffer or DRM device added, removed or
// changed (a driver bound or unbound, a monitor plugged in or out). Used by one thread.
class DeviceEvents {
 public:
  virtual ~DeviceEvents() = default;
  // Blocks until display events came (all queued ones, merged) or deadline/cancel (empty).
  virtual std::vector<DeviceEvent> WaitUntil(base::SteadyTime deadline,
                                             const base::CancellationToken& cancel) = 0;
};

// The kernel's uevents for the "drm" and "graphics" subsystems, read from a netlink socket
// (NETLINK_KOBJECT_UEVENT, the kernel's own group), so no udev daemon is needed. Where the
// socket cannot be made, WaitUntil only waits for the deadline or the cancellation.
std::unique_ptr<DeviceEvents> NewDeviceEvents();

}  // namespace fbdraw
