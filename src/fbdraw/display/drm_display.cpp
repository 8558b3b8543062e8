#include "fbdraw/display/drm_display.h"

#include <drm_fourcc.h>
#include <fmt/format.h>
#include <xf86drm.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <string_view>

#include "base/log.h"
#include "fbdraw/display/device_file.h"

namespace fbdraw {
namespace {

constexpr int kMaxCards = 64;

std::string ModeName(const drmModeModeInfo& m) {
  return fmt::format("{}x{}@{}", m.hdisplay, m.vdisplay, m.vrefresh);
}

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

// Drivers whose dumb buffers lie in system memory and reach the screen only through a copy
// or an upload that DIRTYFB starts (to the host, over USB or SPI, or into video memory that
// the display reads): what is drawn into the buffer shown appears with the next DIRTYFB,
// whole, so one buffer does not tear. Every other driver scans a buffer out as it is drawn.
// Some of them turn the picture into 1 bit a pixel on the way (monochrome OLED and e-paper
// panels, by thresholding the grey of each pixel at half): frames for those are drawn black
// and white, with glyphs rendered for 1 bit.
struct UploadingDriver {
  std::string_view name;
  bool oneBit = false;
};
constexpr UploadingDriver kUploadingDrivers[] = {
    {"virtio_gpu"}, {"udl"},           {"gud"},           {"gm12u320"}, {"simpledrm"},
    {"ofdrm"},      {"cirrus"},        {"ssd130x", true}, {"ili9163"},  {"ili9225"},
    {"ili9341"},    {"ili9486"},       {"hx8357d"},       {"mi0283qt"}, {"st7586"},
    {"st7735r"},    {"repaper", true}, {"panel-mipi-dbi"}};

const UploadingDriver* FindUploading(std::string_view driver) {
  for (const UploadingDriver& d : kUploadingDrivers) {
    if (d.name == driver) return &d;
  }
  return nullptr;
}

bool UploadsOnDirty(std::string_view driver) { return FindUploading(driver) != nullptr; }

bool ConvertsToOneBit(std::string_view driver) {
  const UploadingDriver* d = FindUploading(driver);
  return d != nullptr && d->oneBit;
}

// The plane rotation that turns the picture clockwise by r: the property counts its angles
// counter-clockwise (a panel mounted right side up, turned by 90 here, is DRM_MODE_ROTATE_270).
std::uint64_t PlaneRotationOf(Rotation r) {
  switch (r) {
    case Rotation::k0:
      break;
    case Rotation::k90:
      return DRM_MODE_ROTATE_270;
    case Rotation::k180:
      return DRM_MODE_ROTATE_180;
    case Rotation::k270:
      return DRM_MODE_ROTATE_90;
  }
  return DRM_MODE_ROTATE_0;
}

bool PlaneSwapsSides(std::uint64_t planeRotation) {
  return (planeRotation & (DRM_MODE_ROTATE_90 | DRM_MODE_ROTATE_270)) != 0;
}

}  // namespace

std::span<const std::string> DrmCardPaths() {
  static const std::vector<std::string> paths = [] {
    std::vector<std::string> p;
    p.reserve(kMaxCards);
    for (int i = 0; i < kMaxCards; ++i) p.push_back(fmt::format("/dev/dri/card{}", i));
    return p;
  }();
  return paths;
}

DrmDisplay::DrmDisplay(std::string device, std::unique_ptr<DrmDevice> dev)
    : device_(std::move(device)), dev_(std::move(dev)) {}

// Close only throws when formatting an error runs out of memory; the release happens anyway
// through the members' own destructors.
DrmDisplay::~DrmDisplay() {
  try {
    (void)Close();
  } catch (...) {
  }
}

base::Error DrmDisplay::fail(const std::string& step, const base::Error& cause) const {
  return base::Error::Wrap(fmt::format("DRM device {}", device_), base::Error::Wrap(step, cause));
}

base::Error DrmDisplay::fail(const std::string& step) const {
  return base::Error::Wrap(fmt::format("DRM device {}", device_), base::Error(step));
}

std::string DrmDisplay::ConnectorName() const {
  const char* type = drmModeGetConnectorTypeName(connector_.type);
  return fmt::format("{}-{}", type ? type : "Unknown", connector_.typeId);
}

// Picks the connector, the CRTC and the mode.
base::Status DrmDisplay::chooseOutput(const DrmResources& res) {
  bool found = false;
  for (std::uint32_t id : res.connectors) {
    auto c = dev_->GetConnector(id);
    if (!c) return fail(fmt::format("getting connector {}", id), c.error());
    if (c->connection == DrmConnection::kConnected && !c->modes.empty()) {
      connector_ = std::move(*c);
      found = true;
      break;
    }
  }
  if (!found) {
    return base::Error::Wrap(fmt::format("DRM device {}", device_),
                             base::Error(base::ErrorKind::kNoMonitor, kNoConnectedConnector));
  }
  preferred_ = PreferredMode(connector_);

  // The CRTC already driving the connector, with its mode, keeps the screen as it is.
  if (connector_.encoderId != 0) {
    auto enc = dev_->GetEncoder(connector_.encoderId);
    if (!enc) return fail(fmt::format("getting encoder {}", connector_.encoderId), enc.error());
    if (enc->crtcId != 0) {
      auto crtc = dev_->GetCrtc(enc->crtcId);
      if (!crtc) return fail(fmt::format("getting CRTC {}", enc->crtcId), crtc.error());
      if (crtc->modeValid && crtc->mode.hdisplay > 0 && crtc->mode.vdisplay > 0) {
        crtcId_ = crtc->id;
        found_ = *crtc;
        mode_ = crtc->mode;
        modeKept_ = true;
        return base::Ok();
      }
    }
  }
  // Otherwise the first CRTC one of the connector's encoders can drive.
  for (std::uint32_t encId : connector_.encoders) {
    auto enc = dev_->GetEncoder(encId);
    if (!enc) return fail(fmt::format("getting encoder {}", encId), enc.error());
    for (std::size_t i = 0; i < res.crtcs.size() && i < 32 && crtcId_ == 0; ++i) {
      if (enc->possibleCrtcs & (1u << i)) crtcId_ = res.crtcs[i];
    }
    if (crtcId_ != 0) break;
  }
  if (crtcId_ == 0) return fail(fmt::format("no CRTC for connector {}", ConnectorName()));
  auto crtc = dev_->GetCrtc(crtcId_);
  if (!crtc) return fail(fmt::format("getting CRTC {}", crtcId_), crtc.error());
  found_ = *crtc;
  mode_ = connector_.modes.front();
  for (const drmModeModeInfo& m : connector_.modes) {
    if (m.type & DRM_MODE_TYPE_PREFERRED) {
      mode_ = m;
      break;
    }
  }
  return base::Ok();
}

base::Status DrmDisplay::createBuffer(Buffer& b, std::uint32_t bitsPerPixel, std::uint32_t width,
                                      std::uint32_t height) {
  auto dumb = dev_->CreateDumb(width, height, bitsPerPixel);
  if (!dumb) {
    return fail(fmt::format("creating dumb buffer {}x{} at {} bits", width, height, bitsPerPixel),
                dumb.error());
  }
  b.dumb = *dumb;
  b.created = true;
  auto fb = dev_->AddFb(width, height, fourcc_, b.dumb);
  if (!fb) return fail("adding framebuffer", fb.error());
  b.fbId = *fb;
  auto mapping = dev_->MapDumb(b.dumb);
  if (!mapping) return fail("mapping dumb buffer", mapping.error());
  b.mapping = std::move(*mapping);
  return base::Ok();
}

base::Status DrmDisplay::open() {
  auto dumbCap = dev_->GetCap(DRM_CAP_DUMB_BUFFER);
  if (!dumbCap || *dumbCap == 0) return fail("dumb buffers unsupported");
  auto res = dev_->GetResources();
  if (!res) return fail("getting mode resources", res.error());
  if (auto st = chooseOutput(*res); !st) return st;
  offeredAtOpen_ = std::any_of(connector_.modes.begin(), connector_.modes.end(),
                               [&](const drmModeModeInfo& m) { return SameSize(m, mode_); });
  if (auto st = dev_->SetMaster(); !st) {
    return fail("not DRM master, another program holds the display", st.error());
  }
  // Small panels prefer 16 bits; everything else gets the common 32-bit layout.
  auto depth = dev_->GetCap(DRM_CAP_DUMB_PREFERRED_DEPTH);
  const bool rgb565 = depth && *depth == 16;
  const std::uint32_t bits = rgb565 ? 16 : 32;
  fourcc_ = rgb565 ? DRM_FORMAT_RGB565 : DRM_FORMAT_XRGB8888;
  auto driver = dev_->DriverName();
  oneBuffer_ = driver && UploadsOnDirty(*driver);
  for (std::size_t i = 0; i < (oneBuffer_ ? 1 : buffers_.size()); ++i) {
    if (auto st = createBuffer(buffers_[i], bits, mode_.hdisplay, mode_.vdisplay); !st) return st;
  }
  const Buffer& b = buffers_[0];
  info_.xres = info_.xres_virtual = mode_.hdisplay;
  info_.yres = info_.yres_virtual = mode_.vdisplay;
  info_.bits_per_pixel = bits;
  if (rgb565) {
    info_.red = {11, 5, 0};
    info_.green = {5, 6, 0};
    info_.blue = {0, 5, 0};
  } else {
    info_.red = {16, 8, 0};
    info_.green = {8, 8, 0};
    info_.blue = {0, 8, 0};
  }
  fixInfo_.visual = FB_VISUAL_TRUECOLOR;
  fixInfo_.type = FB_TYPE_PACKED_PIXELS;
  fixInfo_.line_length = b.dumb.pitch;
  fixInfo_.smem_len = static_cast<std::uint32_t>(std::min<std::uint64_t>(b.dumb.size, UINT32_MAX));
  format_ = PixelFormatOf(info_, fixInfo_);
  if (format_ && driver && ConvertsToOneBit(*driver)) format_ = MonochromeOf(*format_);
  // The primary plane's rotation, if the driver offers it; a plane that cannot be read is
  // as good as one without the property.
  const auto index = std::find(res->crtcs.begin(), res->crtcs.end(), crtcId_) - res->crtcs.begin();
  if (auto plane = dev_->GetPlaneRotation(crtcId_, static_cast<std::size_t>(index))) {
    plane_ = *plane;
    // Left turned by another program: set back at the first mode set.
    planeSet_ = plane_.propertyId != 0 && plane_.value != DRM_MODE_ROTATE_0;
  }
  return base::Ok();
}

base::Status DrmDisplay::remakeBuffers(bool turned) {
  release();
  shown_ = -1;
  needSetCrtc_ = true;
  const std::uint32_t w = turned ? mode_.vdisplay : mode_.hdisplay;
  const std::uint32_t h = turned ? mode_.hdisplay : mode_.vdisplay;
  for (std::size_t i = 0; i < (oneBuffer_ ? 1 : buffers_.size()); ++i) {
    if (auto st = createBuffer(buffers_[i], info_.bits_per_pixel, w, h); !st) return st;
  }
  info_.xres = info_.xres_virtual = w;
  info_.yres = info_.yres_virtual = h;
  fixInfo_.line_length = buffers_[0].dumb.pitch;
  fixInfo_.smem_len =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(buffers_[0].dumb.size, UINT32_MAX));
  return base::Ok();
}

