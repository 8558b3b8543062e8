#include "fbdraw/raster/glyph_cache.h"

#include <algorithm>

#include "fbdraw/model/font_metrics.h"
#include "fbdraw/raster/glyph_outline.h"

namespace fbdraw {
namespace {

// Coverage from which a pixel of a monochrome glyph is on besides the rasteriser's own.
constexpr std::uint8_t kMonochromeCoverage = 112;

}  // namespace

SizedFont::SizedFont(std::shared_ptr<const font::ParsedFont> font, std::int32_t scale,
                     bool monochrome)
    : font_(std::move(font)),
      scale_(scale),
      monochrome_(monochrome),
      ascentPixels_(Round26_6(FaceVerticalMetrics(*font_, scale).Ascent)) {}

GlyphMask& SizedFont::Mask(std::int32_t rune) {
  if (!face_ && !faceFailed_) {
    auto face = font_->NewFace();
    if (face.ok()) {
      face_.emplace(std::move(*face));
    } else {
      faceFailed_ = true;
    }
  }
  if (!face_) return none_;
  GlyphMask& mask = rasterise(FT_Get_Char_Index(face_->get(), DrawnRune(rune)));
  if (monochrome_ && rune >= 0x2591 && rune <= 0x2593 && !mask.Empty() &&
      !hatched_[rune - 0x2591]) {
    hatched_[rune - 0x2591] = true;
    Hatch(mask, rune - 0x2591);
  }
  return mask;
}

void SizedFont::Hatch(GlyphMask& mask, int shade) {
  const auto w = static_cast<std::size_t>(mask.Width);
  // The box the glyph's ink spans, hatched in place of its own pattern.
  int x0 = mask.Width, x1 = 0;
  for (int y = 0; y < mask.Height; ++y) {
    for (int x = 0; x < mask.Width; ++x) {
      if (mask.Coverage[y * w + x] != 0) x0 = std::min(x0, x), x1 = std::max(x1, x + 1);
    }
  }
  for (int y = 0; y < mask.Height; ++y) {
    for (int x = 0; x < mask.Width; ++x) {
      // Diagonals counted from the pen: the same in every cell of a width divisible by 12.
      const int d = x + mask.Left + y + mask.Top;
      const int m = ((d % 12) + 12) % 12;
      const bool on = shade == 0 ? m % 4 == 0 : shade == 1 ? m % 3 == 0 : m % 3 != 0;
      mask.Coverage[y * w + x] = x >= x0 && x < x1 && on ? 255 : 0;
    }
  }
}

GlyphMask& SizedFont::rasterise(FT_UInt glyph) {
  auto [it, inserted] = byGlyph_.try_emplace(glyph);
  GlyphMask& mask = it->second;
  if (!inserted) return mask;

  FT_Outline* outline = LoadScaledOutline(face_->get(), glyph, scale_, font_->UnitsPerEM());
  if (outline == nullptr || outline->n_points == 0) return mask;
  FT_BBox box;
  FT_Outline_Get_CBox(outline, &box);
  // Whole pixels enclosing the control box, which encloses the outline.
  const FT_Pos x0 = box.xMin >> 6, x1 = (box.xMax + 63) >> 6;
  const FT_Pos y0 = box.yMin >> 6, y1 = (box.yMax + 63) >> 6;
  if (x1 <= x0 || y1 <= y0) return mask;

  const int width = static_cast<int>((x1 - x0 + 3) & ~FT_Pos{3});
  std::vector<std::uint8_t> coverage(static_cast<std::size_t>(width * (y1 - y0)), 0);
  FT_Bitmap target{};
  target.rows = static_cast<unsigned>(y1 - y0);
  target.width = static_cast<unsigned>(x1 - x0);
  target.pitch = width;  // positive: first row on top
  target.buffer = coverage.data();
  target.num_grays = 256;
  target.pixel_mode = FT_PIXEL_MODE_GRAY;
  // A monochrome bitmap beside the grey coverage: one bit a pixel, the first pixel in a
  // byte's top bit.
  const int bitPitch = static_cast<int>((x1 - x0 + 7) / 8);
  std::vector<std::uint8_t> bitsOn;
  FT_Bitmap bitTarget = target;
  if (monochrome_) {
    bitsOn.assign(static_cast<std::size_t>(bitPitch * (y1 - y0)), 0);
    bitTarget.pitch = bitPitch;
    bitTarget.buffer = bitsOn.data();
    bitTarget.num_grays = 2;
    bitTarget.pixel_mode = FT_PIXEL_MODE_MONO;
  }
  // The bitmap's lower left corner is the outline's origin, so the outline lies at
  // non-negative coordinates. There FreeType's coverage does not depend on where the
  // outline is shifted by whole pixels (below zero a few pixels come out one level off),
  // which is what lets one mask serve every pen position.
  FT_Outline_Translate(outline, -x0 * 64, -y0 * 64);
  FT_Library library = face_->get()->glyph->library;
  if (FT_Outline_Get_Bitmap(library, outline, &target) != 0) return mask;
  if (monochrome_) {
    // Smart dropout control with stubs: a stroke or a stroke's end that passes between
    // pixel centres still gets its pixels.
    outline->flags &= ~FT_OUTLINE_IGNORE_DROPOUTS;
    outline->flags |= FT_OUTLINE_SMART_DROPOUTS | FT_OUTLINE_INCLUDE_STUBS;
    if (FT_Outline_Get_Bitmap(library, outline, &bitTarget) != 0) return mask;
    // A pixel is on where the monochrome rasteriser puts it (its centre inside, or a
    // dropout) or where the glyph covers nearly half of it: at 6 to 10 pixels the joins of
    // curves ("S", "g") pass pixels whose centres lie just outside.
    for (FT_Pos y = 0; y < y1 - y0; ++y) {
      for (FT_Pos x = 0; x < x1 - x0; ++x) {
        std::uint8_t& c = coverage[static_cast<std::size_t>(y * width + x)];
        const bool bit = bitsOn[static_cast<std::size_t>(y * bitPitch + x / 8)] & (0x80 >> (x % 8));
        c = bit || c >= kMonochromeCoverage ? 255 : 0;
      }
    }
  }

  mask.Left = static_cast<int>(x0);
  mask.Top = static_cast<int>(-y1);
  mask.Width = width;
  mask.Height = static_cast<int>(y1 - y0);
  mask.Coverage = std::move(coverage);
  return mask;
}

const CompositeTile* GlyphMask::TileFor(RGBA colour, RGBA background) {
  if (colour.A != 255 || Empty()) return nullptr;
  for (const Tile& t : tiles_) {
    if (t.colour == colour && t.background == background) return &t.view;
  }
  if (tiles_.size() == kMaxTiles) return nullptr;
  if (tiles_.capacity() < kMaxTiles) tiles_.reserve(kMaxTiles);
  Tile& t = tiles_.emplace_back();
  t.colour = colour;
  t.background = background;
  const std::size_t stride = 4 * static_cast<std::size_t>(Width);
  t.pixels.resize(stride * static_cast<std::size_t>(Height));
  for (int y = 0; y < Height; ++y) FillPixels(t.pixels.data() + y * stride, Width, background);
  CompositeRect(t.pixels.data(), stride, Coverage.data(), static_cast<std::size_t>(Width), Width,
                Height, colour);
  t.view = CompositeTile{t.pixels.data(), stride, background};
  return &t.view;
}

void GlyphCache::UseFace(const font::FontFamily& family, std::int32_t scale, bool monochrome) {
  if (scale == scale_ && family == family_ && monochrome == monochrome_) return;
  fonts_.clear();
  family_ = family;
  scale_ = scale;
  monochrome_ = monochrome;
}

SizedFont& GlyphCache::For(const font::FontWeight& weight, font::Slant slant,
                           const std::shared_ptr<const font::ParsedFont>& font) {
  std::unique_ptr<SizedFont>& sized =
      fonts_[std::uint32_t{weight.Id()} << 1 | (slant == font::Slant::kItalic ? 1 : 0)];
  if (!sized) sized = std::make_unique<SizedFont>(font, scale_, monochrome_);
  return *sized;
}

}  // namespace fbdraw
