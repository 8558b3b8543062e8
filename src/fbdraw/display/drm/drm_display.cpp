#include "fbdraw/display/drm/drm_display.h"

#include <drm_fourcc.h>
#include <fmt/format.h>
#include <xf86drm.h>

#include <algorithm>
#include <utility>

#include "fbdraw/display/drm/drm_plane.h"

namespace fbdraw {

DrmDisplay::DrmDisplay(std::shared_ptr<DrmCard> card, DrmOutput output)
    : card_(std::move(card)), device_(card_->Path()), out_(std::move(output)) {}

// Close only throws when formatting an error runs out of memory; the release happens anyway
// through the members' own destructors.
DrmDisplay::~DrmDisplay() {
  try {
    (void)Close();
  } catch (...) {
  }
  if (card_) card_->Unclaim(out_.crtcId, out_.connector.id);
}

base::Status DrmDisplay::open() {
  // While another terminal has the card's screens, master is taken at AcquireScreen.
  released_ = card_->Away();
  holds_ = !released_;
  if (holds_) {
    if (auto st = card_->Hold(); !st) {
      return card_->Fail("not DRM master, another program holds the display", st.error());
    }
  }
  DrmDevice& dev = card_->Device();
  // Small panels prefer 16 bits; everything else gets the common 32-bit layout.
  auto depth = dev.GetCap(DRM_CAP_DUMB_PREFERRED_DEPTH);
  const DrmPixels pixels = depth && *depth == 16 ? DrmPixels::kRgb565 : DrmPixels::kXrgb8888;
  oneBuffer_ = card_->UploadsOnDirty();
  buffers_.emplace(*card_, oneBuffer_ ? DrmBufferCount::kOne : DrmBufferCount::kTwo, pixels);
  fourcc_ = buffers_->Fourcc();
  if (auto st = buffers_->Make(out_.mode.hdisplay, out_.mode.vdisplay); !st) return st;
  format_ = PixelFormatOf(buffers_->Info(), buffers_->FixInfo());
  if (format_ && card_->ConvertsToOneBit()) format_ = MonochromeOf(*format_);
  // The primary plane's rotation, if the driver offers it; a plane that cannot be read is
  // as good as one without the property.
  if (auto plane = dev.GetPlaneRotation(out_.crtcId, out_.crtcIndex)) {
    plane_ = *plane;
    // Left turned by another program: set back at the first mode set.
    planeSet_ = plane_.propertyId != 0 && plane_.value != DRM_MODE_ROTATE_0;
  }
  return base::Ok();
}

base::Status DrmDisplay::remakeBuffers(BufferSides sides) {
  shown_ = -1;
  needSetCrtc_ = true;
  const bool turned = sides == BufferSides::kTurned;
  const std::uint32_t w = turned ? out_.mode.vdisplay : out_.mode.hdisplay;
  const std::uint32_t h = turned ? out_.mode.hdisplay : out_.mode.vdisplay;
  return buffers_->Make(w, h);
}

void DrmDisplay::detach() {
  screen_.reset();
  buffers_.reset();
  card_->Unclaim(out_.crtcId, out_.connector.id);
  if (std::exchange(holds_, false)) (void)card_->Unhold();
  card_.reset();
}

base::Status DrmDisplay::Close() {
  std::lock_guard lock(writeMu_);
  if (closeResult_) return *closeResult_;
  if (!card_) return base::Ok();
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
    const DrmCrtc& found = out_.found;
    const std::uint32_t conn = out_.connector.id;
    const bool on = found.modeValid && found.fbId != 0;
    DrmDevice& dev = card_->Device();
    auto st = on ? dev.SetCrtc(found.id, found.fbId, found.x, found.y, {&conn, 1}, &found.mode)
                 : dev.SetCrtc(found.id, 0, 0, 0, {}, nullptr);
    if (!st) result = card_->Fail(fmt::format("restoring CRTC {}", found.id), st.error());
    crtcChanged_ = false;
  }
  // The last display of the card closes its descriptor.
  const std::shared_ptr<DrmCard> card = card_;
  detach();
  if (card.use_count() == 1) {
    if (auto st = card->Close(); !st && result) result = card->Fail("closing", st.error());
  }
  closeResult_ = result;
  return result;
}

std::string DrmDisplay::Describe() {
  return fmt::format("{}, connector {}: {}x{}", Device(), ConnectorName(), out_.mode.hdisplay,
                     out_.mode.vdisplay);
}

DisplayCheck DrmDisplay::CheckDevice(CheckDepth depth) {
  std::lock_guard lock(writeMu_);
  if (!card_) return {DisplayCheck::State::kLost, "the display is closed"};
  return CheckDrmOutput(*card_, out_, depth);
}