base::Status DrmDisplay::setPlaneRotation(std::uint64_t value) {
  if (PlaneSwapsSides(value) || PlaneSwapsSides(plane_.value)) {
    // The CRTC off: nothing is checked against the mode until it is set again.
    if (auto st = dev_->SetCrtc(crtcId_, 0, 0, 0, {}, nullptr); !st) {
      return fail(fmt::format("turning CRTC {} off", crtcId_), st.error());
    }
    crtcChanged_ = true;
    needSetCrtc_ = true;
  }
  if (auto st = dev_->SetPlaneRotation(plane_, value); !st) {
    return fail(fmt::format("setting the rotation of plane {} to {:#x}", plane_.planeId, value),
                st.error());
  }
  plane_.value = value;
  planeSet_ = value != DRM_MODE_ROTATE_0;
  return base::Ok();
}

void DrmDisplay::turnInWriter(const base::Error& why) {
  base::Log(fmt::format(
      "DRM device {}: the display's plane does not turn the picture by {} degrees ({}); it is "
      "turned when written",
      device_, Degrees(rotation_), why.Message()));
  plane_.offered &= ~PlaneRotationOf(rotation_);
  planeTurns_ = false;
  if (planeSet_) {
    if (auto st = setPlaneRotation(DRM_MODE_ROTATE_0); !st) base::Log(st.error().Message());
  }
  if (SwapsSides(rotation_)) {
    if (auto st = remakeBuffers(false); !st) format_ = st.error();
  }
  shown_ = -1;
  needSetCrtc_ = true;
  screen_.reset();
  renderer_.ForgetScreen();
}

