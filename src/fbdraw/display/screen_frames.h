#pragma once

#include <functional>
#include <utility>

#include "fbdraw/display/screen_source.h"
#include "fbdraw/model/grid.h"

namespace fbdraw {

// What a dashboard hears of the screens' life. Called on the screens' owner's thread.
class ScreenListener {
 public:
  virtual ~ScreenListener() = default;
  // A screen shows, for the first time or back, at any size (already turned): the listener
  // sets its grid up for pixelSize. Nothing is written to this screen until it returns; a
  // DrawNow follows.
  virtual void ScreenShown(const ScreenId& id, std::pair<int, int> pixelSize) = 0;
  // The screen no longer shows (lost, unplugged, changed): its grid may go.
  virtual void ScreenGone(const ScreenId& id) = 0;
  // Asks for a whole frame at once: a screen was shown, the console is back on the screen.
  virtual void DrawNow() = 0;
};

// What the frame loop uses of the screens' owner.
class ScreenFrames {
 public:
  virtual ~ScreenFrames() = default;
  // Set before the owner starts; null for none.
  virtual void SetListener(ScreenListener* listener) = 0;
  // Writes one frame to each screen that shows: gridFor(id) gives the grid drawn for it
  // (null: nothing for it this time). A write that fails is the owner's to handle and log.
  // Returns how many screens were written.
  virtual int WriteFrame(const std::function<CharGrid*(const ScreenId&)>& gridFor) = 0;
};

}  // namespace fbdraw