void DrmDisplay::Abandon() {
  std::lock_guard lock(writeMu_);
  if (!card_) return;
  if (buffers_) buffers_->Abandon();
  if (std::exchange(holds_, false)) card_->Abandoned();
  detach();
  crtcChanged_ = false;
  flipPending_ = false;
  closeResult_ = base::Ok();
}

std::pair<int, int> DrmDisplay::PixelSize() {
  std::lock_guard lock(writeMu_);
  if (SwapsSides(rotation_)) return {out_.mode.vdisplay, out_.mode.hdisplay};
  return {out_.mode.hdisplay, out_.mode.vdisplay};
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
  if (card_) card_->SetAway(true);
  if (!card_ || !std::exchange(holds_, false)) return base::Ok();
  if (auto st = card_->Unhold(); !st) return card_->Fail("dropping DRM master", st.error());
  return base::Ok();
}

base::Status DrmDisplay::AcquireScreen() {
  std::lock_guard lock(writeMu_);
  released_ = false;
  renderer_.ForgetScreen();
  needSetCrtc_ = true;
  if (card_) card_->SetAway(false);
  if (!card_ || std::exchange(holds_, true)) return base::Ok();
  if (auto st = card_->Hold(); !st) {
    needMaster_ = true;
    return card_->Fail("setting DRM master", st.error());
  }
  return base::Ok();
}

base::Status DrmDisplay::waitPendingFlip() {
  auto w = card_->WaitFlip(out_.crtcId, kPageFlipTimeoutMs);
  if (!w) {
    return card_->Fail(fmt::format("waiting for page flip on CRTC {}", out_.crtcId), w.error());
  }
  if (*w == DrmCard::FlipWait::kTimedOut) {
    return card_->Fail(fmt::format("waiting for page flip on CRTC {}: no completion within {} ms",
                                   out_.crtcId, kPageFlipTimeoutMs));
  }
  flipPending_ = false;
  return base::Ok();
}

