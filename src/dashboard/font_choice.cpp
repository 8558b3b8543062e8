/*
 * Picks the font size and cell leading for a display by trying sizes against the grids a screen
 * says it needs. ChooseFontSize searches for the standard layout first and falls back to the
 * compact one; ChooseLeading then takes the chosen size and works out which layout will be drawn
 * there. Both must count the header's rows as HeaderWrapper does, or the cells would suit a layout
 * that is not drawn.
 */
#include "dashboard/font_choice.h"

#include <algorithm>

#include "dashboard/header_wrapper.h"

namespace dashboard {

namespace {

// Whether the standard layout shows every reading below the header at that size.
bool standardFitsAt(const ScreenNeeds& needs, int pixelWidth, int pixelHeight, double fontSize) {
  auto grid = fbdraw::CalculateGridSize(pixelWidth, pixelHeight, kFontFamily, fontSize,
                                        needs.standardLeading);
  return grid.ok() && StandardFits(needs, grid->first, grid->second - HeaderWrapper::kHeaderRows);
}

// The largest whole size from largest down to above smallest whose cell `accepts` and makes
// a grid of at least cols x rows on the display; smallest when none does.
template <typename Accept>
double LargestSizeWhere(int pixelWidth, int pixelHeight, int cols, int rows,
                        fbdraw::Leading leading, int largest, int smallest, Accept accepts) {
  // The loop stops above smallest, so that size is returned unmeasured: a caller that gets it back
  // cannot tell a fit from a failure.
  for (int size = largest; size > smallest; --size) {
    auto cell = fbdraw::MeasureCharDimensions(kFontFamily, size, leading);
    // The cell is checked for positive sides before the divisions below, which would otherwise
    // divide by zero.
    if (!cell.ok() || cell->Width <= 0 || cell->Height <= 0 || !accepts(*cell, size)) continue;
    if (pixelWidth / cell->Width >= cols && pixelHeight / cell->Height >= rows) return size;
  }
  return smallest;
}

}  // namespace

double LargestFittingFontSize(int pixelWidth, int pixelHeight, int cols, int rows,
                              fbdraw::Leading leading, int largest, int smallest) {
  return LargestSizeWhere(pixelWidth, pixelHeight, cols, rows, leading, largest, smallest,
                          [](const auto&, int) { return true; });
}

double LargestLegibleFontSize(int pixelWidth, int pixelHeight, int cols, int rows,
                              fbdraw::Leading leading, int largest) {
  // Doubling the width avoids an integer half: 9 / 2 is 4 and would let a 4-pixel cell pass at
  // size 9, while 2 * 4 >= 9 does not.
  return LargestSizeWhere(pixelWidth, pixelHeight, cols, rows, leading, largest,
                          kSmallestLegibleFontSize,
                          [](const auto& cell, int size) { return 2 * cell.Width >= size; });
}

int LargestFontSizeFor(int pixelWidth, int pixelHeight) {
  // The tighter side decides: 3840 x 1080 gives min(3, 1) = 1. A display under 1280 x 720 gives 0,
  // which is raised to 1.
  const int k = std::max(1, std::min(pixelWidth / 1280, pixelHeight / 720));
  return 24 * k;
}

double ChooseFontSize(const ScreenNeeds& needs, int pixelWidth, int pixelHeight) {
  const int largest = LargestFontSizeFor(pixelWidth, pixelHeight);
  const double standard = LargestFittingFontSize(pixelWidth, pixelHeight, needs.standard.columns,
                                                 needs.standard.rows + HeaderWrapper::kHeaderRows,
                                                 needs.standardLeading, largest);
  // A result above the minimum was measured to fit; the minimum itself may be only the fallback,
  // so it is checked here.
  if (standard > kSmallestLegibleFontSize ||
      standardFitsAt(needs, pixelWidth, pixelHeight, standard)) {
    return standard;
  }
  // No header rows are added, since the compact layout may take the whole grid.
  return LargestLegibleFontSize(pixelWidth, pixelHeight, needs.compact.columns, needs.compact.rows,
                                needs.compactLeading, largest);
}

fbdraw::Leading ChooseLeading(const ScreenNeeds& needs, int pixelWidth, int pixelHeight,
                              double fontSize) {
  if (standardFitsAt(needs, pixelWidth, pixelHeight, fontSize)) return needs.standardLeading;
  auto grid = fbdraw::CalculateGridSize(pixelWidth, pixelHeight, kFontFamily, fontSize,
                                        needs.compactLeading);
  if (!grid.ok()) return needs.standardLeading;
  // The screen's grid there: below the header where the header is kept.
  const auto [cols, rows] = *grid;
  const auto fits = [&needs](int w, int h) {
    return StandardFits(needs, w, h) || CompactFits(needs, w, h);
  };
  // With a compact minimum of 10 rows and a 12-row grid too small for the standard layout, 9 rows
  // would be left, so the header goes and all 12 count.
  const int screenRows =
      HeaderWrapper::KeepsHeader(fits, cols, rows) ? rows - HeaderWrapper::kHeaderRows : rows;
  return !StandardFits(needs, cols, screenRows) && CompactFits(needs, cols, screenRows)
             ? needs.compactLeading
             : needs.standardLeading;
}

}  // namespace dashboard
