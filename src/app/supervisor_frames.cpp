/*
 * Show stores the current screen's id for WriteFrame under the mutex, while the listener and
 * gridFor are called with it released, so a call back into this class from them cannot deadlock.
 */
#include "app/supervisor_frames.h"

namespace app {

void SupervisorFrames::SetListener(fbdraw::ScreenListener* listener) { listener_ = listener; }

void SupervisorFrames::Show() {
  const std::string& device = display_.Device();
  const fbdraw::ScreenId id{device, "", device};
  fbdraw::ScreenId gone;
  {
    std::lock_guard lock(mu_);
    gone = id_;
    id_ = id;
  }
  if (!listener_) return;
  // At the first Show the old id is still empty, and a return on the same device gives an equal
  // one: neither counts as a loss.
  if (!gone.node.empty() && !(gone == id)) listener_->ScreenGone(gone);
  listener_->ScreenShown(id, display_.PixelSize());
}

int SupervisorFrames::WriteFrame(
    const std::function<fbdraw::CharGrid*(const fbdraw::ScreenId&)>& gridFor) {
  fbdraw::ScreenId id;
  {
    std::lock_guard lock(mu_);
    id = id_;
  }
  fbdraw::CharGrid* grid = gridFor(id);
  if (grid == nullptr) return 0;
  const std::pair<int, int> cell{grid->CharWidth, grid->CharHeight};
  {
    std::lock_guard lock(mu_);
    // From the initial 0x0, a first 8x16 grid sets the size; further 8x16 frames skip the call.
    if (cell != cell_) {
      cell_ = cell;
      display_.SetCharSize(cell.first, cell.second);
    }
  }
  return display_.Write(*grid).ok() ? 1 : 0;
}

}  // namespace app
