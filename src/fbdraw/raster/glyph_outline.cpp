#include "fbdraw/raster/glyph_outline.h"

#include "fbdraw/model/font_metrics.h"

namespace fbdraw {

std::int32_t ScaleUnitsUp(std::int64_t units, std::int32_t p, int unitsPerEM) {
  if (unitsPerEM <= 0) return 0;
  const std::int64_t num = units * p;
  // Ceiling division for either sign (C++ division truncates toward zero).
  std::int64_t q = num / unitsPerEM;
  if (num % unitsPerEM != 0 && num > 0) ++q;
  return static_cast<std::int32_t>(q);
}

VerticalMetrics FaceVerticalMetrics(const font::ParsedFont& font, std::int32_t p) {
  VerticalMetrics m;
  m.Ascent = ScaleUnitsUp(font.Ascender(), p, font.UnitsPerEM());
  m.Descent = ScaleUnitsUp(-static_cast<std::int64_t>(font.Descender()), p, font.UnitsPerEM());
  return m;
}

FT_Outline* LoadScaledOutline(FT_Face face, FT_UInt glyph, std::int32_t p, int unitsPerEM) {
  // Font units, so that the scale is exactly p / unitsPerEM: FreeType's own scaling goes
  // through a 16.16 factor and, for fonts that ask for integer ppems, a rounded size.
  if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) {
    return nullptr;
  }
  FT_GlyphSlot slot = face->glyph;
  if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return nullptr;
  FT_Outline* outline = &slot->outline;
  for (short i = 0; i < outline->n_points; ++i) {
    FT_Vector& v = outline->points[i];
    v.x = ScaleUnits(v.x, p, unitsPerEM);
    v.y = ScaleUnits(v.y, p, unitsPerEM);
  }
  return outline;
}

}  // namespace fbdraw