// Removes the framebuffers before their buffers; failures are logged, as nothing can be
// done about them.
void DrmDisplay::release() {
  for (Buffer& b : buffers_) {
    if (b.fbId != 0) {
      if (auto st = dev_->RemoveFb(b.fbId); !st) {
        base::Log(
            fmt::format("DRM device {}: removing framebuffer: {}", device_, st.error().Message()));
      }
      b.fbId = 0;
    }
    if (b.mapping) {
      if (auto st = b.mapping->Unmap(); !st) base::Log("munmap error: " + st.error().Message());
      b.mapping.reset();
    }
    if (b.created) {
      if (auto st = dev_->DestroyDumb(b.dumb.handle); !st) {
        base::Log(fmt::format("DRM device {}: destroying dumb buffer: {}", device_,
                              st.error().Message()));
      }
      b.created = false;
    }
  }
}

base::Status DrmDisplay::Close() {
  std::lock_guard lock(writeMu_);
  if (closeResult_) return *closeResult_;
  if (!dev_) return base::Ok();
  base::Status result;
  if (flipPending_) (void)waitPendingFlip();
  // No turned plane left for the console or the next program (one that has the screen now
  // sets its own).
  if (planeSet_ && !released_) {
    if (auto st = setPlaneRotation(DRM_MODE_ROTATE_0); !st) result = st.error();
  }
  if (crtcChanged_ && !released_) {
    // The configuration found at open: the console's framebuffer or another program's picture,
    // in its mode; or the CRTC off, as it was.
    const std::uint32_t conn = connector_.id;
    const bool on = found_.modeValid && found_.fbId != 0;
    auto st =
        on ? dev_->SetCrtc(found_.id, found_.fbId, found_.x, found_.y, {&conn, 1}, &found_.mode)
           : dev_->SetCrtc(found_.id, 0, 0, 0, {}, nullptr);
    if (!st) result = fail(fmt::format("restoring CRTC {}", found_.id), st.error());
    crtcChanged_ = false;
  }
  release();
  screen_.reset();
  if (auto st = dev_->Close(); !st && result) result = fail("closing", st.error());
  dev_.reset();
  closeResult_ = result;
  return result;
}

