// Glyphs rendered for 1-bit screens: every pixel fully on or off, and no stroke lost or
// broken at the small sizes tiny panels use.
#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "fbdraw/model/font_metrics.h"
#include "fbdraw/model/grid.h"
#include "fbdraw/raster/glyph_cache.h"

namespace fbdraw {
namespace {

// The pieces of ink of a mask (8-connected) among the pixels that `on` accepts: for each
// pixel its piece's number, 0 for none.
template <typename On>
std::vector<int> Pieces(const GlyphMask& m, On on, int* count) {
  std::vector<int> piece(m.Coverage.size(), 0);
  *count = 0;
  std::vector<int> stack;
  for (int start = 0; start < m.Width * m.Height; ++start) {
    if (piece[start] != 0 || !on(m.Coverage[start])) continue;
    piece[start] = ++*count;
    stack.push_back(start);
    while (!stack.empty()) {
      const int i = stack.back();
      stack.pop_back();
      const int x = i % m.Width, y = i / m.Width;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          const int nx = x + dx, ny = y + dy;
          if (nx < 0 || ny < 0 || nx >= m.Width || ny >= m.Height) continue;
          const int j = ny * m.Width + nx;
          if (piece[j] == 0 && on(m.Coverage[j])) {
            piece[j] = *count;
            stack.push_back(j);
          }
        }
      }
    }
  }
  return piece;
}

constexpr int kFine = 8;  // the glyph's true shape: rendered 8 times as large

// At 6 to 10 pixels a cell's height and in both weights, each printable ASCII glyph rendered
// for 1 bit against its true shape (the glyph rendered 8 times as large, half covered): no
// piece of the shape is left without a pixel (a stroke gone), and the pixels make no more
// pieces than the shape has (a stroke broken). Thresholding the grey coverage at half fails
// both at 6 points: the regular face's "!", "'" and "(" lose their strokes, "$" and "&" come
// apart.
TEST(MonochromeGlyphs, KeepEveryStroke) {
  CharGrid g(1, 1);
  for (const char* weight : {"regular", "bold"}) {
    auto font = g.Font(weight, font::Slant::kUpright);
    ASSERT_TRUE(font.ok()) << font.error().Message();
    for (double size : {6.0, 7.0, 8.0, 9.0, 10.0}) {
      SizedFont fine(*font, FaceScale(size * kFine), false);
      SizedFont mono(*font, FaceScale(size), true);
      for (char32_t rune = U'!'; rune <= U'~'; ++rune) {
        SCOPED_TRACE(testing::Message()
                     << weight << " " << size << " '" << static_cast<char>(rune) << "'");
        const GlyphMask& shape = fine.Mask(static_cast<std::int32_t>(rune));
        const GlyphMask& m = mono.Mask(static_cast<std::int32_t>(rune));
        ASSERT_FALSE(m.Empty());
        for (std::uint8_t c : m.Coverage) ASSERT_TRUE(c == 0 || c == 255);
        int shapes = 0, pixels = 0;
        const auto shapePiece = Pieces(
            shape, [](std::uint8_t c) { return c >= 128; }, &shapes);
        Pieces(
            m, [](std::uint8_t c) { return c != 0; }, &pixels);
        EXPECT_LE(pixels, shapes) << "broken";
        // Each piece of the shape has a lit pixel where it lies (or next to it).
        std::vector<bool> lit(static_cast<std::size_t>(shapes) + 1, false);
        for (int i = 0; i < shape.Width * shape.Height; ++i) {
          if (shapePiece[i] == 0) continue;
          const int x = (shape.Left + i % shape.Width) / kFine - m.Left;
          const int y = (shape.Top + i / shape.Width) / kFine - m.Top;
          for (int dy = -1; dy <= 1 && !lit[shapePiece[i]]; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
              const int px = x + dx, py = y + dy;
              if (px >= 0 && py >= 0 && px < m.Width && py < m.Height &&
                  m.Coverage[py * m.Width + px] != 0) {
                lit[shapePiece[i]] = true;
              }
            }
          }
        }
        for (int p = 1; p <= shapes; ++p) EXPECT_TRUE(lit[p]) << "piece " << p << " gone";
      }
    }
  }
}

TEST(MonochromeGlyphs, ShadesAreHatched) {
  CharGrid g(1, 1);
  auto font = g.Font("regular", font::Slant::kUpright);
  ASSERT_TRUE(font.ok());
  SizedFont mono(*font, FaceScale(8), true);
  auto share = [](const GlyphMask& m) {
    int on = 0, all = 0;
    for (std::uint8_t c : m.Coverage) on += c != 0, all += 1;
    return static_cast<double>(on) / all;
  };
  const double light = share(mono.Mask(0x2591));
  const double medium = share(mono.Mask(0x2592));
  const double dark = share(mono.Mask(0x2593));
  EXPECT_GT(light, 0.1);
  EXPECT_LT(light, medium);
  EXPECT_LT(medium, dark);
  EXPECT_LT(dark, 0.8);
  // Solid: every row lit in the same columns, no gap.
  const GlyphMask& full = mono.Mask(0x2588);
  ASSERT_FALSE(full.Empty());
  const auto row = [&](int y) {
    return std::vector<std::uint8_t>(full.Coverage.begin() + y * full.Width,
                                     full.Coverage.begin() + (y + 1) * full.Width);
  };
  const auto first = row(0);
  const auto lit = std::count(first.begin(), first.end(), 255);
  EXPECT_GE(lit, 3);
  const auto start = std::find(first.begin(), first.end(), 255);
  EXPECT_EQ(std::count(start, start + lit, 255), lit);
  for (int y = 1; y < full.Height; ++y) EXPECT_EQ(row(y), first) << "row " << y;
}

}  // namespace
}  // namespace fbdraw
