#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/sync.h"
#include "dashboard/screen.h"
#include "fbdraw/display/screen_frames.h"
#include "fbdraw/model/font_metrics.h"
#include "fbdraw/model/grid.h"

namespace dashboard {

// The period of a frame ticker: one second divided by the frame rate, truncated to whole
// nanoseconds. A rate that is not greater than 0 (NaN included) counts as 1; a rate above
// 1000 (infinity included) counts as 1000, so the period is never below 1 ms; a rate so
// small that the period would pass a century gets a century.
std::chrono::nanoseconds FramePeriod(double framesPerSecond);

// A screen's font size and the leading of its cells.
struct FontChoice {
  double size = 24;
  fbdraw::Leading leading = fbdraw::Leading::kNone;
};

// One frame loop for every screen that shows: at each tick of the screen's frame rate it
// takes one sample and lays it out on each showing screen's grid, then hands the grids to
// the screens' owner in one WriteFrame. Each screen gets its own font size and grid when it
// shows (ScreenShown); readings are taken once a frame however many screens there are, so a
// CPU percentage covers the time since the last frame.
class Dashboard final : public fbdraw::ScreenListener {
 public:
  // fontSize (--font-size) holds for every screen; none: chosen for each screen's pixel size
  // from the screen's needs (font_choice.h). Listens to frames until destroyed; the screen
  // and frames must outlive the dashboard.
  Dashboard(Screen& screen, fbdraw::ScreenFrames& frames,
            std::optional<double> fontSize = std::nullopt);
  // Stops the frame thread, as Stop does, and stops listening.
  ~Dashboard() override;
  Dashboard(const Dashboard&) = delete;
  Dashboard& operator=(const Dashboard&) = delete;

  // Chooses the screen's font size, leading and grid for its pixel size and prints the
  // font and grid lines once for each screen and size. A size whose cell comes out 0 or
  // less wide or high leaves the screen without a grid (nothing drawn on it), logged.
  void ScreenShown(const fbdraw::ScreenId& id, std::pair<int, int> pixelSize) override;
  // Drops the screen's grid; a frame being written keeps it until the write returns.
  void ScreenGone(const fbdraw::ScreenId& id) override;
  // Asks for a frame at once instead of at the next tick (the ticks after it keep their
  // times). From any thread; before Start the first frame comes at Start.
  void DrawNow() override;

  // The font and grid chosen for the screen, when it shows with a grid.
  std::optional<FontChoice> FontOf(const fbdraw::ScreenId& id) const;
  std::optional<GridSize> GridOf(const fbdraw::ScreenId& id) const;

  // Starts the frame thread, which draws a first frame at once. Fails when the thread cannot
  // start.
  base::Status Start();
  // Ends the frame thread and waits for it; from any thread, also before Start or again.
  void Stop();

 private:
  // A showing screen. The grid is shared with a frame being written, which keeps a grid
  // replaced meanwhile alive; version tells a grid replaced since the frame was drawn.
  struct Shown {
    fbdraw::ScreenId id;
    FontChoice font;
    std::shared_ptr<fbdraw::CharGrid> grid;
    unsigned version = 0;
  };
  FontChoice fontFor(std::pair<int, int> pixelSize) const;
  void run();
  void frame();

  Screen& screen_;  // sampled and drawn on the frame thread only
  fbdraw::ScreenFrames& frames_;
  const std::optional<double> fontSize_;
  base::StopSignal stop_;
  base::Ticker ticker_;

  mutable std::mutex mu_;  // guards shown_, printed_ and nextVersion_; never held in WriteFrame
  std::map<fbdraw::ScreenId, Shown> shown_;
  // The font choice and pixel size each screen's lines were last printed for.
  std::map<fbdraw::ScreenId, std::tuple<double, fbdraw::Leading, int, int>> printed_;
  unsigned nextVersion_ = 1;
  // The frame thread's: the screens of the frame being drawn and their grid sizes.
  std::vector<Shown> drawing_;
  std::vector<GridSize> sizes_;

  std::jthread thread_;  // last: ended before what it uses goes
};

}  // namespace dashboard
