#pragma once

#include <string>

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

// A display that can tell whether its device still works as opened (the framebuffer and the
// DRM display). The calls come from one thread; they may overlap with Write from another.
class CheckedDisplay {
 public:
  virtual ~CheckedDisplay() = default;
  // A cheap look (an ioctl or two, no output probing), cheap enough for once a second; with
  // deep, after a device event, also what costs more (a DRM card's connectors are probed).
  virtual DisplayCheck CheckDevice(bool deep) = 0;
  // The display was opened after another went away: a device that has just appeared may
  // have a mode nobody has set on the screen yet (a framebuffer is asked to set its own mode
  // again). Failures are for the log; frames are drawn either way.
  virtual base::Status Activate() = 0;
  // The device is gone: releases what the display holds without calls that can only fail
  // (a DRM card's CRTC is not restored, its buffers go with the descriptor). Close afterwards
  // does nothing more.
  virtual void Abandon() = 0;
};

}  // namespace fbdraw
