#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fbdraw {

// One display device's news: a framebuffer ("graphics") or DRM device added, removed or
// changed, or a DRM card's hotplug (a monitor plugged in or out of one of its connectors).
struct DeviceEvent {
  // kHotplug: a "change" of a DRM card with HOTPLUG=1.
  enum class Kind { kAdded, kRemoved, kChanged, kHotplug };
  Kind kind = Kind::kChanged;
  std::string subsystem;  // "drm" or "graphics"
  std::string sysPath;    // "/sys/devices/pci0000:00/0000:00:02.0/drm/card0"
  // "/dev/dri/card0", "/dev/fb0": /dev/ and DEVNAME; empty where the device has no node (a
  // connector's own kobject, card0-HDMI-A-1).
  std::string node;
  // The connector's id (CONNECTOR=) of a hotplug that names one; empty otherwise.
  std::string connector;

  bool operator==(const DeviceEvent&) const = default;
};

// Stands for events that were lost (the socket's buffer overran while no one read): a
// kChanged with no subsystem and no sysPath, after which any display may have changed.
DeviceEvent LostDeviceEvents();

// "change /sys/devices/.../card0 (/dev/dri/card0)", "hotplug ... connector 36".
std::string Describe(const DeviceEvent& event);

// A uevent's properties as the kernel or udev sends them, in order: {"ACTION", "change"},
// {"DEVPATH", "/devices/..."}, {"SUBSYSTEM", "drm"}, ...
using UeventProperties = std::vector<std::pair<std::string, std::string>>;

// The display event a uevent stands for: none when its subsystem is not "drm" or
// "graphics", its action is not add, remove or change, or it has no DEVPATH.
std::optional<DeviceEvent> DeviceEventFromUevent(const UeventProperties& properties);

// The events that came since the last Take. An event with the kind and sysPath of one
// already held is merged into it: one event for each (kind, sysPath), ordered by its latest
// occurrence, so a device's last event stays after its others (an add after its remove
// means the device is there). Hotplugs naming different connectors merge into one naming
// none. However long the burst, the batch holds a handful of events.
class DeviceEventBatch {
 public:
  void Add(DeviceEvent event);
  // The events, oldest first; the batch is empty afterwards.
  std::vector<DeviceEvent> Take();
  bool Empty() const { return events_.empty(); }

 private:
  std::vector<DeviceEvent> events_;
};

}  // namespace fbdraw
