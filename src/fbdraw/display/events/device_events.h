#pragma once

#include <memory>
#include <vector>

#include "base/sync.h"
#include "fbdraw/display/events/device_event.h"

namespace fbdraw {

// The news about display devices: framebuffer and DRM devices added, removed or changed (a
// driver bound or unbound), a DRM card's monitor plugged in or out. Used by one thread.
class DeviceEvents {
 public:
  virtual ~DeviceEvents() = default;
  // Blocks until at least one display event came, then returns every event queued by then
  // (a DeviceEventBatch: oldest first, one for each kind and sysPath), so a burst of any
  // length is one return. Empty when the deadline passed or cancel was raised first.
  virtual std::vector<DeviceEvent> WaitUntil(base::SteadyTime deadline,
                                             const base::CancellationToken& cancel) = 0;
};

// Where the events come from: udev's, sent once its rules ran (the node has its group and
// permissions by then), or the kernel's own, for systems with no udev daemon. With kUdev the
// kernel's are listened to as well until udev's are seen to come (they never reach a
// network namespace other than the daemon's).
enum class UeventSource { kUdev, kKernel };

// Whether a udev daemon runs here (libudev's test: its control socket exists).
bool UdevRuns();

// The "drm" and "graphics" uevents of libudev monitors on the source's netlink groups.
// Where no monitor can be made, one log line says so and WaitUntil only waits for the
// deadline or the cancellation.
std::unique_ptr<DeviceEvents> NewUdevDeviceEvents(UeventSource source);

// udev's events where its daemon runs, else the kernel's.
std::unique_ptr<DeviceEvents> NewDeviceEvents();

}  // namespace fbdraw
