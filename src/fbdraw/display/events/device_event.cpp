/*
 * Turns the key and value pairs of a uevent into a display event and merges repeated events into a
 * batch. DeviceEventFromUevent filters by subsystem, path and action, then copies the strings it
 * needs into the event. DeviceEventBatch has no lock of its own, so threads sharing one must
 * synchronize their calls.
 */
#include "fbdraw/display/events/device_event.h"

#include <algorithm>
#include <string_view>

namespace fbdraw {
namespace {

// The first match wins, and a missing key reads like an empty value. The view points into
// properties and must not outlive them.
std::string_view Property(const UeventProperties& properties, std::string_view key) {
  for (const auto& [k, v] : properties) {
    if (k == key) return v;
  }
  return {};
}

const char* KindName(DeviceEvent::Kind kind) {
  switch (kind) {
    case DeviceEvent::Kind::kAdded:
      return "add";
    case DeviceEvent::Kind::kRemoved:
      return "remove";
    case DeviceEvent::Kind::kChanged:
      return "change";
    case DeviceEvent::Kind::kHotplug:
      return "hotplug";
  }
  return "?";
}

}  // namespace

DeviceEvent LostDeviceEvents() { return DeviceEvent{}; }

std::string Describe(const DeviceEvent& event) {
  // No parsed uevent lands here: its sysPath has at least the "/sys" prefix.
  if (event.sysPath.empty()) return "events lost";
  std::string text = std::string(KindName(event.kind)) + " " + event.sysPath;
  if (!event.node.empty()) text += " (" + event.node + ")";
  if (!event.connector.empty()) text += " connector " + event.connector;
  return text;
}

std::optional<DeviceEvent> DeviceEventFromUevent(const UeventProperties& properties) {
  const std::string_view subsystem = Property(properties, "SUBSYSTEM");
  if (subsystem != "drm" && subsystem != "graphics") return std::nullopt;
  const std::string_view devPath = Property(properties, "DEVPATH");
  if (devPath.empty()) return std::nullopt;
  const std::string_view action = Property(properties, "ACTION");
  DeviceEvent e;
  if (action == "add") {
    e.kind = DeviceEvent::Kind::kAdded;
  } else if (action == "remove") {
    e.kind = DeviceEvent::Kind::kRemoved;
  } else if (action == "change") {
    // HOTPLUG=1 counts for drm only; a graphics change carrying it stays kChanged and its
    // CONNECTOR is ignored.
    const bool hotplug = subsystem == "drm" && Property(properties, "HOTPLUG") == "1";
    e.kind = hotplug ? DeviceEvent::Kind::kHotplug : DeviceEvent::Kind::kChanged;
    if (hotplug) e.connector = std::string(Property(properties, "CONNECTOR"));
  } else {
    return std::nullopt;  // bind, unbind, move, online, offline: not a display's news
  }
  e.subsystem = std::string(subsystem);
  e.sysPath = "/sys" + std::string(devPath);
  const std::string_view devName = Property(properties, "DEVNAME");
  if (!devName.empty()) {
    // udev's own events may carry the whole path; the kernel's name it under /dev.
    e.node = devName.front() == '/' ? std::string(devName) : "/dev/" + std::string(devName);
  }
  return e;
}

void DeviceEventBatch::Add(DeviceEvent event) {
  const auto same = std::find_if(events_.begin(), events_.end(), [&](const DeviceEvent& e) {
    return e.kind == event.kind && e.sysPath == event.sysPath;
  });
  if (same != events_.end()) {
    // A cleared connector stays cleared: 36 then 41 gives none, and another 41 differs from none,
    // so it is cleared too.
    if (same->connector != event.connector) event.connector.clear();
    if (event.node.empty()) event.node = same->node;
    // Erasing invalidates same, so its connector and node are read first; appending then moves the
    // event to the newest place.
    events_.erase(same);
  }
  events_.push_back(std::move(event));
}

std::vector<DeviceEvent> DeviceEventBatch::Take() {
  std::vector<DeviceEvent> taken;
  taken.swap(events_);
  return taken;
}

}  // namespace fbdraw
