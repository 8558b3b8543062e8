// The frame renderer. It gives exactly the pixels of the reference renderer: glyph masks
// come from the renderer's glyph cache, and a frame is painted one band (one row of cells) at
// a time, backgrounds and then every glyph that reaches into the band, so that the band is
// still in the processor's cache while the glyphs are composited and while the target
// takes it. Glyphs meet each pixel in the same row-major order as when all backgrounds
// precede all glyphs, and a pixel's value depends on nothing but the cells, so any part of
// a band can be painted on its own and comes out as in the whole frame.
#include "fbdraw/raster/frame_renderer.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "fbdraw/model/font_metrics.h"
#include "fbdraw/raster/cell_size.h"
#include "fbdraw/raster/glyph_cache.h"

namespace fbdraw {

namespace {

std::uint32_t Word(RGBA c) {
  std::uint32_t v;
  std::memcpy(&v, &c, sizeof v);
  return v;
}

// Whether a cell is still the one of the last frame: most of a frame's work when little
// changes, four words compared without a branch.
[[gnu::always_inline]] inline bool SameCell(const Cell& a, const Cell& b) {
  const std::uint32_t differ = static_cast<std::uint32_t>(a.Rune ^ b.Rune) |
                               (Word(a.Foreground) ^ Word(b.Foreground)) |
                               (Word(a.Background) ^ Word(b.Background)) |
                               static_cast<std::uint32_t>(a.Weight.Id() ^ b.Weight.Id()) |
                               static_cast<std::uint32_t>(a.Italic != b.Italic);
  return differ == 0;
}

// The first index from i on below n where the cells differ from the kept ones, or n. A
// loop of its own, with no stores, so that it runs from registers.
std::size_t NextChange(const Cell* a, const Cell* b, std::size_t i, std::size_t n) {
  while (i < n && SameCell(a[i], b[i])) ++i;
  return i;
}

}  // namespace

// Where one cell's glyph goes; no mask for spaces, empty glyphs and fonts that fail.
struct FrameRenderer::PlannedCell {
  const GlyphMask* mask = nullptr;
  const CompositeTile* tile = nullptr;  // the mask over the cell's own background
  RGBA colour;
  PixelRect ink;  // the mask's pixels in the image, unclipped
};

// A sized font chosen in a frame, for the cells with this weight and slant.
struct FrameRenderer::FontChoice {
  font::FontWeight weight;
  bool italic;
  SizedFont* font;
  int ascent;
};

// Plans cells of one frame: the sized font for each (weight, italic) the frame names,
// asked of the grid's fonts once per frame (cells in a row mostly repeat the previous
// cell's choice); asking for every cell made planning every cell of a frame 0.03 to
// 0.06 ms slower (of some 0.33 ms for a whole 1920 x 1080 frame). Failures are remembered
// for this frame only, so the next frame tries to load the font again.
class FrameRenderer::Planner {
 public:
  Planner(CharGrid& g, FrameRenderer& r) : g_(g), r_(r) { r_.choices_.clear(); }

  // Cell (x, y)'s glyph, widening the renderer's reach to cover it.
  void Plan(int x, int y, const Cell& c, PlannedCell& p) {
    p = PlannedCell{};
    if (c.Rune == U' ') return;
    const FontChoice* font = fontFor(c);
    if (font->font == nullptr) return;  // the cell keeps its background
    GlyphMask& m = font->font->Mask(c.Rune);
    if (m.Empty()) return;
    const int top = font->ascent + m.Top;  // below the cell's top edge
    p.mask = &m;
    p.colour = r_.inOrder(c.Foreground);
    p.tile = m.TileFor(p.colour, r_.backgroundOf(c.Background));
    p.ink.x0 = x * g_.CharWidth + m.Left;
    p.ink.y0 = y * g_.CharHeight + top;
    p.ink.x1 = p.ink.x0 + m.Width;
    p.ink.y1 = p.ink.y0 + m.Height;
    r_.above_ = std::max(r_.above_, -top);
    r_.below_ = std::max(r_.below_, top + m.Height - g_.CharHeight);
    r_.left_ = std::max(r_.left_, -m.Left);
    r_.right_ = std::max(r_.right_, m.Left + m.Width - g_.CharWidth);
  }

