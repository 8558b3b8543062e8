#pragma once

#include <mutex>
#include <utility>

#include "fbdraw/display/display_supervisor.h"
#include "fbdraw/display/screen_frames.h"

namespace app {

// The supervisor's one display as the screens the frame loop writes to: one screen, named
// after the display's device, shown by Show (at start and on each return).
class SupervisorFrames final : public fbdraw::ScreenFrames {
 public:
  explicit SupervisorFrames(fbdraw::DisplaySupervisor& display) : display_(display) {}

  void SetListener(fbdraw::ScreenListener* listener) override;
  // Writes the grid given for the one screen, handing its cell size to the display first.
  int WriteFrame(const std::function<fbdraw::CharGrid*(const fbdraw::ScreenId&)>& gridFor) override;
  // Tells the listener that the display shows at its pixel size (already turned); a display
  // on another device than the last one's is a screen gone and another shown.
  void Show();

 private:
  fbdraw::DisplaySupervisor& display_;
  fbdraw::ScreenListener* listener_ = nullptr;  // set before Show
  std::mutex mu_;                               // guards id_ and cell_
  fbdraw::ScreenId id_;
  std::pair<int, int> cell_{0, 0};  // the cell size last handed to the display
};

}  // namespace app
