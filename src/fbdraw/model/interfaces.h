#pragma once

#include <string>
#include <utility>

#include "base/result.h"
#include "fbdraw/model/grid.h"
#include "fbdraw/model/rotation.h"

namespace fbdraw {

// A screen: something that fills a grid with frames.
class FrameGenerator {
 public:
  virtual ~FrameGenerator() = default;
  // Frames per second the screen wants; read once per activation.
  virtual double FramesPerSecond() = 0;
  // Fills the grid with the next frame. The grid is the same object for every frame of an
  // activation and keeps what the last frame left. An error means no frame this time.
  virtual base::Status GenerateFrame(CharGrid& grid) = 0;
  // Called once when the screen is added, with the grid size later frames will have.
  virtual base::Status Init(int width, int height) = 0;
  // Whether the screen shows everything it has (every reading) on a grid of that size,
  // so that the header may give its rows up for it (HeaderWrapper). The default claims
  // nothing: the header then stays above the screen on every grid.
  virtual bool Fits(int width, int height) const {
    (void)width;
    (void)height;
    return false;
  }
};

// An output device for grids.
class FramebufferDisplay {
 public:
  virtual ~FramebufferDisplay() = default;
  // Releases the device; a second call does nothing and succeeds.
  virtual base::Status Close() = 0;
  // Visible resolution in pixels.
  virtual std::pair<int, int> PixelSize() = 0;
  // Size in character cells.
  virtual std::pair<int, int> Size() = 0;
  // Renders the grid and shows it, synchronously.
  virtual base::Status Write(CharGrid& grid) = 0;
};

// A display that keeps the character cell size computed for it (the framebuffer display
// does); the carousel hands the size over whenever it computes one.
class CharSizeReceiver {
 public:
  virtual ~CharSizeReceiver() = default;
  virtual void SetCharSize(int charWidth, int charHeight) = 0;
};

}  // namespace fbdraw
