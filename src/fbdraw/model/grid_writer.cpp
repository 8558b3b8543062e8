/*
 * Writes text and percentage meters into a grid from one shared cursor. Meters go through
 * WriteText cell by cell, so they advance X and take the current background, weight and slant like
 * any other text.
 */
#include "fbdraw/model/grid_writer.h"

#include <cmath>
#include <limits>

namespace fbdraw {

GridWriter& GridWriter::WriteText(std::string_view text) {
  const std::size_t n =
      Grid->WriteString(X, Y, text, Foreground, Background, Weight, font::SlantOf(Italic));
  // A cursor already far to the right stops at the largest column instead of wrapping
  // round to the left of the grid.
  const long long next = static_cast<long long>(X) + static_cast<long long>(n);
  X = next > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                             : static_cast<int>(next);
  return *this;
}

int MeterFill(double percent, int width) {
  // 55 percent of 10 cells gives 5.5, so 5 are filled.
  const double filled = percent / 100.0 * static_cast<double>(width);
  // NaN passes through the clamp, and converting it to int would be undefined.
  if (std::isnan(filled)) return 0;
  return static_cast<int>(filled);
}

RGBA MeterColor(double percent) {
  if (percent > 80) return Red;
  if (percent > 50) return Yellow;
  return Green;
}

namespace {
double ClampPercent(double percent) {
  if (percent < 0) return 0;
  if (percent > 100) return 100;
  return percent;  // NaN stays NaN
}
}  // namespace

GridWriter& GridWriter::DrawMeter(double percent, int width) {
  percent = ClampPercent(percent);
  return DrawMeterInColor(percent, width, MeterColor(percent));
}

GridWriter& GridWriter::DrawMeterInColor(double percent, int width, RGBA color) {
  // Direct callers skip DrawMeter's clamp, and an unbounded percentage could overflow the int
  // conversion in MeterFill.
  percent = ClampPercent(percent);
  const RGBA saved = Foreground;
  Foreground = color;
  const int filled = MeterFill(percent, width);
  for (int i = 0; i < width; ++i) WriteText(i < filled ? "█" : "▒");
  Foreground = saved;
  return *this;
}

}  // namespace fbdraw
