#pragma once

#include "base/result.h"
#include "fbdraw/model/grid.h"
#include "fbdraw/model/image.h"
#include "fbdraw/raster/frame_renderer.h"

namespace fbdraw {

// Rasterises grids into RGBA images, keeping its glyphs and memory from one call to the
// next. When CharWidth or CharHeight is 0 the cell size is measured first; that
// measurement is the only way to fail. Owned by one task.
class GridImageRenderer {
 public:
  // Into an existing image, reusing its memory: the image is resized to the grid and every
  // pixel is rewritten. On failure the image is left as it was.
  base::Status RenderInto(CharGrid& grid, Image& out);
  base::Result<Image> Render(CharGrid& grid);

 private:
  FrameRenderer renderer_;
};

// One image with a renderer of its own, for a grid drawn once.
base::Result<Image> RenderGrid(CharGrid& grid);
base::Status RenderGridInto(CharGrid& grid, Image& out);

// The image RenderGrid makes, made the plain way to check the frame renderer against:
// every background pixel written singly, and for every non-space cell a new face, its
// ascent and the glyph rasterised in place through a clip rectangle that is the whole
// image. Slow; not for frames.
base::Result<Image> RenderReference(CharGrid& grid);

}  // namespace fbdraw
