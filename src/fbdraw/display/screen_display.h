#pragma once

#include <string>
#include <utility>

#include "base/result.h"
#include "fbdraw/model/interfaces.h"
#include "fbdraw/model/rotation.h"

namespace fbdraw {

// What a look at a display's device found.
struct DisplayCheck {
  enum class State {
    kSame,     // the device shows what the display was opened for
    kChanged,  // it works, but the display must be opened again: a new mode, another monitor
    kLost,     // it is gone or no longer answers
  };
  State state = State::kSame;
  std::string cause;  // what changed or failed, for the log; empty when the same
};

// How far a look at a device goes.
enum class CheckDepth {
  kCheap,  // an ioctl or two, no output probing: cheap enough for once a second
  kProbe,  // also what costs more: a DRM card's connectors are probed (after a device event)
};

// A display on a real screen, as the programs drive it: the Linux framebuffer display and the
// DRM/KMS display. Frames are written on one thread; ReleaseScreen and AcquireScreen come
// from another (the one that takes the console's switch signals).
class ScreenDisplay : public FramebufferDisplay {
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

  // Whether the device still works as opened. The calls come from one thread; they may
  // overlap with Write from another. A display that cannot tell is always the same.
  virtual DisplayCheck CheckDevice(CheckDepth depth) {
    (void)depth;
    return {};
  }
  // The display was opened after another went away: a device that has just appeared may
  // have a mode nobody has set on the screen yet (a framebuffer is asked to set its own mode
  // again). Failures are for the log; frames are drawn either way.
  virtual base::Status Activate() { return base::Ok(); }
  // The device is gone: releases what the display holds without calls that can only fail
  // (a DRM card's CRTC is not restored, its buffers go with the descriptor). Close afterwards
  // does nothing more.
  virtual void Abandon() {}
  // The device and its mode, for the start-up line: "/dev/fb1: 800x480, 16 bits per pixel",
  // "/dev/dri/card0, connector HDMI-A-1: 1920x1080"; by default the device and pixel size.
  virtual std::string Describe();
};

}  // namespace fbdraw
