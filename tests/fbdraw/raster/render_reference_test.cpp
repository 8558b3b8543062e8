// The frame renderer reuses masks, faces and ascents and fills backgrounds by rows; the
// reference renderer does every step afresh per cell. Their images must be identical.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fbdraw/model/grid.h"
#include "fbdraw/raster/grid_render.h"

namespace fbdraw {
namespace {

const char* const kWeights[] = {"thin",     "extralight", "light",     "regular", "medium",
                                "semibold", "bold",       "extrabold", "black"};

// One row per weight and slant (weights a family lacks stay backgrounds), 30 columns. The
// cells run through box drawing, blocks, U+00A0, an unmapped rune, invalid runes and all of
// printable ASCII, so that every weight meets most of them. Row 0 starts with glyphs that
// rise above the ascender (clipped at the top edge), the last row ends in descenders
// (clipped at the bottom), the last column of row 1 holds an italic W (clipped at the
// right); box drawing and blocks touch and overhang their cells everywhere.
CharGrid MixedGrid(const char* family, double size, int cw, int ch) {
  std::vector<std::int32_t> runes = {0x01FA, 0x2502, 0x2500, 0x250C,   0x2510,
                                     0x2514, 0x2518, 0x2588, 0x2592,   0x00A0,
                                     0xFFFD, -1,     0xD800, 0x110000, ' '};
  for (std::int32_t r = 0x21; r < 0x7F; ++r) runes.push_back(r);
  const RGBA backgrounds[] = {Black, Gray30, Red, RGBA{0, 0, 90, 255}, White};
  const RGBA foregrounds[] = {White, Gray60, Yellow, Black, RGBA{0, 255, 255, 128}, Green};
  constexpr int kWidth = 30;
  CharGrid g(kWidth, 2 * static_cast<int>(std::size(kWeights)));
  g.FontFamily = family;
  g.FontSize = size;
  g.CharWidth = cw;
  g.CharHeight = ch;
  for (int y = 0, n = 0; y < g.Height; ++y) {
    const char* weight = kWeights[y / 2];
    const font::Slant slant = font::SlantOf(y % 2 == 1);
    for (int x = 0; x < kWidth; ++x, ++n) {
      std::int32_t r = runes[static_cast<std::size_t>(n * 7) % runes.size()];
      if (y == 0 && x < 2) r = runes[static_cast<std::size_t>(x)];
      if (y == g.Height - 1 && x >= kWidth - 3) r = 'g';
      g.SetCell(x, y, r, foregrounds[n % std::size(foregrounds)],
                backgrounds[(n / 3) % std::size(backgrounds)], weight, slant);
    }
  }
  g.SetCell(kWidth - 1, 1, 'W', White, Black, "regular", font::Slant::kItalic);
  return g;
}

void ExpectSamePixels(const Image& got, const Image& want) {
  ASSERT_EQ(got.Width, want.Width);
  ASSERT_EQ(got.Height, want.Height);
  ASSERT_EQ(got.Pix.size(), want.Pix.size());
  std::size_t differing = 0, first = 0;
  for (std::size_t i = 0; i < got.Pix.size(); ++i) {
    if (got.Pix[i] != want.Pix[i] && differing++ == 0) first = i;
  }
  EXPECT_EQ(differing, 0u) << "first difference at pixel (" << (first / 4) % got.Width << ", "
                           << (first / 4) / got.Width << ") byte " << first % 4 << ": "
                           << int(got.Pix[first]) << " instead of " << int(want.Pix[first]);
}

TEST(RenderReference, FrameRendererGivesTheSamePixels) {
  struct Case {
    const char* family;
    double size;
    int charWidth, charHeight;  // 0: computed from the face
  } cases[] = {
      {"ibmplexmono", 24, 13, 27},   {"sourcecodepro", 24, 13, 27}, {"ibmplexmono", 14.5, 0, 0},
      {"sourcecodepro", 14.5, 0, 0}, {"ibmplexmono", 24.5, 12, 22}, {"sourcecodepro", 11, 9, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.family << " " << c.size);
    CharGrid reference = MixedGrid(c.family, c.size, c.charWidth, c.charHeight);
    CharGrid fast = MixedGrid(c.family, c.size, c.charWidth, c.charHeight);
    auto want = RenderReference(reference);
    ASSERT_TRUE(want.ok()) << want.error().Message();
    GridImageRenderer renderer;
    Image frame;
    ASSERT_TRUE(renderer.RenderInto(fast, frame).ok());
    EXPECT_EQ(fast.CharWidth, reference.CharWidth);
    EXPECT_EQ(fast.CharHeight, reference.CharHeight);
    ExpectSamePixels(frame, *want);
    // The second frame comes from the glyph cache, into the image's old memory.
    ASSERT_TRUE(renderer.RenderInto(fast, frame).ok());
    ExpectSamePixels(frame, *want);
  }
}

// A change of font size on the same grid draws at the new size, not from stale masks.
TEST(RenderReference, FontSizeChangeOnOneGrid) {
  CharGrid fast = MixedGrid("ibmplexmono", 24, 13, 27);
  GridImageRenderer renderer;
  ASSERT_TRUE(renderer.Render(fast).ok());
  fast.FontSize = 20;
  CharGrid reference = MixedGrid("ibmplexmono", 20, 13, 27);
  auto want = RenderReference(reference);
  ASSERT_TRUE(want.ok());
  auto got = renderer.Render(fast);
  ASSERT_TRUE(got.ok());
  ExpectSamePixels(*got, *want);
}

}  // namespace
}  // namespace fbdraw
