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
  // Tiles live as long as the mask and never move.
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
// made so far, looked up by rune.
class SizedFont {
 public:
  SizedFont(std::shared_ptr<const font::ParsedFont> font, std::int32_t scale);

  // The baseline's distance below a cell's top edge, in whole pixels.
  int AscentPixels() const { return ascentPixels_; }

  // The mask drawn for the rune (an invalid rune draws U+FFFD, an unmapped one glyph 0);
  // an empty mask when the glyph cannot be loaded or the face cannot be made.
  GlyphMask& Mask(std::int32_t rune) {
    if (rune >= 0 && rune < 0x10000) {
      auto& page = pages_[static_cast<std::size_t>(rune) >> 8];
      if (!page) page = std::make_unique<std::array<GlyphMask*, 256>>();
      GlyphMask*& m = (*page)[static_cast<std::size_t>(rune) & 0xFF];
      if (m == nullptr) m = &lookUp(rune);
      return *m;
    }
    auto it = byRune_.find(rune);
    if (it != byRune_.end()) return *it->second;
    GlyphMask& m = lookUp(rune);
    byRune_.emplace(rune, &m);
    return m;
  }

 private:
  GlyphMask& lookUp(std::int32_t rune);
  GlyphMask& rasterise(FT_UInt glyph);

  std::shared_ptr<const font::ParsedFont> font_;
  std::int32_t scale_;
  int ascentPixels_;
  std::optional<font::Face> face_;  // made with the first mask
  bool faceFailed_ = false;
  GlyphMask none_;  // drawn for glyphs that cannot be loaded
  // Nodes of unordered_map stay put, so the pointers below remain valid.
  std::unordered_map<FT_UInt, GlyphMask> byGlyph_;
  // Runes of the Basic Multilingual Plane by pages of 256, made as they are first used;
  // the other runes (and invalid ones) in a map.
  std::array<std::unique_ptr<std::array<GlyphMask*, 256>>, 256> pages_;
  std::unordered_map<std::int32_t, GlyphMask*> byRune_;
};

// The rasterised glyphs a frame renderer draws with: one sized font per weight and slant,
// for one family at one scale. A change of either drops every font made so far, so old
// masks do not accumulate. The glyphs of a face depend on nothing but its bytes and the
// scale, so one sized font serves the grids of every frame, whichever grid's parsed font
// it was made from.
class GlyphCache {
 public:
  // Keeps the masks of this family and scale only.
  void UseFace(const font::FontFamily& family, std::int32_t scale);
  // The sized font for the weight and slant at the scale last set, made from font when
  // there is none yet.
  SizedFont& For(const font::FontWeight& weight, bool italic,
                 const std::shared_ptr<const font::ParsedFont>& font);
  std::size_t Size() const { return fonts_.size(); }

 private:
  font::FontFamily family_;
  std::int32_t scale_ = 0;
  // By weight number and slant; only fonts that loaded are here, so few weights at most.
  std::unordered_map<std::uint32_t, std::unique_ptr<SizedFont>> fonts_;
};

}  // namespace fbdraw
