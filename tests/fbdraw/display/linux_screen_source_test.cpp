// Where screens come from: sysfs trees of cards, connectors and framebuffers listed as
// screens, and the lock each open screen holds.
#include "fbdraw/display/linux_screen_source.h"

#include <fmt/format.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/display/drm_device_memory.h"
#include "support/display/fb_device_memory.h"
#include "support/fixture_tree.h"

namespace fbdraw {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Both paths are relative to the root of the tree and start with devices/, the prefix that
// Machine::Names cuts off again. A screen on kGpu therefore shows up in the expected lists as
// "pci0000:00/0000:00:02.0".
constexpr const char* kGpu = "devices/pci0000:00/0000:00:02.0";
// A parent that no card is put under, so a framebuffer here cannot pass for a card's emulation.
constexpr const char* kPanel = "devices/platform/panel";

// A sysfs tree as the kernel lays it out: devices under devices/, the class entries as
// links to them, each class device's "device" a link to its parent.
class Sysfs {
 public:
  // A card under parent with connectors {name, status}.
  void Card(const std::string& parent, const std::string& card,
            const std::vector<std::pair<std::string, std::string>>& connectors) {
    // Connectors are directories inside the card's own, named card and connector together:
    // "Virtual-1" of "card0" becomes card0/card0-Virtual-1.
    const std::string dir = parent + "/drm/" + card;
    ClassDevice("drm", card, parent, dir);
    for (const auto& [name, status] : connectors) {
      const std::string entry = fmt::format("{}-{}", card, name);
      tree_.Write(fmt::format("{}/{}/status", dir, entry), status + "\n");
      // The status alone decides the modes. "connected" gets two, and anything else, "unknown"
      // included, gets an empty file. A connected connector without modes needs a Write after
      // Card.
      tree_.Write(fmt::format("{}/{}/modes", dir, entry),
                  status == "connected" ? "1024x768\n800x600\n" : "");
      // The class directory holds the connectors next to the cards, so a reader of class/drm meets
      // both "card0" and "card0-Virtual-1" and has to tell them apart.
      Link("class/drm/" + entry, fmt::format("{}/{}", dir, entry));
    }
  }
  // The parent makes the difference between an emulation and a plain framebuffer. Under the parent
  // of a card, the "device" links of both lead to the same directory; under another parent the
  // framebuffer stands by itself.
  void Framebuffer(const std::string& parent, const std::string& fb) {
    ClassDevice("graphics", fb, parent, parent + "/graphics/" + fb);
  }
  // Also replaces a file that Card has written, if called after it.
  void Write(const std::string& rel, const std::string& content) { tree_.Write(rel, content); }
  std::string Root() const { return tree_.Root(); }
  std::string Path(const std::string& rel) const { return tree_.Root() + "/" + rel; }

