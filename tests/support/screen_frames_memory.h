#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fbdraw/display/screen_frames.h"
#include "fbdraw/model/grid.h"

namespace testsupport {

// The screens' owner as a frame loop sees it, in memory: screens are shown and taken away by
// the test, and every grid written is kept as text with its size.
class MemoryScreenFrames final : public fbdraw::ScreenFrames {
 public:
  struct Written {
    fbdraw::ScreenId id;
    int width = 0, height = 0;
    double fontSize = 0;
    int charWidth = 0, charHeight = 0;
    std::string text;
  };

  void SetListener(fbdraw::ScreenListener* listener) override {
    std::lock_guard lock(mu_);
    listener_ = listener;
  }
  int WriteFrame(
      const std::function<fbdraw::CharGrid*(const fbdraw::ScreenId&)>& gridFor) override {
    std::vector<fbdraw::ScreenId> screens;
    {
      std::lock_guard lock(mu_);
      screens = screens_;
    }
    int written = 0;
    std::vector<Written> frame;
    for (const fbdraw::ScreenId& id : screens) {
      const fbdraw::CharGrid* grid = gridFor(id);
      if (grid == nullptr) continue;
      frame.push_back({id, grid->Width, grid->Height, grid->FontSize, grid->CharWidth,
                       grid->CharHeight, grid->ToText()});
      ++written;
    }
    std::lock_guard lock(mu_);
    frames_.push_back(std::move(frame));
    cv_.notify_all();
    return written;
  }

  // The screen shows: the listener hears it, then it is written to.
  void Show(const fbdraw::ScreenId& id, std::pair<int, int> pixelSize) {
    fbdraw::ScreenListener* listener = nullptr;
    {
      std::lock_guard lock(mu_);
      listener = listener_;
    }
    if (listener) listener->ScreenShown(id, pixelSize);
    std::lock_guard lock(mu_);
    if (std::find(screens_.begin(), screens_.end(), id) == screens_.end()) screens_.push_back(id);
  }
  // The screen goes: it is no longer written to, then the listener hears it.
  void Remove(const fbdraw::ScreenId& id) {
    fbdraw::ScreenListener* listener = nullptr;
    {
      std::lock_guard lock(mu_);
      screens_.erase(std::remove(screens_.begin(), screens_.end(), id), screens_.end());
      listener = listener_;
    }
    if (listener) listener->ScreenGone(id);
  }

  // Each WriteFrame: the grids it was given, one for each screen.
  std::vector<std::vector<Written>> Frames() const {
    std::lock_guard lock(mu_);
    return frames_;
  }
  // Waits, up to a bound that only a broken loop reaches, for at least n WriteFrame calls.
  bool WaitForFrames(std::size_t n) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return frames_.size() >= n; });
  }

 private:
  mutable std::mutex mu_;  // guards the fields below
  mutable std::condition_variable cv_;
  fbdraw::ScreenListener* listener_ = nullptr;
  std::vector<fbdraw::ScreenId> screens_;
  std::vector<std::vector<Written>> frames_;
};

}  // namespace testsupport
