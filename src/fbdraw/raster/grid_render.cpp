// CharGrid's rendering entry points, its render resources and its computed cell size.
#include <climits>
#include <mutex>
#include <shared_mutex>

#include "fbdraw/model/font_cache.h"
#include "fbdraw/model/font_metrics.h"
#include "fbdraw/model/grid.h"
#include "fbdraw/raster/composite.h"
#include "fbdraw/raster/frame_renderer.h"
#include "fbdraw/raster/glyph_outline.h"
#include "fbdraw/raster/grid_renderer.h"

namespace fbdraw {

base::Status CharGrid::computeCharSize() {
  auto font = getFont("regular", false);
  if (!font.ok()) return font.error();
  const std::int32_t p = FaceScale(FontSize);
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
  CharWidth = width;
  CharHeight = Round26_6(vm.Ascent + vm.Descent);
  return base::Ok();
}

base::Status CharGrid::RenderInto(Image& out) { return GridRenderer::Render(*this, out); }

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

}  // namespace

RenderResources::RenderResources() = default;
RenderResources::~RenderResources() = default;

RenderResources& GridRenderer::Resources(CharGrid& grid) {
  std::unique_ptr<GridRenderState>& state = grid.fontCache_->render;
  // Only this function makes the state, so it is always RenderResources.
  if (!state) state = std::make_unique<RenderResources>();
  return static_cast<RenderResources&>(*state);
}

base::Status GridRenderer::Render(CharGrid& grid, Image& out) {
  std::lock_guard lock(grid.fontCache_->renderMu);
  RenderResources& resources = Resources(grid);
  if (!resources.imageRenderer) resources.imageRenderer = std::make_unique<FrameRenderer>();
  ImageTarget target(out);
  return resources.imageRenderer->RenderLocked(
      grid, {.whole = true, .clipWidth = INT_MAX, .clipHeight = INT_MAX}, target);
}

std::size_t GridRenderer::LoadedFonts(CharGrid& grid) {
  std::shared_lock read(grid.fontCache_->mu);
  return grid.fontCache_->fonts.size();
}

}  // namespace fbdraw
