// The frame renderer. It gives exactly the pixels of the reference renderer: glyph masks
// come from the grid's glyph cache, and a frame is painted one band (one row of cells) at
// a time, backgrounds and then every glyph that reaches into the band, so that the band is
// still in the processor's cache while the glyphs are composited and while the target
// takes it. Glyphs meet each pixel in the same row-major order as when all backgrounds
// precede all glyphs, and a pixel's value depends on nothing but the cells, so any part of
// a band can be painted on its own and comes out as in the whole frame.
#include "fbdraw/raster/frame_renderer.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>

#include "fbdraw/model/font_cache.h"
#include "fbdraw/model/font_metrics.h"
#include "fbdraw/raster/glyph_cache.h"
#include "fbdraw/raster/grid_renderer.h"

namespace fbdraw {

namespace {

// Equal texts, compared in words where they are short (font weights are).
[[gnu::always_inline]] inline bool SameText(const std::string& a, const std::string& b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  if (n - 4 <= 4) {  // 4 to 8 bytes: two words that overlap
    std::uint32_t p0, p1, q0, q1;
    std::memcpy(&p0, p, 4), std::memcpy(&p1, p + n - 4, 4);
    std::memcpy(&q0, q, 4), std::memcpy(&q1, q + n - 4, 4);
    return ((p0 ^ q0) | (p1 ^ q1)) == 0;
  }
  return std::memcmp(p, q, n) == 0;
}

std::uint32_t Word(RGBA c) {
  std::uint32_t v;
  std::memcpy(&v, &c, sizeof v);
  return v;
}

// Whether a cell is still the kept one (a FrameRenderer::KeptCell): most of a frame's work
// when little changes.
template <typename Kept>
[[gnu::always_inline]] inline bool SameCell(const Cell& a, const Kept& b,
                                            const font::FontWeight* weights) {
  const std::uint32_t differ =
      static_cast<std::uint32_t>(a.Rune ^ b.rune) | (Word(a.Foreground) ^ Word(b.foreground)) |
      (Word(a.Background) ^ Word(b.background)) | static_cast<std::uint32_t>(a.Italic != b.italic);
  return differ == 0 && SameText(a.Weight, weights[b.weight]);
}

// The first index from i on below n where the cells differ from the kept ones, or n. A
// loop of its own, with no stores, so that it runs from registers.
template <typename Kept>
std::size_t NextChange(const Cell* a, const Kept* b, const font::FontWeight* weights, std::size_t i,
                       std::size_t n) {
  while (i < n && SameCell(a[i], b[i], weights)) ++i;
  return i;
}

}  // namespace

// A cell of the last frame, as compared with the next one: its weight by index, so that a
// frame's scan reads a third of the memory a copy of the cells would take.
struct FrameRenderer::KeptCell {
  std::int32_t rune = U' ';
  RGBA foreground, background;
  std::uint16_t weight = 0;
  bool italic = false;
};

// Where one cell's glyph goes; no mask for spaces, empty glyphs and fonts that fail.
struct FrameRenderer::PlannedCell {
  const GlyphMask* mask = nullptr;
  const CompositeTile* tile = nullptr;  // the mask over the cell's own background
  RGBA colour;
  PixelRect ink;  // the mask's pixels in the image, unclipped
};

// A sized font chosen in a frame, for the cells with this weight and slant.
struct FrameRenderer::FontChoice {
  font::FontWeight weight;  // a copy: the cell planned may change later in the frame
  bool italic;
  SizedFont* font;
  int ascent;
};

// Plans cells of one frame: the sized font for each (weight, italic) the frame names,
// found once per frame (cells in a row mostly repeat the previous cell's choice). Failures
// are remembered for this frame only, so the next frame tries to load the font again.
class FrameRenderer::Planner {
 public:
  Planner(CharGrid& g, GlyphCache& glyphs, std::vector<FontChoice>& seen)
      : g_(g), glyphs_(glyphs), seen_(seen) {
    seen_.clear();
  }

  // Cell (x, y)'s glyph, widening the renderer's reach to cover it.
  void Plan(int x, int y, const Cell& c, PlannedCell& p, FrameRenderer& r) {
    p = PlannedCell{};
    if (c.Rune == U' ') return;
    const Choice* font = fontFor(c);
    if (font->font == nullptr) return;  // the cell keeps its background
    GlyphMask& m = font->font->Mask(c.Rune);
    if (m.Empty()) return;
    const int top = font->ascent + m.Top;  // below the cell's top edge
    p.mask = &m;
    p.colour = r.inOrder(c.Foreground);
    p.tile = m.TileFor(p.colour, r.backgroundOf(c.Background));
    p.ink.x0 = x * g_.CharWidth + m.Left;
    p.ink.y0 = y * g_.CharHeight + top;
    p.ink.x1 = p.ink.x0 + m.Width;
    p.ink.y1 = p.ink.y0 + m.Height;
    r.above_ = std::max(r.above_, -top);
    r.below_ = std::max(r.below_, top + m.Height - g_.CharHeight);
    r.left_ = std::max(r.left_, -m.Left);
    r.right_ = std::max(r.right_, m.Left + m.Width - g_.CharWidth);
  }

 private:
  using Choice = FontChoice;
  static bool matches(const Choice& s, const Cell& c) {
    return s.italic == c.Italic && SameText(s.weight, c.Weight);
  }
  const Choice* fontFor(const Cell& c) {
    if (last_ < seen_.size() && matches(seen_[last_], c)) return &seen_[last_];
    for (std::size_t i = 0; i < seen_.size(); ++i) {
      if (matches(seen_[i], c)) {
        last_ = i;
        return &seen_[i];
      }
    }
    auto font = GridRenderer::GetFont(g_, c.Weight, c.Italic);
    SizedFont* sized = font.ok() ? &glyphs_.For(*font) : nullptr;
    last_ = seen_.size();
    seen_.push_back({c.Weight, c.Italic, sized, sized != nullptr ? sized->AscentPixels() : 0});
    return &seen_.back();
  }

