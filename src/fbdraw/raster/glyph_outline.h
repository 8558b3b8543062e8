#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cstdint>

#include "base/utf8.h"
#include "font/font.h"

namespace fbdraw {

// The character actually drawn for a cell's rune: values that are not Unicode scalar
// values (negative, surrogates, above U+10FFFF) draw U+FFFD.
constexpr char32_t DrawnRune(std::int32_t rune) {
  return base::IsScalarValue(rune) ? static_cast<char32_t>(rune) : base::kReplacementChar;
}

// Font units scaled by p / unitsPerEM, rounded up to the next 1/64 pixel.
std::int32_t ScaleUnitsUp(std::int64_t units, std::int32_t p, int unitsPerEM);

// A face's vertical metrics at scale p, in 26.6: the horizontal header's ascender and
// negated descender scaled and rounded up. These are exact, unlike FreeType's size
// metrics, which round to whole pixels (and may round the ppem itself).
struct VerticalMetrics {
  std::int32_t Ascent = 0;
  std::int32_t Descent = 0;
};
VerticalMetrics FaceVerticalMetrics(const font::ParsedFont& font, std::int32_t p);

// Loads a glyph's outline in font units into the face's slot and scales it in place to
// p / unitsPerEM, each coordinate rounded to the nearest 1/64 pixel: the unhinted outline
// in 26.6, origin on the pen, y up. The face needs no size. Returns the slot's outline, or
// nullptr when the glyph cannot be loaded or has no outline. The outline stays valid until
// the next load on that face.
FT_Outline* LoadScaledOutline(FT_Face face, FT_UInt glyph, std::int32_t p, int unitsPerEM);

}  // namespace fbdraw