std::string DrmDisplay::Describe() {
  return fmt::format("{}, connector {}: {}x{}", Device(), ConnectorName(), mode_.hdisplay,
                     mode_.vdisplay);
}

DisplayCheck DrmDisplay::CheckDevice(CheckDepth depth) {
  const bool deep = depth == CheckDepth::kProbe;
  std::lock_guard lock(writeMu_);
  if (!dev_) return {DisplayCheck::State::kLost, "the display is closed"};
  if (auto crtc = dev_->GetCrtc(crtcId_); !crtc) {
    return {DisplayCheck::State::kLost,
            fail(fmt::format("getting CRTC {}", crtcId_), crtc.error()).Message()};
  }
  // Once a second the kernel's current view (a status forced through sysfs, an output the
  // driver polls); after a device event a probe.
  auto c = deep ? dev_->GetConnector(connector_.id) : dev_->GetConnectorCurrent(connector_.id);
  if (!c) {
    return {DisplayCheck::State::kLost,
            fail(fmt::format("getting connector {}", connector_.id), c.error()).Message()};
  }
  if (c->connection != DrmConnection::kConnected || c->modes.empty()) {
    return {DisplayCheck::State::kChanged,
            fmt::format("DRM device {}: connector {} disconnected", device_, ConnectorName())};
  }
  // A kept mode the connector did not list at open either (a firmware mode on a screen
  // without EDID) is no sign of another monitor; only its going from the list is.
  const bool offered = std::any_of(c->modes.begin(), c->modes.end(),
                                   [&](const drmModeModeInfo& m) { return SameSize(m, mode_); });
  if ((offeredAtOpen_ && !offered) || !SameSize(PreferredMode(*c), preferred_)) {
    return {DisplayCheck::State::kChanged,
            fmt::format("DRM device {}: the monitor on {} changed (now prefers {})", device_,
                        ConnectorName(), ModeName(PreferredMode(*c)))};
  }
  return {};
}