  CharGrid& g_;
  GlyphCache& glyphs_;
  std::vector<Choice>& seen_;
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

std::uint16_t FrameRenderer::intern(const font::FontWeight& weight) {
  for (std::size_t i = 0; i < weights_.size(); ++i) {
    if (SameText(weights_[i], weight)) return static_cast<std::uint16_t>(i);
  }
  weights_.push_back(weight);
  return static_cast<std::uint16_t>(weights_.size() - 1);
}

void FrameRenderer::keep(std::size_t i, const Cell& c) {
  cells_[i] = {c.Rune, c.Foreground, c.Background, intern(c.Weight), c.Italic};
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

base::Status FrameRenderer::Render(CharGrid& g, const FrameOptions& options, FrameTarget& target) {
  std::lock_guard lock(GridRenderer::Cache(g).renderMu);
  return RenderLocked(g, options, target);
}

base::Status FrameRenderer::RenderLocked(CharGrid& g, const FrameOptions& options,
                                         FrameTarget& target) {
  if (g.CharWidth == 0 || g.CharHeight == 0) {
    if (auto st = GridRenderer::MeasureCharSize(g); !st.ok()) return st;
  }
  GlyphCache& glyphs = GridRenderer::Resources(g).glyphs;
  glyphs.UseScale(FaceScale(g.FontSize));

  const int imageWidth = g.CharWidth > 0 ? std::max(0, g.Width * g.CharWidth) : 0;
  const int imageHeight = g.CharHeight > 0 ? std::max(0, g.Height * g.CharHeight) : 0;
  const int clipWidth = std::clamp(options.clipWidth, 0, imageWidth);
  const int clipHeight = std::clamp(options.clipHeight, 0, imageHeight);
  // A fresh frame keeps nothing of the last one; a whole one paints every pixel.
  const bool fresh = !sameSettings(g) || clipWidth != clipWidth_ || clipHeight != clipHeight_ ||
                     options.order != order_;
  const bool whole = options.whole || fresh;
  clipWidth_ = clipWidth;
  clipHeight_ = clipHeight;
  order_ = options.order;
  // Pointers into another cache, or into masks dropped since, are never followed: every
  // cell is planned again.
  const bool replan = fresh || glyphs.Generation() != glyphGeneration_;
  glyphGeneration_ = glyphs.Generation();

  dirty_.resize(static_cast<std::size_t>(g.Height));
  for (auto& band : dirty_) band.clear();
  const std::size_t n = g.Cells.size();
  if (fresh) {
    keepSettings(g);
    weights_.clear();
    cells_.resize(n);
    for (std::size_t i = 0; i < n; ++i) keep(i, g.Cells[i]);
    plan_.assign(n, PlannedCell{});
  }
  if (replan) above_ = below_ = left_ = right_ = 0;
  Planner planner(g, glyphs, choices_);
  const int cw = g.CharWidth, ch = g.CharHeight;
  const auto column = static_cast<std::size_t>(std::max(g.Width, 1));
  if (replan) {
    // The last frame's cells in this cache: with the same font settings their glyphs land
    // where they did. A changed cell is found and marked below.
    Cell old;
    for (std::size_t i = 0; i < n; ++i) {
      const KeptCell& k = cells_[i];
      old.Rune = k.rune, old.Foreground = k.foreground, old.Background = k.background;
      old.Weight = weights_[k.weight], old.Italic = k.italic;
      planner.Plan(static_cast<int>(i % column), static_cast<int>(i / column), old, plan_[i],
                   *this);
    }
  }
  for (std::size_t i = fresh ? n : NextChange(g.Cells.data(), cells_.data(), weights_.data(), 0, n);
       i < n; i = NextChange(g.Cells.data(), cells_.data(), weights_.data(), i + 1, n)) {
    const int x = static_cast<int>(i % column), y = static_cast<int>(i / column);
    PlannedCell& p = plan_[i];
    if (!whole && p.mask != nullptr) addDirty(p.ink);  // the old glyph's pixels
    keep(i, g.Cells[i]);
    planner.Plan(x, y, g.Cells[i], p, *this);
    if (!whole) {
      addDirty({x * cw, y * ch, (x + 1) * cw, (y + 1) * ch});
      if (p.mask != nullptr) addDirty(p.ink);
    }
  }
  // Weights are only added until the next fresh frame; a grid that keeps naming new ones
  // gets one before the table grows large.
  valid_ = weights_.size() < kMaxWeights;

  target.Begin(imageWidth, imageHeight, whole);
  if (clipWidth == 0 || clipHeight == 0) return base::Ok();
  for (int band = 0; band < g.Height && band * ch < clipHeight; ++band) {
    std::vector<PixelRect>& rects = dirty_[static_cast<std::size_t>(band)];
    const int top = band * ch, rows = std::min(ch, clipHeight - top);
    if (whole) rects.assign(1, PixelRect{0, top, clipWidth, top + rows});
    if (rects.empty()) continue;
    Merge(rects);
    const BandPixels px = target.Band(top, rows, clipWidth);
    paintBand(band, rects, px);
    target.Painted(top, rows, spans_);
  }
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
  const KeptCell* row = cells_.data() + static_cast<std::size_t>(band) * width_;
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
      const RGBA bg = backgroundOf(row[cx].background);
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
        const RGBA bg = backgroundOf(row[cx].background);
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
