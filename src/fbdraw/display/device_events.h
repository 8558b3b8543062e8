#pragma once

#include <memory>

#include "base/sync.h"

namespace fbdraw {

// The kernel's news about display devices: a framebuffer or DRM device added, removed or
// changed (a driver bound or unbound, a monitor plugged in or out). Used by one thread.
class DeviceEvents {
 public:
  virtual ~DeviceEvents() = default;
  // Blocks until such an event came (true), or the deadline passed or cancel was raised
  // (false). Events that came since the last call count; several count as one.
  virtual bool WaitUntil(base::SteadyTime deadline, const base::CancellationToken& cancel) = 0;
};

// The kernel's uevents for the "drm" and "graphics" subsystems, read from a netlink socket
// (NETLINK_KOBJECT_UEVENT, the kernel's own group), so no udev daemon is needed. Where the
// socket cannot be made, WaitUntil only waits for the deadline or the cancellation.
std::unique_ptr<DeviceEvents> NewKernelDeviceEvents();

}  // namespace fbdraw