void DrmDisplay::Abandon() {
  std::lock_guard lock(writeMu_);
  if (!dev_) return;
  for (Buffer& b : buffers_) {
    if (b.mapping) (void)b.mapping->Unmap();
    b.mapping.reset();
    b.fbId = 0;
    b.created = false;
  }
  screen_.reset();
  (void)dev_->Close();
  dev_.reset();
  crtcChanged_ = false;
  flipPending_ = false;
  closeResult_ = base::Ok();
}

std::pair<int, int> DrmDisplay::PixelSize() {
  std::lock_guard lock(writeMu_);
  if (SwapsSides(rotation_)) return {mode_.vdisplay, mode_.hdisplay};
  return {mode_.hdisplay, mode_.vdisplay};
}

void DrmDisplay::SetRotation(Rotation rotation) {
  std::lock_guard lock(writeMu_);
  const bool turnedBuffers = planeTurns_ && SwapsSides(rotation_);
  rotation_ = rotation;
  planeTurns_ = dev_ && format_ && rotation != Rotation::k0 && plane_.propertyId != 0 &&
                (plane_.offered & PlaneRotationOf(rotation)) != 0;
  if (dev_ && planeTurns_ && SwapsSides(rotation) != turnedBuffers) {
    if (auto st = remakeBuffers(SwapsSides(rotation)); !st) {
      turnInWriter(st.error());
    }
  } else if (dev_ && !planeTurns_ && turnedBuffers) {
    if (auto st = remakeBuffers(false); !st) format_ = st.error();
  }
  // The plane is set, or set back, at the next mode set.
  if (planeTurns_ || planeSet_) needSetCrtc_ = true;
  screen_.reset();
  renderer_.ForgetScreen();
}

bool DrmDisplay::TurnedByDisplay() const { return planeTurns_; }

Rotation DrmDisplay::PanelRotation() const {
  const std::string& o = connector_.panelOrientation;
  if (o == "Right Side Up") return Rotation::k90;
  if (o == "Upside Down") return Rotation::k180;
  if (o == "Left Side Up") return Rotation::k270;
  return Rotation::k0;
}

std::pair<int, int> DrmDisplay::Size() {
  const auto [w, h] = PixelSize();
  return {charWidth_ > 0 ? w / charWidth_ : 0, charHeight_ > 0 ? h / charHeight_ : 0};
}

void DrmDisplay::SetCharSize(int charWidth, int charHeight) {
  charWidth_ = charWidth;
  charHeight_ = charHeight;
}

void DrmDisplay::SetExclusive(bool exclusive) {
  std::lock_guard lock(writeMu_);
  exclusive_ = exclusive;
}

base::Status DrmDisplay::CheckPixelFormat() const {
  if (!format_) return format_.error();
  return base::Ok();
}

base::Status DrmDisplay::ReleaseScreen() {
  std::lock_guard lock(writeMu_);
  if (released_) return base::Ok();
  released_ = true;
  if (!dev_) return base::Ok();
  if (auto st = dev_->DropMaster(); !st) return fail("dropping DRM master", st.error());
  return base::Ok();
}

