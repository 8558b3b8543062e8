#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "fbdraw/display/screen_writer.h"
#include "fbdraw/model/rotation.h"

namespace fbdraw {

// The value of a primary plane's "rotation" property that turns the picture clockwise by r:
// the property counts its angles counter-clockwise (a panel mounted right side up, turned by
// 90 here, is DRM_MODE_ROTATE_270).
std::uint64_t DrmPlaneRotationOf(Rotation r);
// Whether the value turns by 90 or 270 degrees, so that the buffer has the mode's sides
// swapped.
bool DrmPlaneSwapsSides(std::uint64_t planeRotation);

// Puts what the renderer paints into one buffer and notes the screen rectangles it changed
// (the frame's damage, for DIRTYFB and for the other buffer's next frame).
class DrmDamageTarget final : public ScreenTarget {
 public:
  DrmDamageTarget(const ScreenWriter* screen, std::span<std::uint8_t> mapping,
                  std::vector<std::uint8_t>& band, std::vector<PixelRect>& damage)
      : ScreenTarget(screen, mapping, band), damage_(damage) {}

  // Whether the frame painted every pixel.
  bool Whole() const { return whole_; }

  void Begin(int imageWidth, int imageHeight, bool whole) override;
  void Painted(int top, int rows, std::span<const BandSpan> spans) override;

 private:
  std::vector<PixelRect>& damage_;
  bool whole_ = false;
};

}  // namespace fbdraw
