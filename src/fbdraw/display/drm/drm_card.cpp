#include "fbdraw/display/drm/drm_card.h"

#include <fmt/format.h>
#include <xf86drm.h>
#include <xf86drmMode.h>

#include <algorithm>
#include <chrono>
#include <string_view>
#include <utility>

namespace fbdraw {
namespace {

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

bool Contains(const std::vector<std::uint32_t>& ids, std::uint32_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

void Erase(std::vector<std::uint32_t>& ids, std::uint32_t id) {
  ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
}

}  // namespace

std::string DrmConnectorName(const DrmConnector& connector) {
  const char* type = drmModeGetConnectorTypeName(connector.type);
  return fmt::format("{}-{}", type ? type : "Unknown", connector.typeId);
}

base::Result<std::shared_ptr<DrmCard>> DrmCard::Open(const std::string& path) {
  return Open(path, LinuxDrmDeviceOps());
}

base::Result<std::shared_ptr<DrmCard>> DrmCard::Open(const std::string& path, DrmDeviceOps& ops) {
  auto dev = ops.Open(path);
  if (!dev) return base::Error::Wrap(fmt::format("opening DRM device {}", path), dev.error());
  // On every failure below the card goes out of scope and closes the descriptor.
  auto card = std::make_shared<DrmCard>(path, std::move(*dev));
  auto dumbCap = card->dev_->GetCap(DRM_CAP_DUMB_BUFFER);
  if (!dumbCap || *dumbCap == 0) return card->Fail("dumb buffers unsupported");
  auto res = card->dev_->GetResources();
  if (!res) return card->Fail("getting mode resources", res.error());
  card->resources_ = std::move(*res);
  if (auto driver = card->dev_->DriverName()) {
    const UploadingDriver* d = FindUploading(*driver);
    card->uploadsOnDirty_ = d != nullptr;
    card->oneBit_ = d != nullptr && d->oneBit;
  }
  return card;
}

DrmCard::DrmCard(std::string path, std::unique_ptr<DrmDevice> dev)
    : path_(std::move(path)), dev_(std::move(dev)) {}

DrmCard::~DrmCard() { (void)Close(); }

base::Error DrmCard::Fail(const std::string& step, const base::Error& cause) const {
  return base::Error::Wrap(fmt::format("DRM device {}", path_), base::Error::Wrap(step, cause));
}

base::Error DrmCard::Fail(const std::string& step) const {
  return base::Error::Wrap(fmt::format("DRM device {}", path_), base::Error(step));
}

base::Result<std::vector<DrmConnectorState>> DrmCard::Connectors(CheckDepth depth) {
  std::vector<DrmConnectorState> out;
  for (std::uint32_t id : resources_.connectors) {
    auto c = depth == CheckDepth::kProbe ? dev_->GetConnector(id) : dev_->GetConnectorCurrent(id);
    if (!c) return Fail(fmt::format("getting connector {}", id), c.error());
    out.push_back({.id = c->id,
                   .name = DrmConnectorName(*c),
                   .connection = c->connection,
                   .hasModes = !c->modes.empty()});
  }
  return out;
}

bool DrmCard::CrtcClaimed(std::uint32_t crtcId) const {
  std::lock_guard lock(mu_);
  return Contains(claimedCrtcs_, crtcId);
}

bool DrmCard::ConnectorClaimed(std::uint32_t connectorId) const {
  std::lock_guard lock(mu_);
  return Contains(claimedConnectors_, connectorId);
}

bool DrmCard::Claim(std::uint32_t crtcId, std::uint32_t connectorId) {
  std::lock_guard lock(mu_);
  if (Contains(claimedCrtcs_, crtcId) || Contains(claimedConnectors_, connectorId)) return false;
  claimedCrtcs_.push_back(crtcId);
  claimedConnectors_.push_back(connectorId);
  return true;
}

void DrmCard::Unclaim(std::uint32_t crtcId, std::uint32_t connectorId) {
  {
    std::lock_guard lock(mu_);
    Erase(claimedCrtcs_, crtcId);
    Erase(claimedConnectors_, connectorId);
  }
  std::lock_guard lock(flipMu_);
  Erase(pendingFlips_, crtcId);
}

base::Status DrmCard::Hold() {
  std::lock_guard lock(mu_);
  ++drawing_;
  if (master_ || closed_) return base::Ok();
  if (auto st = dev_->SetMaster(); !st) return st;
  master_ = true;
  return base::Ok();
}

base::Status DrmCard::Unhold() {
  std::lock_guard lock(mu_);
  if (drawing_ > 0) --drawing_;
  if (drawing_ > 0 || !master_ || closed_) return base::Ok();
  if (auto st = dev_->DropMaster(); !st) return st;
  master_ = false;
  return base::Ok();
}

void DrmCard::Abandoned() {
  std::lock_guard lock(mu_);
  if (drawing_ > 0) --drawing_;
}

base::Status DrmCard::EnsureMaster() {
  std::lock_guard lock(mu_);
  if (master_ || drawing_ == 0 || closed_) return base::Ok();
  if (auto st = dev_->SetMaster(); !st) return st;
  master_ = true;
  return base::Ok();
}

void DrmCard::SetAway(bool away) {
  std::lock_guard lock(mu_);
  away_ = away;
}

bool DrmCard::Away() const {
  std::lock_guard lock(mu_);
  return away_;
}

bool DrmCard::pendingLocked(std::uint32_t crtcId) const { return Contains(pendingFlips_, crtcId); }

base::Status DrmCard::PageFlip(std::uint32_t crtcId, std::uint32_t fbId) {
  std::lock_guard lock(flipMu_);
  if (auto st = dev_->PageFlip(crtcId, fbId); !st) return st;
  if (!pendingLocked(crtcId)) pendingFlips_.push_back(crtcId);
  return base::Ok();
}

// One waiter at a time reads the descriptor; the others sleep until it has read something
// and look whether their own event was among it.
base::Result<DrmCard::FlipWait> DrmCard::WaitFlip(std::uint32_t crtcId, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock lock(flipMu_);
  while (pendingLocked(crtcId)) {
    if (reading_) {
      if (flipDone_.wait_until(lock, deadline) == std::cv_status::timeout &&
          pendingLocked(crtcId)) {
        return FlipWait::kTimedOut;
      }
      continue;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return FlipWait::kTimedOut;
    reading_ = true;
    read_.clear();
    lock.unlock();
    auto st = dev_->ReadFlipEvents(static_cast<int>(left), read_);
    lock.lock();
    reading_ = false;
    for (std::uint32_t done : read_) Erase(pendingFlips_, done);
    flipDone_.notify_all();
    if (!st) return st.error();
    // Nothing came in the time left.
    if (read_.empty()) return FlipWait::kTimedOut;
  }
  return FlipWait::kCompleted;
}

base::Status DrmCard::Close() {
  std::lock_guard lock(mu_);
  if (closed_) return closeResult_;
  closed_ = true;
  master_ = false;
  closeResult_ = dev_->Close();
  return closeResult_;
}

}  // namespace fbdraw
