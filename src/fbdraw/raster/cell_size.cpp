/*
 * Sizes a grid's cells from its upright regular face: width from the outline of M, height from the
 * vertical metrics.
 */
#include "fbdraw/raster/cell_size.h"

#include "fbdraw/model/font_metrics.h"
#include "fbdraw/raster/glyph_outline.h"

namespace fbdraw {

base::Status MeasureCharSize(CharGrid& grid) {
  auto font = grid.Font("regular", font::Slant::kUpright);
  if (!font.ok()) return font.error();
  const std::int32_t p = FaceScale(grid.FontSize);
  int width = 0;  // when the face cannot give the glyph
  if (auto face = (*font)->NewFace(); face.ok()) {
    const FT_UInt m = FT_Get_Char_Index(face->get(), U'M');
    if (FT_Outline* outline = LoadScaledOutline(face->get(), m, p, (*font)->UnitsPerEM())) {
      FT_BBox box;
      FT_Outline_Get_CBox(outline, &box);
      // The box is in 26.6 fixed point: 640 units make 10 pixels.
      width = Round26_6(static_cast<std::int32_t>(box.xMax - box.xMin));
    }
  }
  const VerticalMetrics vm = FaceVerticalMetrics(**font, p);
  // A width left at 0 still returns Ok, and Render then paints no bands.
  grid.CharWidth = width;
  grid.CharHeight = Round26_6(vm.Ascent + vm.Descent);
  return base::Ok();
}

}  // namespace fbdraw
