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

// A display on a real screen, as the programs drive it: the Linux framebuffer display and the
// DRM/KMS display. Frames are written on one thread; ReleaseScreen and AcquireScreen come
// from another (the one that takes the console's switch signals).
class ScreenDisplay : public FramebufferDisplay, public CharSizeReceiver {
 public:
  // Whether Write can draw on this device, for reporting once at start-up; the error is the
  // one Write returns.
  virtual base::Status CheckPixelFormat() const = 0;
  // Whether this display is the only writer of the screen. Only then can a frame leave the
  // pixels that did not change as the last frame left them; otherwise every frame is written
  // whole, so that whatever else drew on the screen is gone within a frame.
  virtual void SetExclusive(bool exclusive) = 0;
  // The console's virtual terminal is leaving the screen. Returns once no frame is being
  // written; from then until AcquireScreen, Write touches nothing on the device.
  virtual base::Status ReleaseScreen() = 0;
  // The terminal is back on the screen: the next Write draws a whole frame.
  virtual base::Status AcquireScreen() = 0;
  // The device's path, for the start-up lines.
  virtual const std::string& Device() const = 0;
  // How the picture is turned on the screen, set before the size is read: PixelSize and
  // Size are then those of the turned screen (width and height swapped at 90 and 270), and
  // the next frame is drawn whole. k0 until set.
  virtual void SetRotation(Rotation rotation) = 0;
  // Whether the device turns the picture itself (a DRM plane), not the writer.
  virtual bool TurnedByDisplay() const { return false; }
  // How the screen says its panel is mounted, as the picture must be turned to stand upright
  // (a DRM connector's "panel orientation"); k0 where it says nothing.
  virtual Rotation PanelRotation() const { return Rotation::k0; }
};

}  // namespace fbdraw
