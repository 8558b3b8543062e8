// The reference renderer: each step done afresh for each cell, nothing reused. It
// defines the pixels that the frame renderer must reproduce.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include "fbdraw/model/font_metrics.h"
#include "fbdraw/raster/cell_size.h"
#include "fbdraw/raster/composite.h"
#include "fbdraw/raster/glyph_outline.h"
#include "fbdraw/raster/grid_render.h"

namespace fbdraw {
namespace {

struct SpanTarget {
  Image* image;
  CompositeSource source;
};

// FreeType's smooth rasteriser gives a few pixels one coverage level more or less when an
// outline reaches negative coordinates, so the image is placed kMargin pixels from
// FreeType's origin: every outline that can touch it lies at positive coordinates. (Span
// columns are 16-bit, which bounds the image to some 24000 pixels across.)
constexpr int kMargin = 8192;

// FreeType's rows count upwards (see the translation below).
void CompositeSpans(int y, int count, const FT_Span* spans, void* user) {
  auto* t = static_cast<SpanTarget*>(user);
  const int row = t->image->Height - 1 - (y - kMargin);
  if (row < 0 || row >= t->image->Height) return;
  for (int i = 0; i < count; ++i) {
    for (int x = spans[i].x - kMargin, end = x + spans[i].len; x < end; ++x) {
      if (x < 0 || x >= t->image->Width) continue;
      CompositePixel(t->image->PixelAt(x, row), t->source, spans[i].coverage);
    }
  }
}

void DrawCell(CharGrid& g, Image& img, int x, int y) {
  const Cell& c = g.At(x, y);
  auto font = g.Font(c.Weight, font::SlantOf(c.Italic));
  if (!font.ok()) return;
  auto face = (*font)->NewFace();
  if (!face.ok()) return;
  const std::int32_t p = FaceScale(g.FontSize);
  const int ascent = Round26_6(FaceVerticalMetrics(**font, p).Ascent);
  const int penX = x * g.CharWidth;
  const int penY = y * g.CharHeight + ascent;

  const FT_UInt glyph = FT_Get_Char_Index(face->get(), DrawnRune(c.Rune));
  FT_Outline* outline = LoadScaledOutline(face->get(), glyph, p, (*font)->UnitsPerEM());
  if (outline == nullptr) return;
  // FreeType's y axis points up: the image's bottom edge is FreeType's row kMargin and
  // its left edge column kMargin.
  FT_Outline_Translate(outline, static_cast<FT_Pos>(kMargin + penX) * 64,
                       static_cast<FT_Pos>(kMargin + img.Height - penY) * 64);
  SpanTarget target{&img, CompositeSource(c.Foreground)};
  FT_Raster_Params params{};
  params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
  params.gray_spans = &CompositeSpans;
  params.user = &target;
  params.clip_box = {kMargin, kMargin, kMargin + img.Width, kMargin + img.Height};
  FT_Outline_Render(face->get()->glyph->library, outline, &params);  // errors: no glyph
}

}  // namespace

base::Result<Image> RenderReference(CharGrid& g) {
  if (g.CharWidth == 0 || g.CharHeight == 0) {
    if (auto st = MeasureCharSize(g); !st.ok()) return st.error();
  }
  Image img;
  img.Width = std::max(0, g.Width * g.CharWidth);
  img.Height = std::max(0, g.Height * g.CharHeight);
  img.Pix.assign(static_cast<std::size_t>(img.Width) * img.Height * 4, 0);
  if (img.Pix.empty()) return img;

  for (int py = 0; py < img.Height; ++py) {
    for (int px = 0; px < img.Width; ++px) {
      const RGBA bg = g.At(px / g.CharWidth, py / g.CharHeight).Background;
      std::uint8_t* d = img.PixelAt(px, py);
      d[0] = bg.R, d[1] = bg.G, d[2] = bg.B, d[3] = bg.A;
    }
  }
  for (int y = 0; y < g.Height; ++y) {
    for (int x = 0; x < g.Width; ++x) {
      if (g.At(x, y).Rune != U' ') DrawCell(g, img, x, y);
    }
  }
  return img;
}

}  // namespace fbdraw
