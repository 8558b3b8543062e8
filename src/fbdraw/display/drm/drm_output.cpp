#include "fbdraw/display/drm/drm_output.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace fbdraw {
namespace {

// The connector's preferred mode, else its first; an empty mode when it has none.
drmModeModeInfo PreferredMode(const DrmConnector& c) {
  for (const drmModeModeInfo& m : c.modes) {
    if (m.type & DRM_MODE_TYPE_PREFERRED) return m;
  }
  return c.modes.empty() ? drmModeModeInfo{} : c.modes.front();
}

bool SameSize(const drmModeModeInfo& a, const drmModeModeInfo& b) {
  return a.hdisplay == b.hdisplay && a.vdisplay == b.vdisplay;
}

bool Offers(const DrmConnector& c, const drmModeModeInfo& mode) {
  return std::any_of(c.modes.begin(), c.modes.end(),
                     [&](const drmModeModeInfo& m) { return SameSize(m, mode); });
}

bool Usable(const DrmConnector& c) {
  return c.connection == DrmConnection::kConnected && !c.modes.empty();
}

base::Error NoMonitor(const DrmCard& card, const std::string& what) {
  return base::Error::Wrap(fmt::format("DRM device {}", card.Path()),
                           base::Error(base::ErrorKind::kNoMonitor, what));
}

// The connector named, probed; the names of them all are read without probing.
base::Result<DrmConnector> NamedConnector(DrmCard& card, const std::string& name) {
  std::vector<std::string> names;
  for (std::uint32_t id : card.Resources().connectors) {
    auto c = card.Device().GetConnectorCurrent(id);
    if (!c) return card.Fail(fmt::format("getting connector {}", id), c.error());
    names.push_back(DrmConnectorName(*c));
    if (names.back() != name) continue;
    if (card.ConnectorClaimed(id)) {
      return card.Fail(fmt::format("connector {} is already drawn on", name));
    }
    auto probed = card.Device().GetConnector(id);
    if (!probed) return card.Fail(fmt::format("getting connector {}", id), probed.error());
    if (!Usable(*probed)) return NoMonitor(card, fmt::format("connector {} disconnected", name));
    return std::move(*probed);
  }
  return card.Fail(fmt::format("no connector named {} (it has {})", name, fmt::join(names, ", ")));
}

// The first connected connector no other display of the card draws on, probed.
base::Result<DrmConnector> FirstConnected(DrmCard& card) {
  for (std::uint32_t id : card.Resources().connectors) {
    if (card.ConnectorClaimed(id)) continue;
    auto c = card.Device().GetConnector(id);
    if (!c) return card.Fail(fmt::format("getting connector {}", id), c.error());
    if (Usable(*c)) return std::move(*c);
  }
  return NoMonitor(card, kNoConnectedConnector);
}

// The CRTC that drives the connector now, with its configuration, where it has a mode and
// no other display claimed it.
base::Result<std::optional<DrmCrtc>> PresentCrtc(DrmCard& card, const DrmConnector& c) {
  if (c.encoderId == 0) return std::optional<DrmCrtc>();
  auto enc = card.Device().GetEncoder(c.encoderId);
  if (!enc) return card.Fail(fmt::format("getting encoder {}", c.encoderId), enc.error());
  if (enc->crtcId == 0 || card.CrtcClaimed(enc->crtcId)) return std::optional<DrmCrtc>();
  auto crtc = card.Device().GetCrtc(enc->crtcId);
  if (!crtc) return card.Fail(fmt::format("getting CRTC {}", enc->crtcId), crtc.error());
  if (!crtc->modeValid || crtc->mode.hdisplay == 0 || crtc->mode.vdisplay == 0) {
    return std::optional<DrmCrtc>();
  }
  return std::optional<DrmCrtc>(*crtc);
}

// A CRTC one of the connector's encoders can drive and no display of the card claimed:
// the first that shows nothing, else the first (taking one that lights another connector
// only where there is no other).
base::Result<DrmCrtc> FreeCrtc(DrmCard& card, const DrmConnector& c, const std::string& name) {
  const std::vector<std::uint32_t>& crtcs = card.Resources().crtcs;
  std::optional<DrmCrtc> first;
  for (std::uint32_t encId : c.encoders) {
    auto enc = card.Device().GetEncoder(encId);
    if (!enc) return card.Fail(fmt::format("getting encoder {}", encId), enc.error());
    for (std::size_t i = 0; i < crtcs.size() && i < 32; ++i) {
      if ((enc->possibleCrtcs & (1u << i)) == 0 || card.CrtcClaimed(crtcs[i])) continue;
      if (first && first->id == crtcs[i]) continue;
      auto crtc = card.Device().GetCrtc(crtcs[i]);
      if (!crtc) return card.Fail(fmt::format("getting CRTC {}", crtcs[i]), crtc.error());
      if (!crtc->modeValid) return *crtc;
      if (!first) first = *crtc;
    }
  }
  if (!first) return card.Fail(fmt::format("no CRTC for connector {}", name));
  return *first;
}

}  // namespace

