#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "base/result.h"
#include "font/font_family.h"

namespace fbdraw {

// Extra pixels below the font size in a character cell. Which one applies is a choice of
// the program: the shared code knows no program.
enum class Leading {
  kNone,         // cell height = font size in pixels
  kThreePixels,  // cell height = font size in pixels + 3
};

struct CharDimensions {
  int Width = 0;
  int Height = 0;
};

// The scale of a face at size points and 72 dpi: size * 64 rounded half up, in 26.6
// (pixels per em). A size of 0 or less is taken as 12.
std::int32_t FaceScale(double size);

// Rounds a 26.6 value to whole pixels, halves up.
constexpr int Round26_6(std::int32_t v) {
  return static_cast<int>((static_cast<std::int64_t>(v) + 32) >> 6);
}

// "14:26" for 922: whole pixels, a colon, the 64ths as at least two digits.
std::string Format26_6(std::int32_t v);

// Font units scaled by p / unitsPerEM to the nearest 1/64 pixel (halves away from zero).
std::int32_t ScaleUnits(std::int64_t units, std::int32_t p, int unitsPerEM);

// The character cell: the advance of M on the family's upright regular face (the embedded
// fallback face when the family cannot be loaded), rounded, less one; the font size in
// pixels plus the leading. Prints the metrics line on standard output.
base::Result<CharDimensions> CalculateCharDimensions(const font::FontFamily& fontFamily,
                                                     double fontSize, Leading leading);

// The same cell, printing nothing: for trying sizes before one is chosen.
base::Result<CharDimensions> MeasureCharDimensions(const font::FontFamily& fontFamily,
                                                   double fontSize, Leading leading);

// Whole cells of that size that fit in the pixel size. Fails, instead of dividing, when
// the cell width or height is 0 or less ("invalid character cell size %dx%d"). Prints
// nothing.
base::Result<std::pair<int, int>> CalculateGridSize(int pixelWidth, int pixelHeight,
                                                    const font::FontFamily& fontFamily,
                                                    double fontSize, Leading leading);

}  // namespace fbdraw
