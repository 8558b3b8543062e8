// The frame renderer. It gives exactly the pixels of the reference renderer: glyph masks
// come from the grid's glyph cache, and the image is made one band (one row of cells) at
// a time, backgrounds and then every glyph that reaches into the band, so that the band is
// still in the processor's cache while the glyphs are composited. Glyphs meet each pixel
// in the same row-major order as when all backgrounds precede all glyphs.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "fbdraw/composite.h"
#include "fbdraw/font_cache.h"
#include "fbdraw/font_metrics.h"
#include "fbdraw/grid_renderer.h"

namespace fbdraw {
namespace {

// A glyph to draw: its mask, its pen position on the baseline, its colour and the mask
// composited over its cell's background.
struct PlacedGlyph {
  const GlyphMask* mask;
  int penX, penY;
  RGBA colour;
  const CompositeTile* tile;
};

// The sized font for each (weight, italic) a frame names, found once per frame; cells
// in a row mostly repeat the previous cell's choice. Failures are remembered for this
// frame only, so the next frame tries to load the font again.
class FontChooser {
 public:
  FontChooser(CharGrid& g, GlyphCache& glyphs)
      : g_(g), glyphs_(glyphs), scale_(FaceScale(g.FontSize)) {}

  SizedFont* For(const Cell& c) {
    if (last_ < seen_.size() && matches(seen_[last_], c)) return seen_[last_].font;
    for (std::size_t i = 0; i < seen_.size(); ++i) {
      if (matches(seen_[i], c)) {
        last_ = i;
        return seen_[i].font;
      }
    }
    auto font = GridRenderer::GetFont(g_, c.Weight, c.Italic);
    SizedFont* sized = font.ok() ? &glyphs_.For(*font, scale_) : nullptr;
    last_ = seen_.size();
    seen_.push_back({&c.Weight, c.Italic, sized});
    return sized;
  }

 private:
  struct Choice {
    const font::FontWeight* weight;
    bool italic;
    SizedFont* font;
  };
  static bool matches(const Choice& s, const Cell& c) {
    return s.italic == c.Italic && *s.weight == c.Weight;
  }

