#pragma once

#include <string>
#include <string_view>

#include "base/sprintf.h"
#include "fbdraw/model/grid.h"

namespace fbdraw {

// The writer's formatting, under the name its callers know.
using base::Sprintf;

// A cursor and a text style over a grid. The grid must outlive the writer.
class GridWriter {
 public:
  explicit GridWriter(CharGrid& grid) : Grid(&grid) {}

  CharGrid* Grid;
  int X = 0;
  int Y = 0;
  RGBA Foreground = White;
  RGBA Background = Black;
  font::FontWeight Weight = "regular";
  bool Italic = false;

  GridWriter& MoveAbs(int x, int y) {
    X = x;
    Y = y;
    return *this;
  }
  GridWriter& SetColor(RGBA c) {
    Foreground = c;
    return *this;
  }
  GridWriter& SetBackground(RGBA c) {
    Background = c;
    return *this;
  }
  GridWriter& SetWeight(font::FontWeight weight) {
    Weight = weight;
    return *this;
  }
  GridWriter& SetItalic(bool italic) {
    Italic = italic;
    return *this;
  }

  // Formats the arguments, writes the text at the cursor one code point per cell (cells
  // outside the grid are skipped) and advances X by the number of code points.
  template <typename... Args>
  GridWriter& Write(std::string_view format, const Args&... args) {
    return WriteText(Sprintf(format, args...));
  }

  // Writes text verbatim, as Write("%s", text) does.
  GridWriter& WriteText(std::string_view text);

  // A meter of width cells: full blocks for the filled part, medium shade for the rest,
  // in Red above 80, Yellow above 50, else Green. The foreground is restored afterwards.
  GridWriter& DrawMeter(double percent, int width);

  // The same meter drawn in a colour chosen by the caller instead of the thresholds.
  GridWriter& DrawMeterInColor(double percent, int width, RGBA color);
};

inline GridWriter NewGridWriter(CharGrid& grid) { return GridWriter(grid); }

// The number of filled cells of a meter: percent / 100 * width, truncated (NaN gives 0).
int MeterFill(double percent, int width);

// The meter's threshold colour for a clamped percentage.
RGBA MeterColor(double percent);

}  // namespace fbdraw
