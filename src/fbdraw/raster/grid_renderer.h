#pragma once

#include <cstddef>
#include <memory>

#include "base/result.h"
#include "fbdraw/model/font_cache.h"
#include "fbdraw/model/grid.h"
#include "fbdraw/model/image.h"
#include "fbdraw/raster/glyph_cache.h"
#include "font/font.h"

namespace fbdraw {

class FrameRenderer;

// What the rasteriser keeps in a grid between frames: rasterised glyphs, and the renderer
// behind CharGrid::Render and RenderInto, kept so that its memory is reused.
struct RenderResources final : GridRenderState {
  RenderResources();
  ~RenderResources() override;
  GlyphCache glyphs;
  std::unique_ptr<FrameRenderer> imageRenderer;
};

// The rasteriser's access to a grid's font cache, shared by the frame renderer, the
// reference renderer and their tests.
class GridRenderer {
 public:
  static base::Result<std::shared_ptr<const font::ParsedFont>> GetFont(
      CharGrid& grid, const font::FontWeight& weight, bool italic) {
    return grid.getFont(weight, italic);
  }
  // Number of parsed fonts in the grid's cache.
  static std::size_t LoadedFonts(CharGrid& grid);
  // The grid's font cache, with the render lock.
  static FontCache& Cache(CharGrid& grid) { return *grid.fontCache_; }
  // The grid's render resources, made on first use; the caller holds the render lock.
  static RenderResources& Resources(CharGrid& grid);
  // Measures and stores the grid's cell size, as a render does when it is 0.
  static base::Status MeasureCharSize(CharGrid& grid) { return grid.computeCharSize(); }

  // The whole image behind CharGrid::Render and RenderInto, made by the frame renderer
  // (frame_renderer.h): backgrounds a row of pixels at a time, then glyph masks reused from
  // the grid's glyph cache.
  static base::Status Render(CharGrid& grid, Image& out);

  // The same image made the plain way, to check the frame renderer against: every
  // background pixel written singly, and for every non-space cell a new face, its ascent
  // and the glyph rasterised in place through a clip rectangle that is the whole image.
  // Slow; not for frames.
  static base::Result<Image> RenderReference(CharGrid& grid);
};

}  // namespace fbdraw
