// The turned picture of a DRM display: the primary plane turns it where it can, else the
// writer does.
#include <drm_mode.h>
#include <fmt/format.h>

#include "base/log.h"
#include "fbdraw/display/drm/drm_display.h"
#include "fbdraw/display/drm/drm_plane.h"

namespace fbdraw {

base::Status DrmDisplay::setPlaneRotation(std::uint64_t value) {
  if (DrmPlaneSwapsSides(value) || DrmPlaneSwapsSides(plane_.value)) {
    // The CRTC off: nothing is checked against the mode until it is set again.
    if (auto st = card_->Device().SetCrtc(out_.crtcId, 0, 0, 0, {}, nullptr); !st) {
      return card_->Fail(fmt::format("turning CRTC {} off", out_.crtcId), st.error());
    }
    // Set before the property call, so that even if that call fails the next frame goes through
    // SetCrtc, not a flip, and Close restores the CRTC.
    crtcChanged_ = true;
    needSetCrtc_ = true;
  }
  if (auto st = card_->Device().SetPlaneRotation(plane_, value); !st) {
    return card_->Fail(
        fmt::format("setting the rotation of plane {} to {:#x}", plane_.planeId, value),
        st.error());
  }
  // Stored only on success: the next call's check for swapped sides relies on the plane's real
  // state.
  plane_.value = value;
  planeSet_ = value != DRM_MODE_ROTATE_0;
  return base::Ok();
}

void DrmDisplay::turnInWriter(const base::Error& why) {
  base::Log(fmt::format(
      "DRM device {}: the display's plane does not turn the picture by {} degrees ({}); it is "
      "turned when written",
      device_, Degrees(rotation_), why.Message()));
  // SetRotation tests this mask, so a later request for the angle goes straight to the writer.
  plane_.offered &= ~DrmPlaneRotationOf(rotation_);
  // Cleared before drawInPlace calls itself again: a second failure there returns instead of
  // recursing.
  planeTurns_ = false;
  if (planeSet_) {
    // On failure planeSet_ stays true, so show() tries again at the next mode set.
    if (auto st = setPlaneRotation(DRM_MODE_ROTATE_0); !st) base::Log(st.error().Message());
  }
  if (SwapsSides(rotation_)) {
    // A 1920x1080 mode had 1080x1920 buffers here. A failure is kept in format_, which makes each
    // later Write that would draw return it.
    if (auto st = remakeBuffers(BufferSides::kMode); !st) format_ = st.error();
  }
  shown_ = -1;
  needSetCrtc_ = true;
  // The writer is built with a fixed rotation, so the next draw must construct it anew.
  screen_.reset();
  renderer_.ForgetScreen();
}

void DrmDisplay::SetRotation(Rotation rotation) {
  std::lock_guard lock(writeMu_);
  // Read before both members change: it describes the buffers as they are now.
  const bool turnedBuffers = planeTurns_ && SwapsSides(rotation_);
  rotation_ = rotation;
  planeTurns_ = card_ && format_ && rotation != Rotation::k0 && plane_.propertyId != 0 &&
                (plane_.offered & DrmPlaneRotationOf(rotation)) != 0;
  // From 90 to 270 the buffers stay; from 90 to 180 they are remade.
  if (card_ && planeTurns_ && SwapsSides(rotation) != turnedBuffers) {
    if (auto st = remakeBuffers(SwapsSides(rotation) ? BufferSides::kTurned : BufferSides::kMode);
        !st) {
      turnInWriter(st.error());
    }
  } else if (card_ && !planeTurns_ && turnedBuffers) {
    if (auto st = remakeBuffers(BufferSides::kMode); !st) format_ = st.error();
  }
  // The plane is set, or set back, at the next mode set.
  if (planeTurns_ || planeSet_) needSetCrtc_ = true;
  screen_.reset();
  renderer_.ForgetScreen();
}

bool DrmDisplay::TurnedByDisplay() const { return planeTurns_; }

Rotation DrmDisplay::PanelRotation() const {
  const std::string& o = out_.connector.panelOrientation;
  if (o == "Right Side Up") return Rotation::k90;
  if (o == "Upside Down") return Rotation::k180;
  if (o == "Left Side Up") return Rotation::k270;
  return Rotation::k0;
}

}  // namespace fbdraw
