// CharGrid's rendering entry points and its measured cell size.
#include <climits>
#include <mutex>

#include "fbdraw/model/font_cache.h"
#include "fbdraw/model/font_metrics.h"
#include "fbdraw/model/grid.h"
#include "fbdraw/raster/composite.h"
#include "fbdraw/raster/frame_renderer.h"
#include "fbdraw/raster/glyph_outline.h"
#include "fbdraw/raster/grid_render.h"

namespace fbdraw {

base::Status MeasureCharSize(CharGrid& grid) {
  auto font = grid.Font("regular", false);
  if (!font.ok()) return font.error();
  const std::int32_t p = FaceScale(grid.FontSize);
  int width = 0;  // when the face cannot give the glyph
  if (auto face = (*font)->NewFace(); face.ok()) {
    const FT_UInt m = FT_Get_Char_Index(face->get(), U'M');
    if (FT_Outline* outline = LoadScaledOutline(face->get(), m, p, (*font)->UnitsPerEM())) {
      FT_BBox box;
      FT_Outline_Get_CBox(outline, &box);
      width = Round26_6(static_cast<std::int32_t>(box.xMax - box.xMin));
    }
  }
  const VerticalMetrics vm = FaceVerticalMetrics(**font, p);
  grid.CharWidth = width;
  grid.CharHeight = Round26_6(vm.Ascent + vm.Descent);
  return base::Ok();
}

base::Result<Image> CharGrid::Render() {
  Image img;
  if (auto st = RenderInto(img); !st.ok()) return st.error();
  return img;
}

namespace {

// The whole image, painted band by band straight into its rows.
class ImageTarget final : public FrameTarget {
 public:
  explicit ImageTarget(Image& out) : out_(out) {}
  void Begin(int imageWidth, int imageHeight, bool) override {
    out_.Width = imageWidth;
    out_.Height = imageHeight;
    out_.Pix.resize(static_cast<std::size_t>(imageWidth) * imageHeight * 4);
  }
  BandPixels Band(int top, int, int) override {
    return {out_.PixelAt(0, top), static_cast<std::size_t>(out_.Stride())};
  }
  void Painted(int, int, std::span<const BandSpan> spans) override {
    for (const BandSpan& s : spans) {
      if (s.painted) continue;
      for (int y = s.rect.y0; y < s.rect.y1; ++y) {
        FillPixels(out_.PixelAt(s.rect.x0, y), s.rect.x1 - s.rect.x0, s.colour);
      }
    }
  }

 private:
  Image& out_;
};

// What Render keeps in the grid between calls: a frame renderer, so that its glyphs and
// its memory are reused.
struct ImageRenderer final : GridRenderState {
  FrameRenderer renderer;
};

}  // namespace

base::Status CharGrid::RenderInto(Image& out) {
  std::lock_guard lock(fontCache_->renderMu);
  std::unique_ptr<GridRenderState>& state = fontCache_->render;
  // Only this function makes the state, so it is always an ImageRenderer.
  if (!state) state = std::make_unique<ImageRenderer>();
  FrameRenderer& renderer = static_cast<ImageRenderer&>(*state).renderer;
  // The caller may have changed the image since the last call: every pixel is painted.
  renderer.ForgetScreen();
  ImageTarget target(out);
  return renderer.Render(*this, {.clipWidth = INT_MAX, .clipHeight = INT_MAX}, target);
}

}  // namespace fbdraw