 private:
  // Callers pass a dir that lies below parent, so writing into dir brings parent into being too,
  // and the "device" link does not dangle.
  void ClassDevice(const std::string& cls, const std::string& name, const std::string& parent,
                   const std::string& dir) {
    tree_.Write(dir + "/uevent", "");
    Link(dir + "/device", parent);
    Link("class/" + cls + "/" + name, dir);
  }
  // Both arguments are relative to the root of the tree. The throwing overloads are used, so a
  // second link of the same name ends the test with an exception: a card or framebuffer name can
  // be added once per tree.
  void Link(const std::string& rel, const std::string& target) {
    fs::create_directories(fs::path(Path(rel)).parent_path());
    // The target comes first and the link second, the reverse of this method's own parameters.
    fs::create_directory_symlink(Path(target), Path(rel));
  }
  testsupport::FixtureTree tree_;
};

// A card whose own answer about its connectors can be made to differ from what the sysfs tree
// says, which shows whether a listing asked the card or read the files.
MemoryDrmDevice TwoConnectorCard(DrmConnection first, DrmConnection second) {
  MemoryDrmDevice d = NewMemoryDrmDevice(1024, 768);
  // The second connector starts as a copy, so it shares the type of the first. With typeId 2 it is
  // the one the tests see as "Virtual-2"; the id has to differ as well to keep the two apart.
  DrmConnector other = d.connectors.front();
  other.id = 11;
  other.typeId = 2;
  other.connection = second;
  d.connectors.front().connection = first;
  d.connectors.push_back(other);
  return d;
}

// The sysfs tree and the in-memory nodes are filled separately and need not agree. Several tests
// depend on that: a framebuffer in sysfs without a node, or a node that sysfs does not mention.
struct Machine {
  Sysfs sys;
  MemoryFbDeviceOps fbOps;
  MemoryDrmDeviceOps drmOps;
  ScreenList List(LinuxScreenSource::Options options, CheckDepth depth = CheckDepth::kCheap,
                  const std::vector<std::string>& cards = {}) {
    // Each call builds a new source, so nothing a source remembers passes from one List to the
    // next. Tests about what is kept between calls make their own source and call it directly.
    LinuxScreenSource source(std::move(options), sys.Root(), fbOps, drmOps);
    return source.List(depth, cards);
  }
  // "pci0000:00/0000:00:02.0 Virtual-1 /dev/dri/card0", the device relative to devices/.
  std::vector<std::string> Names(const ScreenList& list) const {
    std::vector<std::string> out;
    std::error_code ec;
    // The root is resolved because a temporary directory may itself be reached through a link, and
    // the prefix would then not match a resolved device path.
    const std::string devices = fs::canonical(sys.Path("devices"), ec).string() + "/";
    for (const ScreenId& id : list.screens) {
      std::string device = id.device;
      // Without a devices directory canonical sets ec and returns an empty path, which makes the
      // prefix "/". The check of ec keeps "/dev/fb0" from being cut to "dev/fb0" in that case.
      if (!ec && device.starts_with(devices)) device = device.substr(devices.size());
      // A framebuffer has no connector, and its name then has two parts instead of three:
      // "platform/panel /dev/fb1".
      out.push_back(device + (id.connector.empty() ? "" : " " + id.connector) + " " + id.node);
    }
    return out;
  }
};

TEST(LinuxScreenSource, ListsTheScreensSysfsDescribes) {
  const MemoryFbDevice fb = NewMemoryFbDevice(640, 480, 32);
  const MemoryDrmDevice drm = NewMemoryDrmDevice(1024, 768);
  struct Case {
    const char* name;
    // Runs on an empty Machine before the listing, and fills both the sysfs tree and the nodes.
    std::function<void(Machine&)> setUp;
    LinuxScreenSource::Options options;
    std::vector<std::string> screens;
    std::vector<std::string> failures;
    bool anyDevice;
  };
  // Card and framebuffer share kGpu as parent, which makes fb0 the card's emulation. The in-memory
  // card is not adjusted to the two connectors, since a cheap look takes a known status from sysfs
  // without opening the card.
  auto gpuWithEmulation = [&](Machine& m) {
    m.sys.Card(kGpu, "card0", {{"Virtual-1", "connected"}, {"Virtual-2", "connected"}});
    m.sys.Framebuffer(kGpu, "fb0");
    m.drmOps.Add("/dev/dri/card0", drm);
    m.fbOps.Add("/dev/fb0", fb);
  };
  const Case cases[] = {
      {"one of two connectors connected",
       [&](Machine& m) {
         // The connected one comes second, so a listing that simply took the first connector would
         // fail.
         m.sys.Card(kGpu, "card0", {{"Virtual-1", "disconnected"}, {"Virtual-2", "connected"}});
         m.drmOps.Add("/dev/dri/card0", drm);
       },
       {},
       {"pci0000:00/0000:00:02.0 Virtual-2 /dev/dri/card0"},
       {},
       true},
      {"a card's framebuffer emulation is its connectors, not a screen of its own",
       gpuWithEmulation,
       {},
       {"pci0000:00/0000:00:02.0 Virtual-1 /dev/dri/card0",
        "pci0000:00/0000:00:02.0 Virtual-2 /dev/dri/card0"},
       {},
       true},
      {"a plain framebuffer beside a card",
       [&](Machine& m) {
         m.sys.Card(kGpu, "card0", {{"Virtual-1", "connected"}});
         // fb1 sits on another device than the card, so it is expected in the list along with the
         // connector.
         m.sys.Framebuffer(kPanel, "fb1");
         m.drmOps.Add("/dev/dri/card0", drm);
         m.fbOps.Add("/dev/fb1", fb);
       },
       {},
       {"pci0000:00/0000:00:02.0 Virtual-1 /dev/dri/card0", "platform/panel /dev/fb1"},
       {},
       true},
      {"a framebuffer node sysfs knows nothing of is its own device",
       [&](Machine& m) { m.fbOps.Add("/dev/fb0", fb); },
       {},
       {"/dev/fb0 /dev/fb0"},
       {},
       true},
      {"a class entry that is a regular file says nothing either",
       [&](Machine& m) {
         m.fbOps.Add("/dev/fb0", fb);
         // Made by hand, because Framebuffer would make a link here. The entry exists but leads to
         // no device, so the node has to stand for the device, as if there were no entry.
         fs::create_directories(m.sys.Path("class/graphics"));
         std::ofstream(m.sys.Path("class/graphics/fb0")) << "";
       },
       {},
       {"/dev/fb0 /dev/fb0"},
       {},
       true},
      {"a node in sysfs but not in /dev is no screen",
       [&](Machine& m) { m.sys.Framebuffer(kPanel, "fb1"); },
       {},
       {},
       {},
       false},
      {"--device names the emulation: the framebuffer, not the connectors",
       gpuWithEmulation,
       {"/dev/fb0", ""},
       {"pci0000:00/0000:00:02.0 /dev/fb0"},
       {},
       true},
      {"--device card and --connector: that connector only",
       gpuWithEmulation,
       {"/dev/dri/card0", "Virtual-2"},
       {"pci0000:00/0000:00:02.0 Virtual-2 /dev/dri/card0"},
       {},
       true},
      {"--connector not connected",
       gpuWithEmulation,
       {"/dev/dri/card0", "HDMI-A-1"},
       {},
       {"/dev/dri/card0: DRM device /dev/dri/card0: connector HDMI-A-1 not connected"},
       true},
      {"--connector alone leaves out framebuffers",
       [&](Machine& m) {
         // With fb1 added there are two framebuffers to leave out, the card's emulation and one on
         // a device of its own.
         gpuWithEmulation(m);
         m.sys.Framebuffer(kPanel, "fb1");
         m.fbOps.Add("/dev/fb1", fb);
       },
       {"", "Virtual-1"},
       {"pci0000:00/0000:00:02.0 Virtual-1 /dev/dri/card0"},
       {},
       true},
      {"no device at all", [](Machine&) {}, {}, {}, {}, false},
      {"a card without a monitor",
       [&](Machine& m) {
         m.sys.Card(kGpu, "card0", {{"Virtual-1", "disconnected"}});
         m.drmOps.Add("/dev/dri/card0", drm);
       },
       {},
       {},
       {"/dev/dri/card0: DRM device /dev/dri/card0: no connected connector"},
       true},
      {"a connected monitor that offers no mode",
       [&](Machine& m) {
         m.sys.Card(kGpu, "card0", {{"Virtual-1", "connected"}, {"Virtual-2", "connected"}});
         // Has to follow Card, which wrote two modes into this file. The status stays "connected",
         // so only the missing modes can keep Virtual-1 out. No failure is expected, as the card
         // still has Virtual-2.
         m.sys.Write("devices/pci0000:00/0000:00:02.0/drm/card0/card0-Virtual-1/modes", "");
         m.drmOps.Add("/dev/dri/card0", drm);
       },
       {},
       {"pci0000:00/0000:00:02.0 Virtual-2 /dev/dri/card0"},
       {},
       true},
      {"render nodes and connector entries are not cards",
       [&](Machine& m) {
         m.sys.Card(kGpu, "card0", {{"Virtual-1", "connected"}});
         m.sys.Card(kGpu, "renderD128", {});
         m.drmOps.Add("/dev/dri/card0", drm);
         // The render node can be opened like the card, so it is not left out merely for lacking a
         // node in /dev.
         m.drmOps.Add("/dev/dri/renderD128", drm);
       },
       {},
       {"pci0000:00/0000:00:02.0 Virtual-1 /dev/dri/card0"},
       {},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    c.setUp(m);
    const ScreenList list = m.List(c.options);
    // Whole vectors are compared, so the order counts too: in these cases connectors come before
    // framebuffers.
    EXPECT_EQ(m.Names(list), c.screens);
    std::vector<std::string> failures;
    for (const DeviceFailure& f : list.failures) {
      failures.push_back(f.node + ": " + f.error.Message());
      // Holds for every failure in the table. A case that fails for another reason, such as a
      // missing device, belongs in a test of its own.
      EXPECT_TRUE(f.error.Is(base::ErrorKind::kNoMonitor));
    }
    EXPECT_EQ(failures, c.failures);
    EXPECT_EQ(list.anyDevice, c.anyDevice);
  }
}

// sysfs's status is what the kernel knew at its last probe; a probe asks the card, and
// only the cards named.
TEST(LinuxScreenSource, ProbeAsksTheNamedCardsOnly) {
  Machine m;
  m.sys.Card(kGpu, "card0", {{"Virtual-1", "connected"}, {"Virtual-2", "disconnected"}});
  m.sys.Card("devices/pci0000:00/0000:00:03.0", "card1", {{"Virtual-1", "connected"}});
  // The card contradicts sysfs on purpose: sysfs has Virtual-1 connected, the card Virtual-2. The
  // connector listed tells which of the two was believed.
  auto card0 = m.drmOps.Add(
      "/dev/dri/card0", TwoConnectorCard(DrmConnection::kDisconnected, DrmConnection::kConnected));
  auto card1 = m.drmOps.Add("/dev/dri/card1", NewMemoryDrmDevice(800, 600));

  EXPECT_THAT(m.Names(m.List({})), ElementsAre("pci0000:00/0000:00:02.0 Virtual-1 /dev/dri/card0",
                                               "pci0000:00/0000:00:03.0 Virtual-1 /dev/dri/card1"));
  // Both cards have connectors with a known status, so the cheap look opened neither.
  EXPECT_EQ(card0->opens + card1->opens, 0);

  EXPECT_THAT(m.Names(m.List({}, CheckDepth::kProbe, {"/dev/dri/card0"})),
              ElementsAre("pci0000:00/0000:00:02.0 Virtual-2 /dev/dri/card0",
                          "pci0000:00/0000:00:03.0 Virtual-1 /dev/dri/card1"));
  EXPECT_EQ(card0->opens, 1);
  // A probe closes the card again, leaving it free for whoever opens it next.
  EXPECT_EQ(card0->closes, 1);
  EXPECT_EQ(card1->opens, 0);

  // A card that cannot be asked is read from sysfs.
  card0->lockedByAnother = true;
  // Virtual-1 is back although the card itself still has only Virtual-2 connected, so this answer
  // can only come from sysfs.
  EXPECT_THAT(m.Names(m.List({}, CheckDepth::kProbe)),
              ElementsAre("pci0000:00/0000:00:02.0 Virtual-1 /dev/dri/card0",
                          "pci0000:00/0000:00:03.0 Virtual-1 /dev/dri/card1"));
}

// A card nothing has probed since its driver came (every connector "unknown", as without a
// console on it) is probed by a cheap look, once: the kernel's sysfs knows the result then.
TEST(LinuxScreenSource, ACardNeverProbedIsProbedOnce) {
  Machine m;
  // For "unknown" the modes file is empty as well, so nothing in sysfs would make Virtual-1 a
  // screen; the listing below has to come from the probe.
  m.sys.Card(kGpu, "card0", {{"Virtual-1", "unknown"}});
  auto card = m.drmOps.Add("/dev/dri/card0", NewMemoryDrmDevice(800, 600));
  // One source serves both looks, since Machine::List would start afresh each time.
  LinuxScreenSource source({}, m.sys.Root(), m.fbOps, m.drmOps);
  EXPECT_THAT(m.Names(source.List(CheckDepth::kCheap)),
              ElementsAre("pci0000:00/0000:00:02.0 Virtual-1 /dev/dri/card0"));
  EXPECT_EQ(card->opens, 1);
  (void)source.List(CheckDepth::kCheap);
  // The status file in the tree still says "unknown" here, as the in-memory card does not update
  // it. The count stays at 1 all the same.
  EXPECT_EQ(card->opens, 1);
}

// A card node named by --device that sysfs does not describe is its own device, its
// connectors probed; a probe that fails is the card's failure, with its errno.
TEST(LinuxScreenSource, ANamedCardOutsideSysfsIsProbed) {
  Machine m;
  auto card = m.drmOps.Add("/dev/dri/card3", NewMemoryDrmDevice(800, 600));
  const ScreenList list = m.List({"/dev/dri/card3", ""});
  EXPECT_THAT(m.Names(list), ElementsAre("/dev/dri/card3 Virtual-1 /dev/dri/card3"));
  EXPECT_TRUE(list.anyDevice);

  // Add returned the device that the operations go on using, so the error set now meets the next
  // open.
  card->openError = EACCES;
  const ScreenList refused = m.List({"/dev/dri/card3", ""});
  EXPECT_THAT(refused.screens, IsEmpty());
  ASSERT_EQ(refused.failures.size(), 1u);
  EXPECT_EQ(refused.failures[0].error.Errno(), EACCES);
  EXPECT_THAT(refused.failures[0].error.Message(), HasSubstr("/dev/dri/card3"));
}

// A device named by --device that is not there says so as its open would.
TEST(LinuxScreenSource, ANamedDeviceThatIsNotThere) {
  Machine m;
  for (const char* node : {"/dev/dri/card1", "/dev/fb2"}) {
    SCOPED_TRACE(node);
    const ScreenList list = m.List({node, ""});
    EXPECT_FALSE(list.anyDevice);
    ASSERT_EQ(list.failures.size(), 1u);
    EXPECT_TRUE(list.failures[0].error.Is(base::ErrorKind::kNoDevice));
    EXPECT_EQ(list.failures[0].error.Errno(), ENOENT);
    // Character 5 is the first after "/dev/": 'd' in "/dev/dri/card1" and 'f' in "/dev/fb2".
    EXPECT_EQ(list.failures[0].error.Context(),
              std::string(node[5] == 'd' ? "opening DRM device " : "opening framebuffer ") + node);
  }
}

// The screens' locks: one program per physical screen, whichever node it opens.
TEST(LinuxScreenSource, OpenTakesTheScreensLock) {
  Machine m;
  m.sys.Card(kGpu, "card0", {{"Virtual-1", "connected"}, {"Virtual-2", "connected"}});
  m.sys.Framebuffer(kGpu, "fb0");
  m.drmOps.Add("/dev/dri/card0",
               TwoConnectorCard(DrmConnection::kConnected, DrmConnection::kConnected));
  m.fbOps.Add("/dev/fb0", NewMemoryFbDevice(640, 480, 32));
  LinuxScreenSource cards({}, m.sys.Root(), m.fbOps, m.drmOps);
  // The same machine seen through the other node: naming /dev/fb0 lists the emulation in place of
  // the connectors.
  LinuxScreenSource emulation({"/dev/fb0", ""}, m.sys.Root(), m.fbOps, m.drmOps);
  const ScreenList screens = cards.List(CheckDepth::kCheap);
  ASSERT_EQ(screens.screens.size(), 2u);
  const ScreenId fb = emulation.List(CheckDepth::kCheap).screens.at(0);

  // The opened screen holds the lock for as long as it lives, so first has to stay alive through
  // the refusals below.
  auto first = cards.Open(screens.screens[0]);
  ASSERT_TRUE(first.ok()) << first.error().Message();
  EXPECT_TRUE(first->lock);

  // The same connector again, and the card's emulation: refused, naming the screen.
  auto again = cards.Open(screens.screens[0]);
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(again.error().Is(base::ErrorKind::kHeldByAnother));
  EXPECT_EQ(again.error().Message(),
            "DRM device /dev/dri/card0, connector Virtual-1: another instance of the program "
            "draws on it: Resource temporarily unavailable");
  auto fbWhileCard = emulation.Open(fb);
  ASSERT_FALSE(fbWhileCard.ok());
  EXPECT_EQ(fbWhileCard.error().Message(),
            "opening framebuffer /dev/fb0: another instance of the program draws on it: "
            "Resource temporarily unavailable");

  // Gone with the screen: the framebuffer opens, and then keeps the connectors out.
  first = base::Error("closed");
  // Has to stay in scope until the last open, which its lock is expected to refuse.
  auto fbAlone = emulation.Open(fb);
  ASSERT_TRUE(fbAlone.ok()) << fbAlone.error().Message();
  // Virtual-2, which has not been opened in this test: the framebuffer keeps out the connectors of
  // its card, not just the one used before.
  auto cardWhileFb = cards.Open(screens.screens[1]);
  ASSERT_FALSE(cardWhileFb.ok());
  EXPECT_TRUE(cardWhileFb.error().Is(base::ErrorKind::kHeldByAnother));
}

// A card first opened while the terminal is on another VT: its display takes DRM master
// only when the terminal is back.
TEST(LinuxScreenSource, ACardOpenedAwayTakesNoMasterUntilAcquired) {
  Machine m;
  m.sys.Card(kGpu, "card0", {{"Virtual-1", "connected"}});
  auto dev = m.drmOps.Add("/dev/dri/card0", NewMemoryDrmDevice(1024, 768));
  LinuxScreenSource source({}, m.sys.Root(), m.fbOps, m.drmOps);
  // Has to come before Open, because the display is created there and would otherwise be free to
  // take master at once.
  source.SetAway(true);
  auto opened = source.Open(source.List(CheckDepth::kCheap).screens.at(0));
  ASSERT_TRUE(opened.ok()) << opened.error().Message();
  // Counts the calls rather than looking at the state, so taking master and dropping it again
  // would show too.
  EXPECT_EQ(dev->masterSets, 0);
  source.SetAway(false);
  // The source is told that the terminal is back, and the display that is already open is then
  // asked to acquire the screen itself.
  ASSERT_TRUE(opened->display->AcquireScreen().ok());
  EXPECT_TRUE(dev->master);
}

TEST(LinuxScreenSource, AFramebufferWithoutSysfsOpensUnderItsNodesLockOnly) {
  Machine m;
  m.fbOps.Add("/dev/fb0", NewMemoryFbDevice(640, 480, 32));
  LinuxScreenSource source({}, m.sys.Root(), m.fbOps, m.drmOps);
  auto opened = source.Open(source.List(CheckDepth::kCheap).screens.at(0));
  ASSERT_TRUE(opened.ok()) << opened.error().Message();
  // Empty without making the open fail: sysfs names no device here that a card's connectors could
  // share with the framebuffer.
  EXPECT_FALSE(opened->lock);
  EXPECT_EQ(opened->display->Device(), "/dev/fb0");
}

}  // namespace
}  // namespace fbdraw
