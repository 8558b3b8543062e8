#pragma once

#include <span>

#include "base/result.h"
#include "fbdraw/model/font_metrics.h"
#include "fbdraw/model/grid.h"

namespace dashboard {

// A size in character cells.
struct GridSize {
  int columns = 0;
  int rows = 0;
  friend bool operator==(const GridSize&, const GridSize&) = default;
};

// What a screen needs of a grid, stated once; the font-size choice (font_choice.h) and the
// header's place are worked out from it. Sizes are the screen's own rows, below the header.
struct ScreenNeeds {
  // The standard layout drawn whole, and the smallest grid on which it still shows every
  // reading (closed up, shortened), with the leading its cells need.
  GridSize standard;
  GridSize standardMinimum;
  fbdraw::Leading standardLeading = fbdraw::Leading::kNone;
  // The compact layout, for screens too small for the standard one: the grid its font size
  // is chosen for, the smallest grid on which it shows every reading, and its leading.
  GridSize compact;
  GridSize compactMinimum;
  fbdraw::Leading compactLeading = fbdraw::Leading::kNone;
};

// Whether the standard, or the compact, layout shows every reading on a grid of that size.
inline bool StandardFits(const ScreenNeeds& needs, int width, int height) {
  return width >= needs.standardMinimum.columns && height >= needs.standardMinimum.rows;
}
inline bool CompactFits(const ScreenNeeds& needs, int width, int height) {
  return width >= needs.compactMinimum.columns && height >= needs.compactMinimum.rows;
}

// What a dashboard shows: its readings are taken once a frame (Sample) and laid out on
// each showing screen's grid (Draw), whatever the grid's size. Sample and Draw come from
// one thread, the frame loop's.
class Screen {
 public:
  virtual ~Screen() = default;
  // Frames per second the screen wants; read once, when the frame loop starts.
  virtual double FramesPerSecond() const = 0;
  // The grids the screen needs (font_choice.h picks each display's font size from it).
  virtual ScreenNeeds Needs() const = 0;
  // Takes this frame's readings, to be drawn on grids of these sizes (what only some sizes
  // show, such as the header's `uptime`, may be left out for others). An error means no
  // frame this time.
  virtual base::Status Sample(std::span<const GridSize> grids) = 0;
  // Lays the last sample out on the whole grid, at the grid's size: the grid is cleared
  // first. Before the first Sample it draws what a screen with no readings shows.
  virtual void Draw(fbdraw::CharGrid& grid) const = 0;
  // Whether the screen shows every reading on a grid of that size, so that the header may
  // give its rows up for it (HeaderWrapper). By default: where either layout of Needs fits;
  // a screen that returns false everywhere keeps the header on every grid.
  virtual bool Fits(int width, int height) const {
    const ScreenNeeds needs = Needs();
    return StandardFits(needs, width, height) || CompactFits(needs, width, height);
  }
};

// Takes a sample and draws it: one frame of one screen, as the frame loop makes it on a
// single grid.
inline base::Status DrawFrame(Screen& screen, fbdraw::CharGrid& grid) {
  const GridSize size{grid.Width, grid.Height};
  if (auto st = screen.Sample({&size, 1}); !st.ok()) return st;
  screen.Draw(grid);
  return base::Ok();
}

}  // namespace dashboard
