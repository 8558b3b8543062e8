#pragma once

#include <string>
#include <utility>

#include "base/result.h"
#include "fbdraw/model/grid.h"
#include "fbdraw/model/rotation.h"

namespace fbdraw {

// An output device for grids.
class FramebufferDisplay {
 public:
  virtual ~FramebufferDisplay() = default;
  // Releases the device; a second call does nothing and succeeds.
  virtual base::Status Close() = 0;
  // Visible resolution in pixels.
  virtual std::pair<int, int> PixelSize() = 0;
  // Renders the grid and shows it, synchronously.
  virtual base::Status Write(CharGrid& grid) = 0;
};

}  // namespace fbdraw
