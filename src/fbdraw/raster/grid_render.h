#pragma once

#include "base/result.h"
#include "fbdraw/model/grid.h"
#include "fbdraw/model/image.h"

namespace fbdraw {

// The rasteriser's side of CharGrid besides Render and RenderInto (grid_render.cpp).

// Measures the grid's cell size and stores it in CharWidth and CharHeight: the ink width
// of M and ascent + descent of the family's upright regular face at the grid's size, as a
// render does when either is 0. Fails when that face cannot be loaded.
base::Status MeasureCharSize(CharGrid& grid);

// The image CharGrid::Render makes, made the plain way to check the frame renderer
// against: every background pixel written singly, and for every non-space cell a new face,
// its ascent and the glyph rasterised in place through a clip rectangle that is the whole
// image. Slow; not for frames.
base::Result<Image> RenderReference(CharGrid& grid);

}  // namespace fbdraw