std::string DrmModeName(const drmModeModeInfo& m) {
  return fmt::format("{}x{}@{}", m.hdisplay, m.vdisplay, m.vrefresh);
}

base::Result<DrmOutput> ChooseDrmOutput(DrmCard& card, const std::string& connectorName) {
  auto connector =
      connectorName.empty() ? FirstConnected(card) : NamedConnector(card, connectorName);
  if (!connector) return connector.error();
  DrmOutput out;
  out.connector = std::move(*connector);
  out.name = DrmConnectorName(out.connector);
  out.preferred = PreferredMode(out.connector);

  auto present = PresentCrtc(card, out.connector);
  if (!present) return present.error();
  if (*present) {
    out.found = **present;
    out.mode = out.found.mode;
    out.modeKept = true;
  } else {
    auto crtc = FreeCrtc(card, out.connector, out.name);
    if (!crtc) return crtc.error();
    out.found = *crtc;
    out.mode = out.preferred;
  }
  out.crtcId = out.found.id;
  const std::vector<std::uint32_t>& crtcs = card.Resources().crtcs;
  out.crtcIndex =
      static_cast<std::size_t>(std::find(crtcs.begin(), crtcs.end(), out.crtcId) - crtcs.begin());
  out.offeredAtOpen = Offers(out.connector, out.mode);
  if (!card.Claim(out.crtcId, out.connector.id)) {
    return card.Fail(fmt::format("connector {} is already drawn on", out.name));
  }
  return out;
}

DisplayCheck CheckDrmOutput(DrmCard& card, const DrmOutput& output, CheckDepth depth) {
  if (auto crtc = card.Device().GetCrtc(output.crtcId); !crtc) {
    return {DisplayCheck::State::kLost,
            card.Fail(fmt::format("getting CRTC {}", output.crtcId), crtc.error()).Message()};
  }
  // Once a second the kernel's current view (a status forced through sysfs, an output the
  // driver polls); after a device event a probe.
  const std::uint32_t id = output.connector.id;
  auto c = depth == CheckDepth::kProbe ? card.Device().GetConnector(id)
                                       : card.Device().GetConnectorCurrent(id);
  if (!c) {
    return {DisplayCheck::State::kLost,
            card.Fail(fmt::format("getting connector {}", id), c.error()).Message()};
  }
  if (!Usable(*c)) {
    return {DisplayCheck::State::kChanged,
            fmt::format("DRM device {}: connector {} disconnected", card.Path(), output.name)};
  }
  // A kept mode the connector did not list at open either (a firmware mode on a screen
  // without EDID) is no sign of another monitor; only its going from the list is.
  if ((output.offeredAtOpen && !Offers(*c, output.mode)) ||
      !SameSize(PreferredMode(*c), output.preferred)) {
    return {DisplayCheck::State::kChanged,
            fmt::format("DRM device {}: the monitor on {} changed (now prefers {})", card.Path(),
                        output.name, DrmModeName(PreferredMode(*c)))};
  }
  return {};
}

}  // namespace fbdraw