 private:
  static bool matches(const FontChoice& s, const Cell& c) {
    return s.italic == c.Italic && s.weight == c.Weight;
  }
  const FontChoice* fontFor(const Cell& c) {
    std::vector<FontChoice>& seen = r_.choices_;
    if (last_ < seen.size() && matches(seen[last_], c)) return &seen[last_];
    for (std::size_t i = 0; i < seen.size(); ++i) {
      if (matches(seen[i], c)) {
        last_ = i;
        return &seen[i];
      }
    }
    const font::Slant slant = font::SlantOf(c.Italic);
    auto font = g_.Font(c.Weight, slant);
    SizedFont* sized = font.ok() ? &r_.glyphs_.For(c.Weight, slant, *font) : nullptr;
    last_ = seen.size();
    seen.push_back({c.Weight, c.Italic, sized, sized != nullptr ? sized->AscentPixels() : 0});
    return &seen.back();
  }

  CharGrid& g_;
  FrameRenderer& r_;
  std::size_t last_ = 0;
};

namespace {

PixelRect Intersect(const PixelRect& a, const PixelRect& b) {
  return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

// Sorts rects by x0 and merges those that overlap or touch in x into their bounding box:
// the result is disjoint and covers at least what the rects covered.
void Merge(std::vector<PixelRect>& rects) {
  if (rects.size() < 2) return;
  std::sort(rects.begin(), rects.end(),
            [](const PixelRect& a, const PixelRect& b) { return a.x0 < b.x0; });
  std::size_t out = 0;
  for (std::size_t i = 1; i < rects.size(); ++i) {
    PixelRect& cur = rects[out];
    const PixelRect& next = rects[i];
    if (next.x0 <= cur.x1) {
      cur.x1 = std::max(cur.x1, next.x1);
      cur.y0 = std::min(cur.y0, next.y0);
      cur.y1 = std::max(cur.y1, next.y1);
    } else {
      rects[++out] = next;
    }
  }
  rects.resize(out + 1);
}

}  // namespace

FrameRenderer::FrameRenderer() = default;
FrameRenderer::~FrameRenderer() = default;

bool FrameRenderer::sameSettings(const CharGrid& g) const {
  return valid_ && g.Width == width_ && g.Height == height_ && g.CharWidth == charWidth_ &&
         g.CharHeight == charHeight_ && g.FontSize == fontSize_ && g.FontFamily == family_ &&
         g.Cells.size() == cells_.size();
}

void FrameRenderer::keepSettings(const CharGrid& g) {
  width_ = g.Width;
  height_ = g.Height;
  charWidth_ = g.CharWidth;
  charHeight_ = g.CharHeight;
  fontSize_ = g.FontSize;
  family_ = g.FontFamily;
}

void FrameRenderer::addDirty(const PixelRect& r) {
  const PixelRect c = Intersect(r, {0, 0, clipWidth_, clipHeight_});
  if (c.Empty()) return;
  const int ch = charHeight_;
  for (int band = c.y0 / ch, last = (c.y1 - 1) / ch; band <= last; ++band) {
    dirty_[static_cast<std::size_t>(band)].push_back(
        {c.x0, std::max(c.y0, band * ch), c.x1, std::min(c.y1, (band + 1) * ch)});
  }
}

base::Status FrameRenderer::Render(CharGrid& g, const FrameOptions& options, FrameTarget& target,
                                   std::span<const PixelRect> repaint,
                                   std::vector<PixelRect>* changed) {
  if (g.CharWidth == 0 || g.CharHeight == 0) {
    if (auto st = MeasureCharSize(g); !st.ok()) return st;
  }
  const int imageWidth = g.CharWidth > 0 ? std::max(0, g.Width * g.CharWidth) : 0;
  const int imageHeight = g.CharHeight > 0 ? std::max(0, g.Height * g.CharHeight) : 0;
  const int clipWidth = std::clamp(options.clipWidth, 0, imageWidth);
  const int clipHeight = std::clamp(options.clipHeight, 0, imageHeight);
  // A fresh frame keeps nothing of the last one; a whole one paints every pixel.
  const bool fresh = !sameSettings(g) || clipWidth != clipWidth_ || clipHeight != clipHeight_ ||
                     options.order != order_ || options.monochrome != monochrome_;
  const bool whole = wholeNext_ || fresh;
  clipWidth_ = clipWidth;
  clipHeight_ = clipHeight;
  order_ = options.order;
  monochrome_ = options.monochrome;

  dirty_.resize(static_cast<std::size_t>(g.Height));
  for (auto& band : dirty_) band.clear();
  const std::size_t n = g.Cells.size();
  Planner planner(g, *this);
  const int cw = g.CharWidth, ch = g.CharHeight;
  const auto column = static_cast<std::size_t>(std::max(g.Width, 1));
  if (fresh) {
    // The family and size are part of the settings, so the glyphs planned into are only
    // dropped here, where every cell is planned again.
    keepSettings(g);
    glyphs_.UseFace(g.FontFamily, FaceScale(g.FontSize), monochrome_);
    cells_ = g.Cells;
    plan_.resize(n);
    above_ = below_ = left_ = right_ = 0;
    for (std::size_t i = 0; i < n; ++i) {
      planner.Plan(static_cast<int>(i % column), static_cast<int>(i / column), cells_[i], plan_[i]);
    }
  } else {
    const Cell* cells = g.Cells.data();
    for (std::size_t i = NextChange(cells, cells_.data(), 0, n); i < n;
         i = NextChange(cells, cells_.data(), i + 1, n)) {
      const int x = static_cast<int>(i % column), y = static_cast<int>(i / column);
      PlannedCell& p = plan_[i];
      if (!whole && p.mask != nullptr) addDirty(p.ink);  // the old glyph's pixels
      cells_[i] = cells[i];
      planner.Plan(x, y, cells[i], p);
      if (!whole) {
        addDirty({x * cw, y * ch, (x + 1) * cw, (y + 1) * ch});
        if (p.mask != nullptr) addDirty(p.ink);
      }
    }
  }
  if (changed != nullptr) {
    changed->clear();
    if (!whole) {
      for (const auto& band : dirty_) changed->insert(changed->end(), band.begin(), band.end());
    }
  }
  if (!whole) {
    for (const PixelRect& r : repaint) addDirty(r);
  }
  valid_ = true;
  wholeNext_ = false;

  target.Begin(imageWidth, imageHeight, whole);
  for (int band = 0; clipWidth > 0 && band < g.Height && band * ch < clipHeight; ++band) {
    std::vector<PixelRect>& rects = dirty_[static_cast<std::size_t>(band)];
    const int top = band * ch, rows = std::min(ch, clipHeight - top);
    if (whole) rects.assign(1, PixelRect{0, top, clipWidth, top + rows});
    if (rects.empty()) continue;
    Merge(rects);
    const BandPixels px = target.Band(top, rows, clipWidth);
    paintBand(band, rects, px);
    target.Painted(top, rows, spans_);
  }
  target.End();
  return base::Ok();
}

namespace {

// Composites a planned glyph onto the pixels of clip, which lies in the band at top.
void DrawGlyph(const BandPixels& px, int top, const GlyphMask& m, const PixelRect& ink, RGBA colour,
               const CompositeTile* tile, const PixelRect& clip) {
  const PixelRect r = Intersect(ink, clip);
  if (r.Empty()) return;
  const std::size_t row = static_cast<std::size_t>(r.y0 - ink.y0);
  const std::size_t column = static_cast<std::size_t>(r.x0 - ink.x0);
  const std::uint8_t* cov = m.Coverage.data() + row * static_cast<std::size_t>(m.Width) + column;
  CompositeTile shifted;
  if (tile != nullptr) {
    shifted = *tile;
    shifted.pixels += row * shifted.stride + 4 * column;
  }
  std::uint8_t* dst = px.rows + static_cast<std::size_t>(r.y0 - top) * px.stride +
                      4 * static_cast<std::size_t>(r.x0);
  CompositeRect(dst, px.stride, cov, static_cast<std::size_t>(m.Width), r.x1 - r.x0, r.y1 - r.y0,
                colour, tile != nullptr ? &shifted : nullptr);
}

}  // namespace

void FrameRenderer::paintBand(int band, std::span<const PixelRect> rects, const BandPixels& px) {
  const int cw = charWidth_, ch = charHeight_, top = band * ch;
  const Cell* row = cells_.data() + static_cast<std::size_t>(band) * width_;
  inked_.resize(static_cast<std::size_t>(width_));
  spans_.clear();
  for (const PixelRect& r : rects) {
    const int firstCell = r.x0 / cw, lastCell = (r.x1 - 1) / cw;
    // Every glyph that can reach the rect, in row-major order, and the cells they reach.
    const int firstRow = std::max(0, (r.y0 - below_) / ch);
    const int lastRow = std::min(height_ - 1, (r.y1 - 1 + above_) / ch);
    const int firstColumn = std::max(0, (r.x0 - right_) / cw);
    const int lastColumn = std::min(width_ - 1, (r.x1 - 1 + left_) / cw);
    std::fill(inked_.begin() + firstCell, inked_.begin() + lastCell + 1, 0);
    for (int gy = firstRow; gy <= lastRow; ++gy) {
      const PlannedCell* p = plan_.data() + static_cast<std::size_t>(gy) * width_;
      for (int gx = firstColumn; gx <= lastColumn; ++gx) {
        if (p[gx].mask == nullptr) continue;
        const PixelRect ink = Intersect(p[gx].ink, r);
        if (ink.Empty()) continue;
        for (int cx = ink.x0 / cw, last = (ink.x1 - 1) / cw; cx <= last; ++cx) inked_[cx] = 1;
      }
    }
    // Runs of cells: those with ink painted, each other run all of one background.
    const std::size_t first = spans_.size();
    for (int cx = firstCell; cx <= lastCell; ++cx) {
      const int x0 = std::max(cx * cw, r.x0), x1 = std::min((cx + 1) * cw, r.x1);
      const bool painted = inked_[cx] != 0;
      const RGBA bg = backgroundOf(row[cx].Background);
      if (spans_.size() > first && spans_.back().painted == painted &&
          (painted || spans_.back().colour == bg)) {
        spans_.back().rect.x1 = x1;
      } else {
        spans_.push_back({{x0, r.y0, x1, r.y1}, painted, bg});
      }
    }
    // The painted spans: backgrounds as runs of equal colour, then the glyphs.
    for (std::size_t i = first; i < spans_.size(); ++i) {
      const PixelRect& s = spans_[i].rect;
      if (!spans_[i].painted) continue;
      runs_.clear();
      for (int cx = s.x0 / cw, last = (s.x1 - 1) / cw; cx <= last; ++cx) {
        const int x0 = std::max(cx * cw, s.x0), x1 = std::min((cx + 1) * cw, s.x1);
        const RGBA bg = backgroundOf(row[cx].Background);
        if (!runs_.empty() && runs_.back().colour == bg) {
          runs_.back().x1 = x1;
        } else {
          runs_.push_back({x0, x1, bg});
        }
      }
      for (int y = s.y0; y < s.y1; ++y) {
        std::uint8_t* line = px.rows + static_cast<std::size_t>(y - top) * px.stride;
        for (const Run& run : runs_) FillPixels(line + 4 * run.x0, run.x1 - run.x0, run.colour);
      }
    }
    // Glyphs clipped to the rect land in painted spans only.
    for (int gy = firstRow; gy <= lastRow; ++gy) {
      const PlannedCell* p = plan_.data() + static_cast<std::size_t>(gy) * width_;
      for (int gx = firstColumn; gx <= lastColumn; ++gx) {
        const PlannedCell& c = p[gx];
        if (c.mask != nullptr) DrawGlyph(px, top, *c.mask, c.ink, c.colour, c.tile, r);
      }
    }
  }
}

}  // namespace fbdraw