base::Status DrmDisplay::AcquireScreen() {
  std::lock_guard lock(writeMu_);
  released_ = false;
  renderer_.ForgetScreen();
  needSetCrtc_ = true;
  needMaster_ = true;
  if (!dev_) return base::Ok();
  if (auto st = dev_->SetMaster(); !st) return fail("setting DRM master", st.error());
  needMaster_ = false;
  return base::Ok();
}

// Puts what the renderer paints into one buffer and notes the screen rectangles it changed.
class DrmDisplay::Target final : public ScreenTarget {
 public:
  Target(const ScreenWriter* screen, std::span<std::uint8_t> mapping,
         std::vector<std::uint8_t>& band, std::vector<PixelRect>& damage)
      : ScreenTarget(screen, mapping, band), damage_(damage) {}

  // Whether the frame painted every pixel.
  bool Whole() const { return whole_; }

  void Begin(int imageWidth, int imageHeight, bool whole) override {
    whole_ = whole;
    ScreenTarget::Begin(imageWidth, imageHeight, whole);
    if (screen() != nullptr && whole) {
      damage_.push_back({0, 0, screen()->Width(), screen()->Height()});
    }
  }
  void Painted(int top, int rows, std::span<const BandSpan> spans) override {
    ScreenTarget::Painted(top, rows, spans);
    if (screen() == nullptr || whole_) return;
    // Spans of this band that touch become one rectangle; all are clipped to the image and
    // turned onto the screen (side by side in the image, one above the other at 90 or 270).
    const std::size_t bandStart = damage_.size();
    for (const BandSpan& s : spans) {
      const PixelRect r = screen()->ToScreen(s.rect);
      if (r.Empty()) continue;
      if (damage_.size() > bandStart) {
        PixelRect& last = damage_.back();
        if (last.y0 == r.y0 && last.y1 == r.y1 && (last.x1 == r.x0 || r.x1 == last.x0)) {
          last = {std::min(last.x0, r.x0), r.y0, std::max(last.x1, r.x1), r.y1};
          continue;
        }
        if (last.x0 == r.x0 && last.x1 == r.x1 && (last.y1 == r.y0 || r.y1 == last.y0)) {
          last = {r.x0, std::min(last.y0, r.y0), r.x1, std::max(last.y1, r.y1)};
          continue;
        }
      }
      damage_.push_back(r);
    }
  }

 private:
  std::vector<PixelRect>& damage_;
  bool whole_ = false;
};

base::Status DrmDisplay::waitPendingFlip() {
  auto w = dev_->WaitPageFlip(kPageFlipTimeoutMs);
  if (!w) return fail(fmt::format("waiting for page flip on CRTC {}", crtcId_), w.error());
  if (*w == DrmFlipWait::kTimedOut) {
    return fail(fmt::format("waiting for page flip on CRTC {}: no completion within {} ms", crtcId_,
                            kPageFlipTimeoutMs));
  }
  flipPending_ = false;
  return base::Ok();
}

base::Status DrmDisplay::markDirty(std::uint32_t fbId) {
  if (!dirtyFb_ || damage_.empty()) return base::Ok();
  clips_.clear();
  for (const PixelRect& r : damage_) {
    clips_.push_back({static_cast<std::uint16_t>(r.x0), static_cast<std::uint16_t>(r.y0),
                      static_cast<std::uint16_t>(r.x1), static_cast<std::uint16_t>(r.y1)});
  }
  for (std::size_t i = 0; i < clips_.size(); i += DrmDevice::kMaxDirtyClips) {
    const std::size_t n = std::min(DrmDevice::kMaxDirtyClips, clips_.size() - i);
    if (auto st = dev_->DirtyFb(fbId, std::span(clips_).subspan(i, n)); !st) {
      // The driver shows the buffer without being told.
      if (st.error().Errno() == ENOSYS) {
        dirtyFb_ = false;
        return base::Ok();
      }
      return fail("marking framebuffer dirty", st.error());
    }
  }
  return base::Ok();
}