  CharGrid& g_;
  GlyphCache& glyphs_;
  std::int32_t scale_;
  std::vector<Choice> seen_;
  std::size_t last_ = 0;
};

// A run of cells in one row that share a background colour.
struct BackgroundRun {
  std::size_t offset;  // bytes from the pixel row's start
  int pixels;
  RGBA colour;
};

// What a frame draws: the background runs and the glyphs of each row, in row-major
// order, and how far any glyph reaches above its cell's top and below its cell's bottom.
struct FramePlan {
  std::vector<BackgroundRun> runs;
  std::vector<std::size_t> runStart;  // Height + 1 entries
  std::vector<PlacedGlyph> glyphs;
  std::vector<std::size_t> glyphStart;  // Height + 1 entries
  int above = 0, below = 0;             // pixels
};

std::uint32_t Packed(RGBA c) {
  std::uint32_t v;
  std::memcpy(&v, &c, sizeof v);
  return v;
}

void PlanFrame(CharGrid& g, GlyphCache& cache, FramePlan& f) {
  FontChooser fonts(g, cache);
  f.runStart.assign(static_cast<std::size_t>(g.Height) + 1, 0);
  f.glyphStart.assign(static_cast<std::size_t>(g.Height) + 1, 0);
  const Cell* c = g.Cells.data();
  for (int y = 0; y < g.Height; ++y) {
    f.runStart[static_cast<std::size_t>(y)] = f.runs.size();
    f.glyphStart[static_cast<std::size_t>(y)] = f.glyphs.size();
    std::uint32_t runColour = 0;
    for (int x = 0; x < g.Width; ++x, ++c) {
      const std::uint32_t bg = Packed(c->Background);
      if (x > 0 && bg == runColour) {
        f.runs.back().pixels += g.CharWidth;
      } else {
        f.runs.push_back(
            {4 * static_cast<std::size_t>(x) * g.CharWidth, g.CharWidth, c->Background});
        runColour = bg;
      }
      if (c->Rune == U' ') continue;
      SizedFont* font = fonts.For(*c);
      if (font == nullptr) continue;  // the cell keeps its background
      GlyphMask& m = font->Mask(c->Rune);
      if (m.Empty()) continue;
      const int top = font->AscentPixels() + m.Top;  // below the cell's top edge
      f.above = std::max(f.above, -top);
      f.below = std::max(f.below, top + m.Height - g.CharHeight);
      f.glyphs.push_back({&m, x * g.CharWidth, y * g.CharHeight + font->AscentPixels(),
                          c->Foreground, m.TileFor(c->Foreground, c->Background)});
    }
  }
  f.runStart.back() = f.runs.size();
  f.glyphStart.back() = f.glyphs.size();
}

// Row y's cell rectangles in their background colours, one pixel row at a time.
void FillBand(const CharGrid& g, const FramePlan& f, int y, Image& out) {
  const BackgroundRun* first = f.runs.data() + f.runStart[static_cast<std::size_t>(y)];
  const BackgroundRun* last = f.runs.data() + f.runStart[static_cast<std::size_t>(y) + 1];
  const int top = y * g.CharHeight;
  for (int r = 0; r < g.CharHeight; ++r) {
    std::uint8_t* row = out.PixelAt(0, top + r);
    for (const BackgroundRun* run = first; run != last; ++run) {
      FillPixels(row + run->offset, run->pixels, run->colour);
    }
  }
}

// Composites a glyph's mask onto the pixel rows [rowBegin, rowEnd), clipped to the image
// only: masks may reach into neighbouring cells.
void DrawGlyph(Image& out, const PlacedGlyph& p, int rowBegin, int rowEnd) {
  const GlyphMask& m = *p.mask;
  const int x0 = p.penX + m.Left, y0 = p.penY + m.Top;
  const int cx0 = std::max(0, x0), cx1 = std::min(out.Width, x0 + m.Width);
  const int cy0 = std::max(rowBegin, y0), cy1 = std::min(rowEnd, y0 + m.Height);
  if (cx0 >= cx1 || cy0 >= cy1) return;
  const std::size_t row = static_cast<std::size_t>(cy0 - y0), column = std::size_t(cx0 - x0);
  const std::uint8_t* cov = m.Coverage.data() + row * static_cast<std::size_t>(m.Width) + column;
  CompositeTile tile;
  if (p.tile != nullptr) {
    tile = *p.tile;
    tile.pixels += row * tile.stride + 4 * column;
  }
  CompositeRect(out.PixelAt(cx0, cy0), static_cast<std::size_t>(out.Stride()), cov,
                static_cast<std::size_t>(m.Width), cx1 - cx0, cy1 - cy0, p.colour,
                p.tile != nullptr ? &tile : nullptr);
}

}  // namespace

base::Status GridRenderer::Render(CharGrid& g, Image& out) {
  FontCache& cache = *g.fontCache_;
  std::lock_guard lock(cache.renderMu);
  out.Width = std::max(0, g.Width * g.CharWidth);
  out.Height = std::max(0, g.Height * g.CharHeight);
  out.Pix.resize(static_cast<std::size_t>(out.Width) * out.Height * 4);
  if (out.Pix.empty()) return base::Ok();

  FramePlan f;
  PlanFrame(g, cache.glyphs, f);
  const int ch = g.CharHeight;
  const int rowsAbove = (f.below + ch - 1) / ch;  // rows above a band whose glyphs reach it
  const int rowsBelow = (f.above + ch - 1) / ch;
  for (int band = 0; band < g.Height; ++band) {
    FillBand(g, f, band, out);
    const int top = band * ch;
    const int first = std::max(0, band - rowsAbove);
    const int last = std::min(g.Height - 1, band + rowsBelow);
    for (std::size_t i = f.glyphStart[static_cast<std::size_t>(first)];
         i < f.glyphStart[static_cast<std::size_t>(last) + 1]; ++i) {
      DrawGlyph(out, f.glyphs[i], top, top + ch);
    }
  }
  return base::Ok();
}

}  // namespace fbdraw