base::Status DrmDisplay::show(int index) {
  const DrmBuffers::Buffer& b = (*buffers_)[static_cast<std::size_t>(index)];
  const std::uint32_t conn = out_.connector.id;
  bool flipped = false;
  if (!needSetCrtc_) {
    // A driver without page flips, or a CRTC someone else turned off, takes a SetCrtc instead.
    flipped = card_->PageFlip(out_.crtcId, b.fbId).ok();
  }
  // Once for each set-up: a driver without page flips shows every frame by a mode set.
  if (needSetCrtc_ && (planeTurns_ || planeSet_)) {
    const std::uint64_t value = planeTurns_ ? DrmPlaneRotationOf(rotation_) : DRM_MODE_ROTATE_0;
    if (auto st = setPlaneRotation(value); !st) return st;
  }
  if (!flipped) {
    if (auto st = card_->Device().SetCrtc(out_.crtcId, b.fbId, 0, 0, {&conn, 1}, &out_.mode); !st) {
      return card_->Fail(
          fmt::format("setting CRTC {} to mode {}", out_.crtcId, DrmModeName(out_.mode)),
          st.error());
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
  if (!card_ || released_) {
    std::vector<PixelRect> none;
    DrmDamageTarget target(nullptr, {}, band_, none);
    if (auto st = renderer_.Render(grid, {}, target); !st) {
      return base::Error::Wrap("rendering grid", st.error());
    }
    return base::Ok();
  }
  if (!format_) return format_.error();
  if (needMaster_) {
    if (auto st = card_->EnsureMaster(); !st) return card_->Fail("setting DRM master", st.error());
    needMaster_ = false;
  }
  if (oneBuffer_) return drawInPlace(grid);
  const bool setUp = needSetCrtc_;
  if (auto st = drawAndShow(grid, setUp ? HiddenBuffer::kLeave : HiddenBuffer::kFill); !st) {
    // Setting the plane, or the mode with the plane turned, failed: the writer turns.
    if (!setUp || !planeTurns_) return st;
    turnInWriter(st.error());
    if (!format_) return format_.error();
    if (auto again = drawAndShow(grid, HiddenBuffer::kLeave); !again) return again;
  }
  // Setting the CRTC up can be a mode set, and some hardware clears its video memory on one
  // (bochs does), the buffer just shown included: the frame is drawn once more, whole, into
  // the other buffer, which is flipped to, and then again into the first.
  if (!setUp) return base::Ok();
  renderer_.ForgetScreen();
  return drawAndShow(grid, HiddenBuffer::kFill);
}

base::Status DrmDisplay::drawInPlace(CharGrid& grid) {
  if (!screen_)
    screen_.emplace(buffers_->Info(), buffers_->FixInfo(), *format_,
                    planeTurns_ ? Rotation::k0 : rotation_);
  // The one buffer holds the last frame drawn, as a framebuffer does: a frame repaints only
  // what changed, and DIRTYFB puts exactly that on the screen.
  if (!exclusive_ || shown_ < 0) renderer_.ForgetScreen();
  damage_.clear();
  DrmBuffers::Buffer& b = (*buffers_)[0];
  DrmDamageTarget target(&*screen_, b.mapping->Bytes(), band_, damage_);
  const FrameOptions options = screen_->Options();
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
  auto st = buffers_->MarkDirty(b.fbId, damage_);
  // What this frame changed may not have reached the screen: the next frame is whole.
  if (!st) renderer_.ForgetScreen();
  return st;
}

base::Status DrmDisplay::drawAndShow(CharGrid& grid, HiddenBuffer hidden) {
  // The buffer that is not shown must not be drawn on until the flip away from it is done.
  if (flipPending_) {
    if (auto st = waitPendingFlip(); !st) return st;
  }
  if (!screen_)
    screen_.emplace(buffers_->Info(), buffers_->FixInfo(), *format_,
                    planeTurns_ ? Rotation::k0 : rotation_);
  const std::size_t back = shown_ < 0 ? 0 : static_cast<std::size_t>(1 - shown_);
  // The back buffer holds the frame before the one shown: what the shown frame changed is
  // painted again from the cells along with this frame's changes. The buffers are never
  // read (a dumb buffer can be slow to read).
  if (!exclusive_ || shown_ < 0 || hiddenStale_) renderer_.ForgetScreen();
  damage_.clear();
  DrmDamageTarget target(&*screen_, (*buffers_)[back].mapping->Bytes(), band_, damage_);
  const FrameOptions options = screen_->Options();
  if (auto st = renderer_.Render(grid, options, target, lastDamage_, &changed_); !st) {
    return base::Error::Wrap("rendering grid", st.error());
  }
  lastWriteBytes_ += target.Written();
  if (auto st = show(static_cast<int>(back)); !st) {
    // Until a frame reaches the screen, the renderer's last frame is in neither buffer.
    renderer_.ForgetScreen();
    return st;
  }
  auto st = buffers_->MarkDirty((*buffers_)[back].fbId, damage_);
  std::swap(lastDamage_, changed_);
  hiddenStale_ = target.Whole();
  if (target.Whole() && exclusive_ && hidden == HiddenBuffer::kFill) {
    // What the other buffer lacks of a whole frame is not known: it is drawn the same frame,
    // whole, now that it is off the screen, so that the next frame repaints only its changes.
    // Whole frames of an exclusive display are rare (the first, after a return, a new size);
    // at set-up the second frame that follows (see Write) refills the first buffer this way.
    renderer_.ForgetScreen();
    damage_.clear();
    DrmDamageTarget other(&*screen_, (*buffers_)[1 - back].mapping->Bytes(), band_, damage_);
    if (auto r = renderer_.Render(grid, options, other); !r) {
      renderer_.ForgetScreen();
      return base::Error::Wrap("rendering grid", r.error());
    }
    lastWriteBytes_ += other.Written();
    lastDamage_.clear();
    hiddenStale_ = false;
  }
  return st;
}

bool NoConnectedConnector(const base::Error& error) {
  return error.Is(base::ErrorKind::kNoMonitor);
}

base::Result<std::unique_ptr<DrmDisplay>> NewDrmDisplay(std::shared_ptr<DrmCard> card,
                                                        const std::string& connectorName) {
  auto output = ChooseDrmOutput(*card, connectorName);
  if (!output) return output.error();
  // On every failure below the display goes out of scope and gives back what it took.
  std::unique_ptr<DrmDisplay> d(new DrmDisplay(std::move(card), std::move(*output)));
  if (auto st = d->open(); !st) return st.error();
  return d;
}

base::Result<std::unique_ptr<DrmDisplay>> NewDrmDisplay(const std::string& device) {
  return NewDrmDisplay(device, LinuxDrmDeviceOps());
}

base::Result<std::unique_ptr<DrmDisplay>> NewDrmDisplay(const std::string& device,
                                                        DrmDeviceOps& ops) {
  auto card = DrmCard::Open(device, ops);
  if (!card) return card.error();
  return NewDrmDisplay(std::move(*card), std::string());
}

}  // namespace fbdraw