base::Status DrmDisplay::show(int index) {
  const Buffer& b = buffers_[index];
  const std::uint32_t conn = connector_.id;
  bool flipped = false;
  if (!needSetCrtc_) {
    // A driver without page flips, or a CRTC someone else turned off, takes a SetCrtc instead.
    flipped = dev_->PageFlip(crtcId_, b.fbId).ok();
  }
  // Once for each set-up: a driver without page flips shows every frame by a mode set.
  if (needSetCrtc_ && (planeTurns_ || planeSet_)) {
    const std::uint64_t value = planeTurns_ ? PlaneRotationOf(rotation_) : DRM_MODE_ROTATE_0;
    if (auto st = setPlaneRotation(value); !st) return st;
  }
  if (!flipped) {
    if (auto st = dev_->SetCrtc(crtcId_, b.fbId, 0, 0, {&conn, 1}, &mode_); !st) {
      return fail(fmt::format("setting CRTC {} to mode {}", crtcId_, ModeName(mode_)), st.error());
    }
    crtcChanged_ = true;
    needSetCrtc_ = false;
    shown_ = index;
    return base::Ok();
  }
  crtcChanged_ = true;
  shown_ = index;
  flipPending_ = true;
  return waitPendingFlip();
}

base::Status DrmDisplay::Write(CharGrid& grid) {
  std::lock_guard lock(writeMu_);
  lastWriteBytes_ = 0;
  if (!dev_ || released_) {
    std::vector<PixelRect> none;
    Target target(nullptr, {}, band_, none);
    if (auto st = renderer_.Render(grid, {}, target); !st) {
      return base::Error::Wrap("rendering grid", st.error());
    }
    return base::Ok();
  }
  if (!format_) return format_.error();
  if (needMaster_) {
    if (auto st = dev_->SetMaster(); !st) return fail("setting DRM master", st.error());
    needMaster_ = false;
  }
  if (oneBuffer_) return drawInPlace(grid);
  const bool setUp = needSetCrtc_;
  if (auto st = drawAndShow(grid, !setUp); !st) {
    // Setting the plane, or the mode with the plane turned, failed: the writer turns.
    if (!setUp || !planeTurns_) return st;
    turnInWriter(st.error());
    if (!format_) return format_.error();
    if (auto again = drawAndShow(grid, false); !again) return again;
  }
  // Setting the CRTC up can be a mode set, and some hardware clears its video memory on one
  // (bochs does), the buffer just shown included: the frame is drawn once more, whole, into
  // the other buffer, which is flipped to, and then again into the first.
  if (!setUp) return base::Ok();
  renderer_.ForgetScreen();
  return drawAndShow(grid, true);
}

base::Status DrmDisplay::drawInPlace(CharGrid& grid) {
  if (!screen_) screen_.emplace(info_, fixInfo_, *format_, planeTurns_ ? Rotation::k0 : rotation_);
  // The one buffer holds the last frame drawn, as a framebuffer does: a frame repaints only
  // what changed, and DIRTYFB puts exactly that on the screen.
  if (!exclusive_ || shown_ < 0) renderer_.ForgetScreen();
  damage_.clear();
  Buffer& b = buffers_[0];
  Target target(&*screen_, b.mapping->Bytes(), band_, damage_);
  const FrameOptions options{.clipWidth = screen_->ImageWidth(),
                             .clipHeight = screen_->ImageHeight(),
                             .order = screen_->Input(),
                             .monochrome = screen_->Monochrome()};
  if (auto st = renderer_.Render(grid, options, target); !st) {
    return base::Error::Wrap("rendering grid", st.error());
  }
  lastWriteBytes_ += target.Written();
  if (needSetCrtc_) {
    if (auto st = show(0); !st) {
      renderer_.ForgetScreen();
      // Setting the plane, or the mode with the plane turned, failed: the writer turns.
      if (!planeTurns_) return st;
      turnInWriter(st.error());
      if (!format_) return format_.error();
      return drawInPlace(grid);
    }
  }
  auto st = markDirty(b.fbId);
  // What this frame changed may not have reached the screen: the next frame is whole.
  if (!st) renderer_.ForgetScreen();
  return st;
}

