/*
 * Checks how the properties of a uevent become a DeviceEvent and how DeviceEventBatch merges a
 * burst of such events. The first test compares whole events, or their absence, with what
 * DeviceEventFromUevent returns. The batch tests add events in a chosen order, call Take once and
 * compare the text Describe gives for each, so order, kind, path, node and connector are all
 * checked as short strings. Each batch case starts from a fresh batch, since earlier events would
 * change what later ones merge with.
 */
#include "fbdraw/display/events/device_event.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fbdraw {

// GoogleTest finds this by argument-dependent lookup when it prints a failed comparison, so it has
// to stay in fbdraw itself: that lookup does not see into the unnamed namespace below.
void PrintTo(const DeviceEvent& e, std::ostream* os) { *os << Describe(e); }

namespace {

// DEVPATH leaves out the sysfs mount point. The event carries the path with /sys in front, so the
// two constants must stay the same but for that prefix.
constexpr const char* kCard = "/devices/pci0000:00/0000:00:02.0/drm/card0";
constexpr const char* kCardSys = "/sys/devices/pci0000:00/0000:00:02.0/drm/card0";

// Each uevent the kernel or udev sends about a display, and a few it sends about others.
TEST(DeviceEventFromUevent, MapsEachDisplayUeventAndIgnoresTheRest) {
  using K = DeviceEvent::Kind;
  struct Case {
    const char* name;
    UeventProperties properties;
    // nullopt where the uevent must give no event at all.
    std::optional<DeviceEvent> want;
  };
  // The wanted events list kind, subsystem, sysfs path, node and connector. A relative DEVNAME
  // gains its directory, so "dri/card0" becomes "/dev/dri/card0", while "/dev/fb0" is already
  // absolute and stays as it is. A missing DEVNAME leaves the node empty.
  const std::vector<Case> cases = {
      {"a card added (the kernel's DEVNAME)",
       {{"ACTION", "add"}, {"DEVPATH", kCard}, {"SUBSYSTEM", "drm"}, {"DEVNAME", "dri/card0"}},
       DeviceEvent{K::kAdded, "drm", kCardSys, "/dev/dri/card0", ""}},
      {"a framebuffer removed (udev's DEVNAME)",
       {{"ACTION", "remove"},
        {"DEVPATH", "/devices/pci0000:00/0000:00:02.0/graphics/fb0"},
        {"SUBSYSTEM", "graphics"},
        {"DEVNAME", "/dev/fb0"}},
       DeviceEvent{K::kRemoved, "graphics", "/sys/devices/pci0000:00/0000:00:02.0/graphics/fb0",
                   "/dev/fb0", ""}},
      {"a card changed, no hotplug",
       {{"ACTION", "change"}, {"DEVPATH", kCard}, {"SUBSYSTEM", "drm"}, {"DEVNAME", "dri/card0"}},
       DeviceEvent{K::kChanged, "drm", kCardSys, "/dev/dri/card0", ""}},
      {"a hotplug naming no connector",
       {{"ACTION", "change"},
        {"DEVPATH", kCard},
        {"SUBSYSTEM", "drm"},
        {"HOTPLUG", "1"},
        {"DEVNAME", "dri/card0"}},
       DeviceEvent{K::kHotplug, "drm", kCardSys, "/dev/dri/card0", ""}},
      {"a hotplug naming its connector",
       {{"ACTION", "change"},
        {"DEVPATH", kCard},
        {"SUBSYSTEM", "drm"},
        {"HOTPLUG", "1"},
        {"CONNECTOR", "36"},
        {"DEVNAME", "dri/card0"}},
       DeviceEvent{K::kHotplug, "drm", kCardSys, "/dev/dri/card0", "36"}},
      {"HOTPLUG=0 is a plain change",
       {{"ACTION", "change"}, {"DEVPATH", kCard}, {"SUBSYSTEM", "drm"}, {"HOTPLUG", "0"}},
       DeviceEvent{K::kChanged, "drm", kCardSys, "", ""}},
      {"a connector's own kobject has no node",
       {{"ACTION", "change"},
        {"DEVPATH", std::string(kCard) + "/card0-HDMI-A-1"},
        {"SUBSYSTEM", "drm"}},
       DeviceEvent{K::kChanged, "drm", std::string(kCardSys) + "/card0-HDMI-A-1", "", ""}},
      {"a synthetic argument is no hotplug",
       {{"ACTION", "change"},
        {"DEVPATH", kCard},
        {"SUBSYSTEM", "drm"},
        {"SYNTH_UUID", "0"},
        {"SYNTH_ARG_HOTPLUG", "1"}},
       DeviceEvent{K::kChanged, "drm", kCardSys, "", ""}},
      {"a hotplug is a DRM card's only",
       {{"ACTION", "change"},
        {"DEVPATH", "/devices/virtual/graphics/fb0"},
        {"SUBSYSTEM", "graphics"},
        {"HOTPLUG", "1"}},
       DeviceEvent{K::kChanged, "graphics", "/sys/devices/virtual/graphics/fb0", "", ""}},
      {"another subsystem",
       {{"ACTION", "add"}, {"DEVPATH", "/devices/virtual/input/input3"}, {"SUBSYSTEM", "input"}},
       std::nullopt},
      {"a PCI driver bound",
       {{"ACTION", "bind"}, {"DEVPATH", "/devices/pci0000:00/0000:00:02.0"}, {"SUBSYSTEM", "pci"}},
       std::nullopt},
      {"bind on drm is no display news",
       {{"ACTION", "bind"}, {"DEVPATH", kCard}, {"SUBSYSTEM", "drm"}},
       std::nullopt},
      {"no DEVPATH", {{"ACTION", "add"}, {"SUBSYSTEM", "drm"}}, std::nullopt},
      {"no ACTION", {{"DEVPATH", kCard}, {"SUBSYSTEM", "drm"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    // Compares optionals, so an event where none is wanted fails just as a wrong one does.
    EXPECT_EQ(DeviceEventFromUevent(c.properties), c.want) << c.name;
  }
}

// Leaves the node empty, so Describe adds no node in parentheses and the expected strings stay
// short.
DeviceEvent Event(DeviceEvent::Kind kind, std::string sysPath, std::string connector = "") {
  return {kind, "drm", std::move(sysPath), "", std::move(connector)};
}

std::vector<std::string> Described(const std::vector<DeviceEvent>& events) {
  std::vector<std::string> out;
  out.reserve(events.size());
  for (const DeviceEvent& e : events) out.push_back(Describe(e));
  return out;
}

// A flood of the same few events comes out as one event each, in the order of their
// latest occurrences, and the batch starts empty again.
TEST(DeviceEventBatch, MergesABurstIntoOneEventForEachKindAndDevice) {
  using K = DeviceEvent::Kind;
  DeviceEventBatch batch;
  for (int i = 0; i < 1000; ++i) {
    batch.Add(Event(K::kChanged, "/sys/card0"));
    batch.Add(Event(K::kChanged, "/sys/card1"));
  }
  // Another kind for the same device is an entry of its own and does not merge with the changes
  // before it.
  batch.Add(Event(K::kHotplug, "/sys/card0"));
  // Merges with the card0 change from the loop and moves it to the end. The order card0, card1,
  // hotplug card0 thus becomes card1, hotplug card0, card0.
  batch.Add(Event(K::kChanged, "/sys/card0"));
  EXPECT_EQ(
      Described(batch.Take()),
      (std::vector<std::string>{"change /sys/card1", "hotplug /sys/card0", "change /sys/card0"}));
  EXPECT_TRUE(batch.Empty());
  // Taking from an empty batch is allowed and gives an empty list.
  EXPECT_TRUE(batch.Take().empty());
}

// A device removed and added again reads as there; added and removed, as gone.
TEST(DeviceEventBatch, KeepsEachDevicesLastEventLast) {
  using K = DeviceEvent::Kind;
  DeviceEventBatch batch;
  batch.Add(Event(K::kAdded, "/sys/card0"));
  batch.Add(Event(K::kRemoved, "/sys/card0"));
  // Merges with the first add and moves behind the removal, leaving remove, add. Had it kept the
  // first one's place, card0 would read as gone.
  batch.Add(Event(K::kAdded, "/sys/card0"));
  batch.Add(Event(K::kAdded, "/sys/card1"));
  // An add and a remove do not cancel out: both are reported, the removal last.
  batch.Add(Event(K::kRemoved, "/sys/card1"));
  EXPECT_EQ(Described(batch.Take()),
            (std::vector<std::string>{"remove /sys/card0", "add /sys/card0", "add /sys/card1",
                                      "remove /sys/card1"}));
}

// Merged hotplugs name their connector only while every one named the same.
TEST(DeviceEventBatch, HotplugsOfDifferentConnectorsNameNone) {
  using K = DeviceEvent::Kind;
  struct Case {
    std::vector<std::string> connectors;
    std::string want;
  };
  // An empty connector counts as a different one, whichever side of the merge it is on. Once lost,
  // the name stays lost: 36 and 37 merge to none, and the next 36 does not bring it back.
  const std::vector<Case> cases = {
      {{"36", "36", "36"}, "hotplug /sys/card0 connector 36"},
      {{"36", "37"}, "hotplug /sys/card0"},
      {{"36", "37", "36"}, "hotplug /sys/card0"},
      {{"", "36"}, "hotplug /sys/card0"},
      {{"36", ""}, "hotplug /sys/card0"},
  };
  for (const Case& c : cases) {
    DeviceEventBatch batch;
    for (const std::string& id : c.connectors) batch.Add(Event(K::kHotplug, "/sys/card0", id));
    EXPECT_EQ(Described(batch.Take()), std::vector<std::string>{c.want}) << c.want;
  }
}

// An event that names no node, merged into one that did, keeps that node.
TEST(DeviceEventBatch, KeepsTheNodeOfAnEarlierEvent) {
  DeviceEventBatch batch;
  batch.Add({DeviceEvent::Kind::kChanged, "drm", "/sys/card0", "/dev/dri/card0", ""});
  // Here the empty field does not win, unlike an empty connector: the node describes the device,
  // which is the same for both events.
  batch.Add({DeviceEvent::Kind::kChanged, "drm", "/sys/card0", "", ""});
  EXPECT_EQ(Described(batch.Take()),
            std::vector<std::string>{"change /sys/card0 (/dev/dri/card0)"});
}

}  // namespace
}  // namespace fbdraw
