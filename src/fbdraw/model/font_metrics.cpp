/*
 * Turns a font size into a character cell and a display size into a grid of such cells. The size
 * becomes a 26.6 fixed-point scale, the advance of M is scaled by it from font units, and both are
 * rounded to pixels. Measure does this work for the printing and the silent function alike, and
 * the grid calculation builds on the silent one.
 */
#include "fbdraw/model/font_metrics.h"
#include "font/font.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>

#include "base/log.h"

namespace fbdraw {

std::int32_t FaceScale(double size) {
  // The negated test catches NaN too.
  if (!(size > 0)) size = 12;
  const double p = std::floor(size * 64 + 0.5);
  // Capped while still a double, because casting a larger value to int32 would be undefined.
  if (p >= 2147483647.0) return 2147483647;
  return static_cast<std::int32_t>(p);
}

std::string Format26_6(std::int32_t v) {
  // Widened so that negating the lowest int32 cannot overflow. The sign is split off first, so -70
  // prints as "-1:06".
  std::int64_t m = v;
  const char* sign = "";
  if (m < 0) {
    sign = "-";
    m = -m;
  }
  return fmt::format("{}{}:{:02d}", sign, m >> 6, m & 63);
}

std::int32_t ScaleUnits(std::int64_t units, std::int32_t p, int unitsPerEM) {
  if (unitsPerEM <= 0) return 0;
  const std::int64_t num = units * p;
  const std::int64_t half = unitsPerEM / 2;
  // Division truncates towards zero, so negatives are negated, rounded and negated back. For 600
  // units at p = 896 and 1000 units per em, (537600 + 500) / 1000 gives 538.
  const std::int64_t q = num >= 0 ? (num + half) / unitsPerEM : -((-num + half) / unitsPerEM);
  return static_cast<std::int32_t>(q);
}

namespace {

// Advance width of M (or of the missing glyph) in font units; 0 when it cannot be loaded.
long AdvanceOfM(const font::ParsedFont& font) {
  auto face = font.NewFace();
  if (!face.ok()) return 0;
  FT_Face f = face->get();
  const FT_UInt glyph = FT_Get_Char_Index(f, U'M');  // 0: the missing glyph
  // With FT_LOAD_NO_SCALE the advance comes back in font units, which ScaleUnits expects.
  if (FT_Load_Glyph(f, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) != 0) return 0;
  return f->glyph->metrics.horiAdvance;
}

}  // namespace

namespace {

struct Measured {
  CharDimensions cell;
  std::int32_t advance = 0;  // 26.6
  std::int32_t height = 0;   // 26.6
};

base::Result<Measured> Measure(const font::FontFamily& fontFamily, double fontSize,
                               Leading leading) {
  auto loaded = font::LoadFont(fontFamily, "regular", font::Slant::kUpright);
  if (!loaded.ok()) {
    loaded = font::ParsedFont::Parse(font::FallbackFontData());
    // Prefers the underlying cause, when there is one, over the error that wraps it.
    if (!loaded.ok()) return loaded.error().Cause() ? *loaded.error().Cause() : loaded.error();
  }
  const font::ParsedFont& font = **loaded;
  Measured m;
  const std::int32_t p = FaceScale(fontSize);
  m.advance = ScaleUnits(AdvanceOfM(font), p, font.UnitsPerEM());
  m.height = p;
  // An advance of 538 rounds to 8 and gives a width of 7. An advance of 0, from a glyph that
  // failed to load, gives -1, which CalculateGridSize rejects.
  m.cell.Width = Round26_6(m.advance) - 1;
  m.cell.Height = Round26_6(m.height);
  if (leading == Leading::kThreePixels) m.cell.Height += 3;
  return m;
}

}  // namespace

base::Result<CharDimensions> MeasureCharDimensions(const font::FontFamily& fontFamily,
                                                   double fontSize, Leading leading) {
  auto m = Measure(fontFamily, fontSize, leading);
  if (!m.ok()) return m.error();
  return m->cell;
}

base::Result<CharDimensions> CalculateCharDimensions(const font::FontFamily& fontFamily,
                                                     double fontSize, Leading leading) {
  auto m = Measure(fontFamily, fontSize, leading);
  if (!m.ok()) return m.error();
  const CharDimensions d = m->cell;
  base::Print(fmt::format("Font metrics: advance={} (rounded={}), height={} (rounded={}{})\n",
                          Format26_6(m->advance), d.Width, Format26_6(m->height), d.Height,
                          leading == Leading::kThreePixels ? ", with +3 leading" : ""));
  return d;
}

base::Result<std::pair<int, int>> CalculateGridSize(int pixelWidth, int pixelHeight,
                                                    const font::FontFamily& fontFamily,
                                                    double fontSize, Leading leading) {
  auto d = MeasureCharDimensions(fontFamily, fontSize, leading);
  if (!d.ok()) return d.error();
  if (d->Width <= 0 || d->Height <= 0) {
    return base::Error(fmt::format("invalid character cell size {}x{}", d->Width, d->Height));
  }
  // Leftover pixels are dropped: a 7 x 14 cell on 1920 x 1080 gives 274 x 77 cells, with 2 pixels
  // unused in each direction.
  return std::pair{pixelWidth / d->Width, pixelHeight / d->Height};
}

}  // namespace fbdraw
