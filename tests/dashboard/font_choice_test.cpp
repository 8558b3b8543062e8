#include "dashboard/font_choice.h"

#include <gtest/gtest.h>

namespace dashboard {
namespace {

using fbdraw::Leading;

// The largest size whose cells fit, down to the smallest legible one, passing over sizes
// whose cell is narrower than half the size.
TEST(LargestLegibleFontSize, PassesOverSqueezedCells) {
  const struct {
    int w, h, cols, rows;
    double want;
  } cases[] = {
      {80, 160, 20, 4, 8},    // 9 points has the same 4-pixel cell as 8, squeezed
      {100, 160, 20, 4, 10},  // 5-pixel cells at 10 points
      {128, 64, 20, 4, 12},  {128, 32, 20, 4, 8},  // 8-pixel rows: 8 points, no leading
      {60, 20, 20, 4, 8},                          // nothing fits: the smallest legible size
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LargestLegibleFontSize(c.w, c.h, c.cols, c.rows, Leading::kNone), c.want)
        << c.w << "x" << c.h;
  }
  EXPECT_EQ(LargestFittingFontSize(80, 160, 20, 4, Leading::kNone), 9);
}

// Where the standard and the compact layouts want different leadings, the leading follows
// the layout the screen draws on the grid it gets at that size.
TEST(ChooseLeading, FollowsTheLayoutDrawn) {
  const ScreenNeeds needs{.standard = {40, 10},
                          .standardMinimum = {30, 8},
                          .standardLeading = Leading::kThreePixels,
                          .compact = {20, 4},
                          .compactMinimum = {13, 4},
                          .compactLeading = Leading::kNone};
  const struct {
    int w, h;
    Leading want;
  } cases[] = {
      {1920, 1080, Leading::kThreePixels},  // the standard layout below the header
      {200, 64, Leading::kNone},            // 8 points: 50 x 8 cells, 50 x 5 below the header
      {40, 16, Leading::kThreePixels},      // fits nothing: the standard layout's leading
  };
  for (const auto& c : cases) {
    const double size = ChooseFontSize(needs, c.w, c.h);
    EXPECT_EQ(ChooseLeading(needs, c.w, c.h, size), c.want) << c.w << "x" << c.h;
  }
}

}  // namespace
}  // namespace dashboard