base::Status DrmDisplay::drawAndShow(CharGrid& grid, bool fillHidden) {
  // The buffer that is not shown must not be drawn on until the flip away from it is done.
  if (flipPending_) {
    if (auto st = waitPendingFlip(); !st) return st;
  }
  if (!screen_) screen_.emplace(info_, fixInfo_, *format_, planeTurns_ ? Rotation::k0 : rotation_);
  const int back = shown_ < 0 ? 0 : 1 - shown_;
  // The back buffer holds the frame before the one shown: what the shown frame changed is
  // painted again from the cells along with this frame's changes. The buffers are never
  // read (a dumb buffer can be slow to read).
  if (!exclusive_ || shown_ < 0 || hiddenStale_) renderer_.ForgetScreen();
  damage_.clear();
  Target target(&*screen_, buffers_[back].mapping->Bytes(), band_, damage_);
  const FrameOptions options{.clipWidth = screen_->ImageWidth(),
                             .clipHeight = screen_->ImageHeight(),
                             .order = screen_->Input(),
                             .monochrome = screen_->Monochrome()};
  if (auto st = renderer_.Render(grid, options, target, lastDamage_, &changed_); !st) {
    return base::Error::Wrap("rendering grid", st.error());
  }
  lastWriteBytes_ += target.Written();
  if (auto st = show(back); !st) {
    // Until a frame reaches the screen, the renderer's last frame is in neither buffer.
    renderer_.ForgetScreen();
    return st;
  }
  auto st = markDirty(buffers_[back].fbId);
  std::swap(lastDamage_, changed_);
  hiddenStale_ = target.Whole();
  if (target.Whole() && exclusive_ && fillHidden) {
    // What the other buffer lacks of a whole frame is not known: it is drawn the same frame,
    // whole, now that it is off the screen, so that the next frame repaints only its changes.
    // Whole frames of an exclusive display are rare (the first, after a return, a new size);
    // at set-up the second frame that follows (see Write) refills the first buffer this way.
    renderer_.ForgetScreen();
    damage_.clear();
    Target hidden(&*screen_, buffers_[1 - back].mapping->Bytes(), band_, damage_);
    if (auto r = renderer_.Render(grid, options, hidden); !r) {
      renderer_.ForgetScreen();
      return base::Error::Wrap("rendering grid", r.error());
    }
    lastWriteBytes_ += hidden.Written();
    lastDamage_.clear();
    hiddenStale_ = false;
  }
  return st;
}

bool NoConnectedConnector(const base::Error& error) {
  return error.Is(base::ErrorKind::kNoMonitor);
}

base::Result<std::unique_ptr<DrmDisplay>> NewDrmDisplay(const std::string& device) {
  return NewDrmDisplay(device, LinuxDrmDeviceOps());
}

base::Result<std::unique_ptr<DrmDisplay>> NewDrmDisplay(const std::string& device,
                                                        DrmDeviceOps& ops) {
  auto dev = ops.Open(device);
  if (!dev) return base::Error::Wrap(fmt::format("opening DRM device {}", device), dev.error());
  // On every failure below the display goes out of scope and releases what it made.
  std::unique_ptr<DrmDisplay> d(new DrmDisplay(device, std::move(*dev)));
  if (auto st = d->open(); !st) return st.error();
  return d;
}

base::Result<std::unique_ptr<DrmDisplay>> NewDrmDisplayAuto() {
  return NewDrmDisplayAuto(LinuxDrmDeviceOps(), DrmCardPaths());
}

base::Result<std::unique_ptr<DrmDisplay>> NewDrmDisplayAuto(DrmDeviceOps& ops,
                                                            std::span<const std::string> paths,
                                                            const DisplayFailureReport& report) {
  for (const std::string& path : paths) {
    if (!ops.Stat(path)) continue;
    auto d = NewDrmDisplay(path, ops);
    if (d) return d;
    if (LockedByAnother(d.error())) {
      return base::Error::Wrap(fmt::format("DRM device {}", path), d.error());
    }
    if (report) {
      report(path, d.error());
    } else {
      base::Log(d.error().Message());
    }
  }
  return base::Error("no DRM device found");
}

}  // namespace fbdraw
