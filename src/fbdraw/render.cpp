// CharGrid's rendering entry points, its font cache and its computed cell size.
#include <climits>
#include <mutex>
#include <shared_mutex>

#include "fbdraw/composite.h"
#include "fbdraw/font_cache.h"
#include "fbdraw/font_metrics.h"
#include "fbdraw/glyph_outline.h"
#include "fbdraw/grid.h"
#include "fbdraw/grid_renderer.h"
#include "fbdraw/render_frame.h"

namespace fbdraw {

base::Result<std::shared_ptr<const font::ParsedFont>> CharGrid::getFont(
    const font::FontWeight& weight, bool italic) {
  fontKey key{FontFamily, weight, italic};
  FontCache& cache = *fontCache_;
  {
    std::shared_lock read(cache.mu);
    if (auto it = cache.fonts.find(key); it != cache.fonts.end()) return it->second;
  }
  // Another thread may have loaded the key between the two locks; loading under the
  // write lock makes each key load successfully at most once.
  std::unique_lock write(cache.mu);
  if (auto it = cache.fonts.find(key); it != cache.fonts.end()) return it->second;
  auto loaded = font::LoadFont(key.family, key.weight, key.italic);
  if (!loaded.ok()) return loaded.error();  // not stored: the next call tries again
  cache.fonts.emplace(std::move(key), *loaded);
  return *loaded;
}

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

base::Status GridRenderer::Render(CharGrid& grid, Image& out) {
  std::lock_guard lock(grid.fontCache_->renderMu);
  if (!grid.imageRenderer_) grid.imageRenderer_.reset(new FrameRenderer);
  ImageTarget target(out);
  return grid.imageRenderer_->RenderLocked(
      grid, {.whole = true, .clipWidth = INT_MAX, .clipHeight = INT_MAX}, target);
}

void CharGrid::FrameRendererDeleter::operator()(FrameRenderer* r) const { delete r; }

std::size_t GridRenderer::LoadedFonts(CharGrid& grid) {
  std::shared_lock read(grid.fontCache_->mu);
  return grid.fontCache_->fonts.size();
}

}  // namespace fbdraw
