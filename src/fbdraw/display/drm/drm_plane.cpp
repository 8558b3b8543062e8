#include "fbdraw/display/drm/drm_plane.h"

#include <drm_mode.h>

#include <algorithm>

namespace fbdraw {

std::uint64_t DrmPlaneRotationOf(Rotation r) {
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

bool DrmPlaneSwapsSides(std::uint64_t planeRotation) {
  return (planeRotation & (DRM_MODE_ROTATE_90 | DRM_MODE_ROTATE_270)) != 0;
}

void DrmDamageTarget::Begin(int imageWidth, int imageHeight, bool whole) {
  whole_ = whole;
  ScreenTarget::Begin(imageWidth, imageHeight, whole);
  if (screen() != nullptr && whole) {
    damage_.push_back({0, 0, screen()->Width(), screen()->Height()});
  }
}

void DrmDamageTarget::Painted(int top, int rows, std::span<const BandSpan> spans) {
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

}  // namespace fbdraw
