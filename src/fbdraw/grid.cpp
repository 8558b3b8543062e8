/*
 * Fills and reads back a grid of character cells held in one vector. Text comes in through
 * WriteString, which decodes it and passes each visible code point to SetCell; ToText encodes the
 * cells as UTF-8 again. Positions outside the grid are dropped without an error, so callers need
 * not clip.
 */
#include "fbdraw/grid.h"

#include <fmt/format.h>

#include "base/utf8.h"
#include "fbdraw/font_cache.h"

namespace fbdraw {

std::string ToString(const RGBA& c) { return fmt::format("{{{} {} {} {}}}", c.R, c.G, c.B, c.A); }

std::string Cell::String() const {
  std::string rune;
  base::AppendUtf8(rune, Rune);
  return fmt::format("Cell{{Rune:'{}', FG:{}, BG:{}, Weight:{}, Italic:{}}}", rune,
                     ToString(Foreground), ToString(Background), Weight, Italic);
}

// The product is taken in std::size_t after the clamp, so a negative size gives no cells and a
// large one does not overflow int.
CharGrid::CharGrid(int width, int height)
    : Width(width < 0 ? 0 : width),
      Height(height < 0 ? 0 : height),
      Cells(static_cast<std::size_t>(Width) * static_cast<std::size_t>(Height)),
      fontCache_(std::make_unique<FontCache>()) {}

// Defaulted here, where FontCache is a complete type, because the unique_ptr must be able to
// destroy it.
CharGrid::CharGrid(CharGrid&&) noexcept = default;
CharGrid& CharGrid::operator=(CharGrid&&) noexcept = default;
CharGrid::~CharGrid() = default;

void CharGrid::SetCell(int x, int y, std::int32_t rune, RGBA fg, RGBA bg,
                       const font::FontWeight& weight, bool italic) {
  if (!Contains(x, y)) return;
  Cell& c = At(x, y);
  c.Rune = rune;
  c.Foreground = fg;
  c.Background = bg;
  c.Weight = weight;
  c.Italic = italic;
}

std::size_t CharGrid::WriteString(int x, int y, std::string_view text, RGBA fg, RGBA bg,
                                  const font::FontWeight& weight, bool italic) {
  long col = x;
  return base::ForEachCodePoint(text, [&](char32_t cp) {
    if (col >= 0 && col < Width) {
      SetCell(static_cast<int>(col), y, static_cast<std::int32_t>(cp), fg, bg, weight, italic);
    }
    // Skipped columns count too: "abcd" from x = -2 puts c in column 0 and d in column 1.
    ++col;
  });
}

void CharGrid::Clear(RGBA bg) {
  for (Cell& c : Cells) {
    c.Rune = U' ';
    c.Foreground = White;
    c.Background = bg;
    c.Weight = "regular";
    c.Italic = false;
  }
}

std::string CharGrid::ToText() const {
  std::string out;
  out.reserve(Cells.size() + static_cast<std::size_t>(Height));
  for (int y = 0; y < Height; ++y) {
    for (int x = 0; x < Width; ++x) base::AppendUtf8(out, At(x, y).Rune);
    if (y + 1 < Height) out.push_back('\n');
  }
  return out;
}

}  // namespace fbdraw
