#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "fbdraw/model/color.h"
#include "fbdraw/raster/composite.h"
#include "font/font.h"

namespace fbdraw {

// The anti-aliased coverage of one glyph at one scale, placed relative to the pen on the
// baseline. Since pen positions are whole pixels, the same mask serves every cell.
struct GlyphMask {
  int Left = 0;  // pixel column of the first mask column, relative to the pen
  int Top = 0;   // pixel row of the first mask row, relative to the baseline (< 0: above)
  // Columns, a multiple of 4 so that rows can be composited four pixels at a time; the
  // columns right of the glyph's ink have zero coverage.
  int Width = 0;
  int Height = 0;
  std::vector<std::uint8_t> Coverage;  // Width * Height bytes, top row first

  bool Empty() const { return Width <= 0 || Height <= 0; }

  // The mask composited in an opaque colour over a uniform background, made on first
  // use; nullptr when the colour is not opaque or the mask already keeps kMaxTiles tiles.
  // Tiles live as long as the mask and never move. A cell whose glyph has a tile is copied,
  // not composited: whole 1920 x 1080 dashboard frames were 25 to 40 % slower without tiles
  // (render_bench RenderInto 0.29 ms against 0.23, display_bench fbdev whole frame 0.33
  // against 0.24), first and steady frames no faster.
  const CompositeTile* TileFor(RGBA colour, RGBA background);

 private:
  static constexpr std::size_t kMaxTiles = 8;
  struct Tile {
    RGBA colour, background;
    std::vector<std::uint8_t> pixels;
    CompositeTile view;
  };
  std::vector<Tile> tiles_;  // capacity kMaxTiles once used, so elements stay put
};

// One parsed font at one scale: its rounded ascent, a face to rasterise with and the masks
// made so far, looked up by rune. Monochrome masks are for screens of 1 bit a pixel: each
// pixel 0 or 255, from FreeType's monochrome rasteriser, whose dropout control keeps a stroke
// thinner than a pixel as a line of pixels where thresholding the grey coverage loses it;
// the shades (U+2591 to U+2593, the empty part of a meter) become hatching of whole pixels
// over the glyph's box: every fourth, third and two of three diagonals.
class SizedFont {
 public:
  SizedFont(std::shared_ptr<const font::ParsedFont> font, std::int32_t scale,
            bool monochrome = false);

  // The baseline's distance below a cell's top edge, in whole pixels.
  int AscentPixels() const { return ascentPixels_; }

  // The mask drawn for the rune (an invalid rune draws U+FFFD, an unmapped one glyph 0);
  // an empty mask when the glyph cannot be loaded or the face cannot be made. Asked only
  // when a cell is planned (a changed cell, or every cell of a fresh frame): a table from
  // runes to masks in front of the face's own character map measured no faster
  // (render_bench, display_bench at 1920 x 1080, within their noise).
  GlyphMask& Mask(std::int32_t rune);

 private:
  GlyphMask& rasterise(FT_UInt glyph);
  // Replaces a shade's mask by hatching (0: light, 1: medium, 2: dark).
  static void Hatch(GlyphMask& mask, int shade);

  std::shared_ptr<const font::ParsedFont> font_;
  std::int32_t scale_;
  bool monochrome_;
  int ascentPixels_;
  std::optional<font::Face> face_;  // made with the first mask
  bool faceFailed_ = false;
  GlyphMask none_;                 // drawn for glyphs that cannot be loaded
  std::array<bool, 3> hatched_{};  // which shades' masks are hatched already
  // Each glyph rasterised once at this scale. This is the cache that pays most: with every
  // mask made afresh when asked for, a whole 1920 x 1080 dashboard frame took 4.3 ms
  // instead of 0.33 and a steady one 2.6 ms instead of 0.019 (display_bench). Nodes of
  // unordered_map stay put, so planned cells can point at masks.
  std::unordered_map<FT_UInt, GlyphMask> byGlyph_;
};

// The rasterised glyphs a frame renderer draws with: one sized font per weight and slant,
// for one family at one scale. A change of either drops every font made so far, so old
// masks do not accumulate. The glyphs of a face depend on nothing but its bytes and the
// scale, so one sized font serves the grids of every frame, whichever grid's parsed font
// it was made from.
class GlyphCache {
 public:
  // Keeps the masks of this family, scale and rendering only.
  void UseFace(const font::FontFamily& family, std::int32_t scale, bool monochrome = false);
  // The sized font for the weight and slant at the scale last set, made from font when
  // there is none yet.
  SizedFont& For(const font::FontWeight& weight, font::Slant slant,
                 const std::shared_ptr<const font::ParsedFont>& font);

 private:
  font::FontFamily family_;
  std::int32_t scale_ = 0;
  bool monochrome_ = false;
  // By weight number and slant; only fonts that loaded are here, so few weights at most.
  std::unordered_map<std::uint32_t, std::unique_ptr<SizedFont>> fonts_;
};

}  // namespace fbdraw
