#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "fbdraw/model/color.h"
#include "font/font_family.h"

namespace fbdraw {

// One character position.
struct Cell {
  std::int32_t Rune = U' ';
  RGBA Foreground = White;
  RGBA Background = Black;
  font::FontWeight Weight = "regular";
  bool Italic = false;

  friend bool operator==(const Cell&, const Cell&) = default;
  // "Cell{Rune:'%c', FG:%v, BG:%v, Weight:%s, Italic:%v}"
  std::string String() const;
};
// Four words: a frame's look for changed cells compares them without touching other memory.
static_assert(sizeof(Cell) == 16);

// Key of a grid's font cache.
struct fontKey {
  font::FontFamily family;
  font::FontWeight weight;
  font::Slant slant = font::Slant::kUpright;
  friend auto operator<=>(const fontKey&, const fontKey&) = default;
};

struct FontCache;  // the font cache and its lock; see font_cache.h

// A rectangle of character cells with the font settings it is rendered with. A grid
// belongs to one task at a time; only its font cache is locked.
class CharGrid {
 public:
  // NewCharGrid: every cell a space, White on Black, "regular", upright; family
  // "ibmplexmono", size 14, cell 8 x 16. A negative width or height is taken as 0.
  CharGrid(int width, int height);
  CharGrid(CharGrid&&) noexcept;
  CharGrid& operator=(CharGrid&&) noexcept;
  CharGrid(const CharGrid&) = delete;
  CharGrid& operator=(const CharGrid&) = delete;
  ~CharGrid();

  int Width = 0;
  int Height = 0;
  // Row-major: cell (x, y) is Cells[y * Width + x]. The shape never changes.
  std::vector<Cell> Cells;
  font::FontFamily FontFamily = "ibmplexmono";
  double FontSize = 14;
  int CharWidth = 8;
  int CharHeight = 16;

  bool Contains(int x, int y) const { return x >= 0 && x < Width && y >= 0 && y < Height; }
  Cell& At(int x, int y) { return Cells[static_cast<std::size_t>(y) * Width + x]; }
  const Cell& At(int x, int y) const { return Cells[static_cast<std::size_t>(y) * Width + x]; }

  // Replaces cell (x, y) when it lies within the grid; otherwise does nothing.
  void SetCell(int x, int y, std::int32_t rune, RGBA fg, RGBA bg, const font::FontWeight& weight,
               font::Slant slant);
  // Writes text on row y from column x, one code point per cell (invalid UTF-8 bytes
  // become U+FFFD); cells outside the grid are skipped. Returns the number of code points.
  std::size_t WriteString(int x, int y, std::string_view text, RGBA fg, RGBA bg,
                          const font::FontWeight& weight, font::Slant slant);
  // Every cell a space, White on bg, "regular", upright. Font settings are untouched.
  void Clear(RGBA bg);
  // The characters row by row, rows joined by line feeds (none after the last).
  std::string ToText() const;
  std::string String() const { return ToText(); }

  // The grid's parsed font for (FontFamily, weight, slant), loaded on first use and kept
  // for the grid's life; a failed load keeps nothing, so the next call tries again. Safe to
  // call from several threads at once. The rasteriser draws every glyph through it.
  base::Result<std::shared_ptr<const font::ParsedFont>> Font(const font::FontWeight& weight,
                                                             font::Slant slant);
  // Number of parsed fonts the grid keeps.
  std::size_t LoadedFonts() const;

 private:
  std::unique_ptr<FontCache> fontCache_;
};

inline CharGrid NewCharGrid(int width, int height) { return CharGrid(width, height); }

}  // namespace fbdraw
