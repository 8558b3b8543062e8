#include "fbdraw/raster/composite.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace fbdraw {
namespace {

TEST(Composite, FormulaOnKnownCoverage) {
  struct Case {
    std::uint8_t d;
    RGBA src;
    std::uint8_t m;
    std::uint8_t want[4];  // red, green, blue, alpha over a pixel whose four bytes are d
  } cases[] = {
      // Full coverage of an opaque source gives the source exactly.
      {0, White, 255, {255, 255, 255, 255}},
      {200, RGBA{10, 20, 30, 255}, 255, {10, 20, 30, 255}},
      // Half coverage on black: 128 for a full-intensity component; alpha saturates.
      {0, White, 128, {128, 128, 128, 128}},
      {0, Red, 128, {128, 0, 0, 128}},
      // Low coverage over white barely darkens it.
      {255, Black, 1, {254, 254, 254, 255}},
      {255, Black, 128, {127, 127, 127, 255}},
      {100, Gray60, 64, {113, 113, 113, 139}},
      // Translucent source: the factor uses the source alpha.
      {255, RGBA{0, 0, 0, 128}, 255, {127, 127, 127, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "d=" << int(c.d) << " m=" << int(c.m));
    std::uint8_t px[4] = {c.d, c.d, c.d, c.d};
    CompositePixel(px, CompositeSource(c.src), c.m);
    EXPECT_EQ(px[0], c.want[0]);
    EXPECT_EQ(px[1], c.want[1]);
    EXPECT_EQ(px[2], c.want[2]);
    EXPECT_EQ(px[3], c.want[3]);
  }
  std::uint8_t px[4] = {1, 2, 3, 4};
  CompositePixel(px, CompositeSource(White), 0);
  EXPECT_EQ((RGBA{px[0], px[1], px[2], px[3]}), (RGBA{1, 2, 3, 4})) << "coverage 0 keeps d";
}

TEST(Composite, OpaqueReductionEqualsTheFormulaEverywhere) {
  int differing = 0;
  for (int m = 0; m < 256; ++m) {
    for (int c = 0; c < 256; ++c) {
      for (int d = 0; d < 256; ++d) {
        const auto want = CompositeComponent(std::uint8_t(d), c * 257u, 65535u, std::uint8_t(m));
        differing +=
            CompositeOpaqueComponent(std::uint8_t(d), std::uint8_t(c), std::uint8_t(m)) != want;
      }
    }
  }
  EXPECT_EQ(differing, 0);
}

// Every destination byte under every coverage, for colours whose components between them
// take every value (the four lanes of a pixel compute alike), in two layouts: coverage constant
// over groups of four pixels (whole groups of zero and full coverage) and coverage changing every
// pixel.
TEST(Composite, RectEqualsThePixelFormula) {
  constexpr int kPixels = 256 * 256;
  std::vector<std::uint8_t> coverage(kPixels), want(4 * kPixels), got(4 * kPixels);
  for (int layout = 0; layout < 2; ++layout) {
    for (int k = 0; k < kPixels; ++k) {
      coverage[k] = std::uint8_t(layout == 0 ? k >> 8 : k);
      const std::uint8_t d = std::uint8_t(layout == 0 ? k : k >> 8);
      for (int b = 0; b < 4; ++b) want[4 * k + b] = std::uint8_t(d + 85 * b);
    }
    const std::vector<std::uint8_t> before = want;
    for (int v = 0; v < 256; v += 3) {
      const RGBA colour{std::uint8_t(v), std::uint8_t(v + 1), std::uint8_t(v + 2), 255};
      got = before;
      want = before;
      const CompositeSource src(colour);
      for (int k = 0; k < kPixels; ++k) CompositePixel(&want[4 * k], src, coverage[k]);
      CompositeRect(got.data(), got.size(), coverage.data(), coverage.size(), kPixels, 1, colour);
      ASSERT_EQ(got, want) << "layout " << layout << " colour value " << v;
    }
  }
}

// Rectangles of every width up to 9 (partial groups at the end of rows), with and without
// a tile, in opaque and translucent colours, over destinations that partly hold the
// tile's background and partly not.
TEST(Composite, RectWithTileAndShortRows) {
  const RGBA bg{10, 20, 30, 255};
  for (RGBA colour : {RGBA{200, 100, 50, 255}, RGBA{200, 100, 50, 100}}) {
    for (int width = 1; width <= 9; ++width) {
      SCOPED_TRACE(testing::Message() << "width " << width << " alpha " << int(colour.A));
      constexpr int kHeight = 6, kStride = 12;  // pixels per destination row
      std::vector<std::uint8_t> coverage(static_cast<std::size_t>(width) * kHeight);
      for (std::size_t i = 0; i < coverage.size(); ++i) {
        const std::uint8_t pattern[] = {0, 255, 17, 128, 255, 0, 1, 254, 200};
        coverage[i] = pattern[(i * 5 + i / 7) % std::size(pattern)];
      }
      // The tile: the rectangle composited over the background.
      std::vector<std::uint8_t> tile(4 * coverage.size());
      for (std::size_t i = 0; i < coverage.size(); ++i) std::memcpy(&tile[4 * i], &bg, 4);
      CompositeRect(tile.data(), 4 * std::size_t(width), coverage.data(), std::size_t(width), width,
                    kHeight, colour);
      std::vector<std::uint8_t> dst(4 * kStride * kHeight);
      for (std::size_t p = 0; p < dst.size() / 4; ++p) {
        const RGBA other{std::uint8_t(p * 3), 7, std::uint8_t(255 - p), 255};
        const RGBA c = (p % 5 == 2 || p % 11 == 0) ? other : bg;
        std::memcpy(&dst[4 * p], &c, 4);
      }
      std::vector<std::uint8_t> want = dst;
      const CompositeSource src(colour);
      for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < width; ++x) {
          CompositePixel(&want[4 * (y * kStride + x)], src, coverage[y * width + x]);
        }
      }
      const CompositeTile view{tile.data(), 4 * std::size_t(width), bg};
      for (const CompositeTile* t : {static_cast<const CompositeTile*>(nullptr), &view}) {
        std::vector<std::uint8_t> got = dst;
        CompositeRect(got.data(), 4 * kStride, coverage.data(), std::size_t(width), width, kHeight,
                      colour, t);
        EXPECT_EQ(got, want) << (t ? "with tile" : "without tile");
      }
    }
  }
}

}  // namespace
}  // namespace fbdraw
