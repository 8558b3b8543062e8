/*
 * Draws a grid by handing the frame renderer the image itself as its target. Begin sizes the
 * image, Band lends out its rows, and Painted fills in the single-colour spans. The free functions
 * use a temporary renderer, so they keep no glyphs between calls.
 */
#include "fbdraw/raster/grid_render.h"

#include <climits>

#include "fbdraw/raster/composite.h"

namespace fbdraw {
namespace {

// The whole image, painted band by band straight into its rows.
class ImageTarget final : public FrameTarget {
 public:
  explicit ImageTarget(Image& out) : out_(out) {}
  void Begin(int imageWidth, int imageHeight, bool) override {
    out_.Width = imageWidth;
    out_.Height = imageHeight;
    // resize keeps old bytes, so this relies on a whole frame following. The cast widens first:
    // 30000 x 20000 x 4 would overflow a 32-bit int.
    out_.Pix.resize(static_cast<std::size_t>(imageWidth) * imageHeight * 4);
  }
  BandPixels Band(int top, int, int) override {
    return {out_.PixelAt(0, top), static_cast<std::size_t>(out_.Stride())};
  }
  void Painted(int, int, std::span<const BandSpan> spans) override {
    for (const BandSpan& s : spans) {
      // Already in the image, written through the pointer from Band.
      if (s.painted) continue;
      for (int y = s.rect.y0; y < s.rect.y1; ++y) {
        FillPixels(out_.PixelAt(s.rect.x0, y), s.rect.x1 - s.rect.x0, s.colour);
      }
    }
  }

 private:
  Image& out_;
};

}  // namespace

base::Status GridImageRenderer::RenderInto(CharGrid& grid, Image& out) {
  // The caller may have changed the image since the last call: every pixel is painted.
  renderer_.ForgetScreen();
  ImageTarget target(out);
  // INT_MAX disables clipping. A failed measurement returns before Begin, so out is untouched.
  return renderer_.Render(grid, {.clipWidth = INT_MAX, .clipHeight = INT_MAX}, target);
}

base::Result<Image> GridImageRenderer::Render(CharGrid& grid) {
  Image img;
  if (auto st = RenderInto(grid, img); !st.ok()) return st.error();
  return img;
}

base::Result<Image> RenderGrid(CharGrid& grid) { return GridImageRenderer().Render(grid); }

base::Status RenderGridInto(CharGrid& grid, Image& out) {
  return GridImageRenderer().RenderInto(grid, out);
}

}  // namespace fbdraw
