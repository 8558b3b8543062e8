#pragma once

#include "dashboard/screen.h"
#include "fbdraw/model/font_metrics.h"

namespace dashboard {

// The family every dashboard grid is drawn in.
inline constexpr const char* kFontFamily = "ibmplexmono";

// The largest whole font size from largest down to smallest at which cells of that leading
// make a grid of at least cols x rows on a display of that many pixels; smallest when none
// does. Depends on nothing but its arguments and the embedded fonts, and prints nothing.
double LargestFittingFontSize(int pixelWidth, int pixelHeight, int cols, int rows,
                              fbdraw::Leading leading, int largest = 24, int smallest = 8);

// The smallest font size at which every glyph of the embedded faces keeps its strokes in a
// cell: at 7 pixels and below letters fill in, merge with their neighbours in the 3-pixel
// cells or come out alike ("L" and "l" in FreeType's hinted 1-bit rendering).
inline constexpr int kSmallestLegibleFontSize = 8;

// As LargestFittingFontSize down to kSmallestLegibleFontSize, but passing over sizes whose
// cell is narrower than half the size (9 points in a 4-pixel cell): there each glyph
// overlaps its neighbours so far that digits run together ("58%" reads "82%"), while the
// size below draws them apart.
double LargestLegibleFontSize(int pixelWidth, int pixelHeight, int cols, int rows,
                              fbdraw::Leading leading, int largest = 24);

// The largest font size worth choosing on a display of that many pixels: 24 points times k,
// where k = max(1, floor(min(width / 1280, height / 720))), so that 1920 x 1080 and smaller
// keep 24 points and a larger screen is filled in proportion (48 at 2560 x 1440, 72 at
// 3840 x 2160) rather than left mostly empty.
int LargestFontSizeFor(int pixelWidth, int pixelHeight);

// The font size a screen with these needs draws at on a display of that many pixels: the
// largest whole size at which its standard layout fits whole below the header, at most
// LargestFontSizeFor; where none does, 8 points if the standard layout still shows every
// reading below the header there, otherwise the largest legible size at which the compact
// layout's grid fits without the header, and 8 where none does.
double ChooseFontSize(const ScreenNeeds& needs, int pixelWidth, int pixelHeight);

// The cell's leading at that font size: the compact layout's where the screen then draws
// its compact layout (on the rows the header leaves it, or on the whole grid where the
// header gives its rows up), the standard layout's wherever it draws the standard one.
fbdraw::Leading ChooseLeading(const ScreenNeeds& needs, int pixelWidth, int pixelHeight,
                              double fontSize);

}  // namespace dashboard
