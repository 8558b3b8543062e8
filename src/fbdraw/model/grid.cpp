/*
 * Stores a grid of character cells and the parsed fonts that go with it. Text enters through
 * WriteString, which clips columns and hands each code point to SetCell, where the bounds are
 * checked again. Cells are unlocked and belong to one user at a time, while font lookups take a
 * shared lock and upgrade to an exclusive one only on a miss.
 */
#include "fbdraw/model/grid.h"

#include <fmt/format.h>

#include <mutex>
#include <shared_mutex>

#include "base/utf8.h"
#include "fbdraw/model/font_cache.h"
#include "font/font.h"

namespace fbdraw {

std::string ToString(const RGBA& c) { return fmt::format("{{{} {} {} {}}}", c.R, c.G, c.B, c.A); }

std::string Cell::String() const {
  std::string rune;
  base::AppendUtf8(rune, Rune);
  return fmt::format("Cell{{Rune:'{}', FG:{}, BG:{}, Weight:{}, Italic:{}}}", rune,
                     ToString(Foreground), ToString(Background), Weight.Name(), Italic);
}

CharGrid::CharGrid(int width, int height)
    : Width(width < 0 ? 0 : width),
      Height(height < 0 ? 0 : height),
      Cells(static_cast<std::size_t>(Width) * static_cast<std::size_t>(Height)),
      fontCache_(std::make_unique<FontCache>()) {}

// Defaulted here and not in the header, because destroying the unique_ptr needs the complete
// FontCache type.
CharGrid::CharGrid(CharGrid&&) noexcept = default;
CharGrid& CharGrid::operator=(CharGrid&&) noexcept = default;
CharGrid::~CharGrid() = default;

base::Result<std::shared_ptr<const font::ParsedFont>> CharGrid::Font(const font::FontWeight& weight,
                                                                     font::Slant slant) {
  fontKey key{FontFamily, weight, slant};
  FontCache& cache = *fontCache_;
  {
    std::shared_lock read(cache.mu);
    if (auto it = cache.fonts.find(key); it != cache.fonts.end()) return it->second;
  }
  // Another thread may have loaded the key between the two locks; loading under the
  // write lock makes each key load successfully at most once.
  std::unique_lock write(cache.mu);
  if (auto it = cache.fonts.find(key); it != cache.fonts.end()) return it->second;
  auto loaded = font::LoadFont(key.family, key.weight, key.slant);
  if (!loaded.ok()) return loaded.error();  // not stored: the next call tries again
  // The key is moved only now, after the lookup and the load have used it.
  cache.fonts.emplace(std::move(key), *loaded);
  return *loaded;
}

std::size_t CharGrid::LoadedFonts() const {
  std::shared_lock read(fontCache_->mu);
  return fontCache_->fonts.size();
}

void CharGrid::SetCell(int x, int y, std::int32_t rune, RGBA fg, RGBA bg,
                       const font::FontWeight& weight, font::Slant slant) {
  if (!Contains(x, y)) return;
  Cell& c = At(x, y);
  c.Rune = rune;
  c.Foreground = fg;
  c.Background = bg;
  c.Weight = weight;
  c.Italic = slant == font::Slant::kItalic;
}

std::size_t CharGrid::WriteString(int x, int y, std::string_view text, RGBA fg, RGBA bg,
                                  const font::FontWeight& weight, font::Slant slant) {
  // Counts skipped columns too: "hello" at x = -2 loses "he", puts the first "l" in column 0 and
  // still returns 5. A row outside the grid is left to SetCell to refuse.
  long col = x;
  return base::ForEachCodePoint(text, [&](char32_t cp) {
    if (col >= 0 && col < Width) {
      SetCell(static_cast<int>(col), y, static_cast<std::int32_t>(cp), fg, bg, weight, slant);
    }
    ++col;
  });
}

void CharGrid::Clear(RGBA bg) {
  // Made once, not converted from text again for each cell.
  const font::FontWeight regular = "regular";
  for (Cell& c : Cells) {
    c.Rune = U' ';
    c.Foreground = White;
    c.Background = bg;
    c.Weight = regular;
    c.Italic = false;
  }
}

std::string CharGrid::ToText() const {
  std::string out;
  // Exact for ASCII: one byte per cell, with a spare for the line feed that the last row omits.
  // Wider characters make the string grow.
  out.reserve(Cells.size() + static_cast<std::size_t>(Height));
  for (int y = 0; y < Height; ++y) {
    for (int x = 0; x < Width; ++x) base::AppendUtf8(out, At(x, y).Rune);
    if (y + 1 < Height) out.push_back('\n');
  }
  return out;
}

}  // namespace fbdraw
