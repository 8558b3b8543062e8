/*
 * Lists a machine's screens from sysfs and opens one of them, under a lock where sysfs knows its
 * device. List walks the DRM cards through cards and addCard, then the framebuffers through
 * addFramebuffers, and both walks fill one ScreenList. Open takes a ScreenId, whose empty
 * connector means a framebuffer, and acquires any lock before it opens the device. Probes and
 * displays share one DrmCard for each node through the weak pointers in cards_. NewScreenDisplay
 * goes past both listing and locking and opens a single path.
 */
#include "fbdraw/display/linux_screen_source.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <xf86drmMode.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>

#include "fbdraw/display/device_file.h"
#include "fbdraw/display/drm/drm_display.h"
#include "fbdraw/display/fb/fb_display.h"
#include "fbdraw/display/screen_lock.h"

namespace fbdraw {
namespace fs = std::filesystem;

// A DRM card as cards finds it. Where the card has no parent device, device is the card's own
// resolved sysfs directory; for a card that sysfs does not list it equals node, which is how
// addCard knows that it has to probe.
struct LinuxScreenSource::Card {
  std::string name;    // "card0"
  std::string node;    // "/dev/dri/card0"
  std::string device;  // the parent device's sysfs directory
};

namespace {

// The resolved path, or empty where it does not resolve.
std::string RealPath(const std::string& path) {
  // The error_code overload reports a missing path through ec instead of throwing.
  std::error_code ec;
  fs::path p = fs::canonical(path, ec);
  return ec ? std::string() : p.string();
}

bool IsDirectory(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// The names in dir, sorted; none where it cannot be read.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // increment(ec) is used because ++it could throw. An error midway ends the loop and keeps the
  // names read so far.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  // Sorted as text, so card10 comes before card2.
  std::sort(names.begin(), names.end());
  return names;
}

// "card12" for prefix "card": a prefix followed by digits only.
bool Numbered(std::string_view name, std::string_view prefix) {
  // The bare prefix is refused here, since all_of would accept an empty rest. A connector's entry
  // such as card0-HDMI-A-1 fails on the dash, which keeps connectors out of the list of cards.
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// A missing or empty file gives an empty string, which sysfsConnectors takes as not connected or
// as offering no mode.
std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

std::string BaseName(const std::string& path) {
  // Links are followed first, so that a link to /dev/dri/card0 gives card0 and matches the sysfs
  // name. A path that does not resolve keeps its own last part.
  const std::string real = RealPath(path);
  return fs::path(real.empty() ? path : real).filename().string();
}

base::Error NoMonitor(const std::string& node, std::string what) {
  return base::Error::Wrap(fmt::format("DRM device {}", node),
                           base::Error(base::ErrorKind::kNoMonitor, std::move(what)));
}

}  // namespace

LinuxScreenSource::LinuxScreenSource(Options options)
    : LinuxScreenSource(std::move(options), "/sys", LinuxFbDeviceOps(), LinuxDrmDeviceOps()) {}

LinuxScreenSource::LinuxScreenSource(Options options, std::string sysRoot, FbDeviceOps& fbOps,
                                     DrmDeviceOps& drmOps)
    : options_(std::move(options)), sysRoot_(std::move(sysRoot)), fbOps_(fbOps), drmOps_(drmOps) {}

std::vector<LinuxScreenSource::Card> LinuxScreenSource::cards() const {
  std::vector<Card> out;
  const std::string named = options_.device.empty() ? "" : BaseName(options_.device);
  for (const std::string& name : Entries(sysPath("class/drm"))) {
    if (!Numbered(name, "card") || (!named.empty() && name != named)) continue;
    Card card{name, "/dev/dri/" + name, RealPath(sysPath("class/drm/" + name + "/device"))};
    if (card.device.empty()) card.device = RealPath(sysPath("class/drm/" + name));
    if (!drmOps_.Stat(card.node)) continue;
    out.push_back(std::move(card));
  }
  // A card node named but not in sysfs is its own device, its connectors only probed.
  if (!named.empty() && out.empty() && drmOps_.Stat(options_.device)) {
    out.push_back({named, options_.device, options_.device});
  }
  return out;
}

base::Result<std::vector<LinuxScreenSource::Connector>> LinuxScreenSource::probeConnectors(
    const std::string& node) const {
  // If a display already holds this card, its DrmCard is reused and no second descriptor is
  // opened. Otherwise the card opened here is let go on return, as cards_ holds only a weak
  // pointer.
  auto open = card(node);
  if (!open) return open.error();
  auto states = (*open)->Connectors(CheckDepth::kProbe);
  if (!states) return states.error();
  std::vector<Connector> out;
  for (const DrmConnectorState& c : *states) out.push_back({c.name, c.Usable()});
  return out;
}

std::vector<LinuxScreenSource::Connector> LinuxScreenSource::sysfsConnectors(const Card& card,
                                                                             bool& unprobed) const {
  std::vector<Connector> out;
  unprobed = true;
  // The dash keeps card1 from matching card10-DP-1; cutting the prefix off card1-DP-1 leaves DP-1.
  const std::string prefix = card.name + "-";
  for (const std::string& entry : Entries(sysPath("class/drm"))) {
    if (!entry.starts_with(prefix)) continue;
    // Neither file makes the kernel probe; a monitor that offers no mode is no screen.
    const std::string dir = sysPath("class/drm/" + entry);
    const std::string status = FirstLine(dir + "/status");
    unprobed = unprobed && status == "unknown";
    out.push_back(
        {entry.substr(prefix.size()), status == "connected" && !FirstLine(dir + "/modes").empty()});
  }
  // For a card without connector entries the flag would still be true from its start value, though
  // nothing was found to be unknown.
  unprobed = unprobed && !out.empty();
  return out;
}

// Adds a card's connected connectors to out.screens, or a single failure when none of them fits
// the options. sysfs is read before any probe, so that its answer remains in connectors if the
// probe fails.
void LinuxScreenSource::addCard(const Card& card, bool probe, ScreenList& out) {
  bool unprobed = false;
  std::vector<Connector> connectors = sysfsConnectors(card, unprobed);
  // Every connector "unknown": nothing has probed the card since its driver came (no console
  // on it, nothing else drawing), and a probe is the only way to learn of its monitors. Done
  // once a card, so that a connector that stays unknown costs no probe at each look.
  if (unprobed && probedOnce_.insert(card.node).second) probe = true;
  std::optional<base::Error> probeError;
  // A card whose device is its node has no sysfs entries to read, so it is probed at either depth.
  if (probe || card.device == card.node) {
    auto probed = probeConnectors(card.node);
    if (probed) {
      connectors = std::move(*probed);
    } else {
      probeError = probed.error();
    }
  }
  bool any = false;
  for (const Connector& c : connectors) {
    if (!c.connected || (!options_.connector.empty() && c.name != options_.connector)) continue;
    out.screens.push_back({card.device, c.name, card.node});
    any = true;
  }
  if (any) return;
  // The probe's error is reported only when sysfs gave no connectors either; otherwise the card
  // counts as readable and the failure is the missing monitor.
  if (connectors.empty() && probeError) {
    out.failures.push_back(
        {card.node, base::Error::Wrap("opening DRM device " + card.node, *probeError)});
    return;
  }
  out.failures.push_back(
      {card.node,
       options_.connector.empty()
           ? NoMonitor(card.node, kNoConnectedConnector)
           : NoMonitor(card.node, fmt::format("connector {} not connected", options_.connector))});
}

void LinuxScreenSource::addFramebuffers(bool named, ScreenList& out) const {
  std::vector<std::string> nodes;
  if (named) {
    nodes.push_back(options_.device);
  } else {
    for (const std::string& name : Entries(sysPath("class/graphics"))) {
      if (Numbered(name, "fb")) nodes.push_back("/dev/" + name);
    }
    // Nodes sysfs does not list (an emulated framebuffer) are still screens.
    for (std::string_view p : kFramebufferPaths) {
      // Compared by path, so that a /dev/fb0 already found in sysfs is not listed twice.
      if (std::find(nodes.begin(), nodes.end(), p) == nodes.end()) nodes.emplace_back(p);
    }
  }
  for (const std::string& node : nodes) {
    if (!fbOps_.Stat(node)) continue;
    // Set before the filters below: a framebuffer that is present but skipped still counts, and
    // List does not report it as missing.
    out.anyDevice = true;
    const std::string dir = sysPath("class/graphics/" + BaseName(node));
    // The device is the resolved parent directory, or the node itself where sysfs has no such
    // parent. In the second case Open takes no lock.
    std::string device = IsDirectory(dir) ? RealPath(dir + "/device") : std::string();
    if (device.empty()) {
      device = node;
    } else if (!named && IsDirectory(device + "/drm")) {
      continue;  // a DRM driver's emulation: its card's connectors are the screen
    }
    if (!options_.connector.empty()) continue;  // a framebuffer has no connector
    ScreenId id{device, "", node};
    if (std::find(out.screens.begin(), out.screens.end(), id) == out.screens.end()) {
      out.screens.push_back(std::move(id));
    }
  }
}

ScreenList LinuxScreenSource::List(CheckDepth depth, const std::vector<std::string>& cards) {
  ScreenList out;
  const bool named = !options_.device.empty();
  // A named device gets just one of the two walks, chosen by its kind; with none named both run.
  if (!named || IsDrmCardPath(options_.device)) {
    for (const Card& card : this->cards()) {
      out.anyDevice = true;
      // An empty cards means that every card is probed. With false here addCard can still decide
      // to probe by itself.
      const bool probe =
          depth == CheckDepth::kProbe &&
          (cards.empty() || std::find(cards.begin(), cards.end(), card.node) != cards.end());
      addCard(card, probe, out);
    }
  }
  if (!named || !IsDrmCardPath(options_.device)) addFramebuffers(named, out);
  if (named && !out.anyDevice) {
    // The device named is not there (yet): said as its open would say it.
    const bool drm = IsDrmCardPath(options_.device);
    // Asked again for the error itself. If the node has appeared since the walk, no failure is
    // added and the next List finds it.
    const base::Status there = drm ? drmOps_.Stat(options_.device) : fbOps_.Stat(options_.device);
    if (!there) {
      out.failures.push_back(
          {options_.device,
           base::Error::Wrap(
               base::ErrorKind::kNoDevice,
               fmt::format("opening {} {}", drm ? "DRM device" : "framebuffer", options_.device),
               there.error())});
    }
  }
  std::sort(out.screens.begin(), out.screens.end());
  return out;
}

base::Result<std::unique_ptr<ScreenDisplay>> LinuxScreenSource::openConnector(const ScreenId& id) {
  auto open = card(id.node);
  if (!open) return open.error();
  auto d = NewDrmDisplay(*open, id.connector);
  if (!d) return d.error();
  return std::unique_ptr<ScreenDisplay>(std::move(*d));
}

base::Result<std::shared_ptr<DrmCard>> LinuxScreenSource::card(const std::string& node) const {
  // lock gives null both for a node not seen before, for which operator[] adds an empty entry, and
  // for a card whose last user has gone. In both cases the card is opened anew and the entry
  // replaced.
  if (std::shared_ptr<DrmCard> open = cards_[node].lock()) return open;
  auto open = DrmCard::Open(node, drmOps_);
  if (!open) return open.error();
  (*open)->SetAway(away_);
  cards_[node] = *open;
  return *open;
}

base::Result<OpenScreen> LinuxScreenSource::Open(const ScreenId& id) {
  OpenScreen screen;
  // A lock needs the device's sysfs directory. Where the device is only the node itself, the
  // screen is opened without one.
  const bool lockable = id.device != id.node && IsDirectory(id.device);
  if (id.connector.empty()) {
    if (lockable) {
      auto lock = ScreenLock::Framebuffer(id.device);
      if (!lock) return base::Error::Wrap("opening framebuffer " + id.node, lock.error());
      // Stored in screen before the display opens, so that a failed open below destroys the lock
      // with screen, while success hands both to the caller.
      screen.lock = std::make_shared<ScreenLock>(std::move(*lock));
    }
    auto fb = NewFBDisplay(id.node, fbOps_);
    if (!fb) return fb.error();
    screen.display = std::move(*fb);
    return screen;
  }
  if (lockable) {
    // For /dev/dri/card0 and HDMI-A-1 this resolves class/drm/card0-HDMI-A-1. An entry that does
    // not resolve is reported as a missing monitor before any lock is tried.
    const std::string connector =
        RealPath(sysPath("class/drm/" + BaseName(id.node) + "-" + id.connector));
    if (connector.empty()) {
      return NoMonitor(id.node, fmt::format("connector {} not found", id.connector));
    }
    auto lock = ScreenLock::Connector(id.device, connector);
    if (!lock) {
      return base::Error::Wrap(fmt::format("DRM device {}, connector {}", id.node, id.connector),
                               lock.error());
    }
    screen.lock = std::make_shared<ScreenLock>(std::move(*lock));
  }
  auto display = openConnector(id);
  if (!display) return display.error();
  screen.display = std::move(*display);
  return screen;
}

bool IsDrmCardPath(const std::string& path) {
  struct stat st {};
  // For an existing character device the major number alone decides, whatever its name. The name
  // is used only when stat fails, as for a card that is not there yet, or when the path is another
  // kind of file.
  if (::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) return major(st.st_rdev) == kDrmMajor;
  const std::size_t slash = path.rfind('/');
  // In /dev/dri/card0 the last slash is at 8, so the name starts at 9; a path without a slash is
  // taken whole.
  const std::string_view name =
      std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
  // substr stops at the end of a shorter name, so fb0 is compared as it is and gives false.
  return name.substr(0, 4) == "card";
}

base::Result<std::unique_ptr<ScreenDisplay>> NewScreenDisplay(const std::string& path) {
  return NewScreenDisplay(path, LinuxFbDeviceOps(), LinuxDrmDeviceOps());
}

// Takes no ScreenLock and does not use the cards that a LinuxScreenSource shares, so each call
// opens the device for itself.
base::Result<std::unique_ptr<ScreenDisplay>> NewScreenDisplay(const std::string& path,
                                                              FbDeviceOps& fbOps,
                                                              DrmDeviceOps& drmOps) {
  if (IsDrmCardPath(path)) {
    auto drm = NewDrmDisplay(path, drmOps);
    if (!drm) return drm.error();
    return std::unique_ptr<ScreenDisplay>(std::move(*drm));
  }
  auto fb = NewFBDisplay(path, fbOps);
  if (!fb) return fb.error();
  return std::unique_ptr<ScreenDisplay>(std::move(*fb));
}

}  // namespace fbdraw
