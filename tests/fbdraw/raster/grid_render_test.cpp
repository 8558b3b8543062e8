/*
 * Renders character grids to RGBA images and checks pixels, cell sizes, errors and use of the font
 * cache. A grid carries its font settings and its loaded fonts, so rendering can change it:
 * missing cell sizes are filled in and fonts are loaded when a glyph needs them. Where no glyph
 * can be drawn, the expected image comes from BackgroundsOnly, which is computed without the
 * renderer. The last tests share one grid between threads to show that font lookups may overlap
 * each other and a running render.
 */
#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

#include "fbdraw/model/grid.h"
#include "fbdraw/raster/grid_render.h"
#include "font/font.h"

namespace fbdraw {
namespace {

RGBA PixelAt(const Image& img, int x, int y) {
  const std::uint8_t* p = img.PixelAt(x, y);
  return RGBA{p[0], p[1], p[2], p[3]};
}

// The image a grid of spaces gives: every cell rectangle in its background.
Image BackgroundsOnly(const CharGrid& g) {
  // Call this after the grid has its final cell size: the image dimensions come from it, and the
  // loop divides by it to find the cell of each pixel.
  Image img;
  img.Width = g.Width * g.CharWidth;
  img.Height = g.Height * g.CharHeight;
  img.Pix.resize(static_cast<std::size_t>(img.Width) * img.Height * 4);
  for (int y = 0; y < img.Height; ++y) {
    for (int x = 0; x < img.Width; ++x) {
      const RGBA c = g.At(x / g.CharWidth, y / g.CharHeight).Background;
      std::uint8_t* p = img.PixelAt(x, y);
      p[0] = c.R, p[1] = c.G, p[2] = c.B, p[3] = c.A;
    }
  }
  return img;
}

// A cw of 0 leaves the cell size to be computed by the renderer.
CharGrid SizedGrid(int w, int h, const char* family, double size, int cw, int ch) {
  CharGrid g(w, h);
  g.FontFamily = family;
  g.FontSize = size;
  g.CharWidth = cw;
  g.CharHeight = ch;
  return g;
}

TEST(Render, HyphenStaysInItsCell) {
  CharGrid g = SizedGrid(2, 1, "ibmplexmono", 24, 13, 27);
  g.SetCell(0, 0, '-', White, Black, "regular", font::Slant::kUpright);
  g.SetCell(1, 0, ' ', White, Red, "regular", font::Slant::kUpright);
  auto img = RenderGrid(g);
  ASSERT_TRUE(img.ok()) << img.error().Message();
  ASSERT_EQ(img->Width, 26);
  ASSERT_EQ(img->Height, 27);
  int ink = 0;
  for (int y = 0; y < 27; ++y) {
    for (int x = 0; x < 13; ++x) {
      const RGBA c = PixelAt(*img, x, y);
      if (c == Black) continue;
      ++ink;
      // The box is narrower than the 13-pixel cell and leaves room for antialiased edges, so a
      // shifted baseline or origin fails here.
      EXPECT_TRUE(x >= 3 && x <= 10 && y >= 16 && y <= 18) << "ink at " << x << "," << y;
      EXPECT_TRUE(c.R == c.G && c.G == c.B && c.A == 255) << "grey on black at " << x << "," << y;
    }
    // The red neighbour shows any ink that spills over the cell's right edge.
    for (int x = 13; x < 26; ++x) ASSERT_EQ(PixelAt(*img, x, y), Red) << x << "," << y;
  }
  EXPECT_GT(ink, 8);
  EXPECT_EQ(PixelAt(*img, 6, 17), White) << "the bar's middle is fully covered";
}

TEST(Render, SpacesAreBackgroundsAndLoadNoFont) {
  CharGrid g = SizedGrid(3, 2, "ibmplexmono", 24, 5, 4);
  g.SetCell(1, 0, ' ', Yellow, Red, "bold", font::Slant::kItalic);
  // This family has no "black" weight, which does not matter here because a space never asks for a
  // font.
  g.SetCell(2, 1, ' ', White, Gray30, "black", font::Slant::kUpright);
  auto img = RenderGrid(g);
  ASSERT_TRUE(img.ok());
  EXPECT_EQ(img->Pix, BackgroundsOnly(g).Pix);
  EXPECT_EQ(g.LoadedFonts(), 0u);
}

TEST(Render, EmptyGrid) {
  CharGrid g(0, 0);
  auto img = RenderGrid(g);
  ASSERT_TRUE(img.ok());
  EXPECT_EQ(img->Width, 0);
  EXPECT_EQ(img->Height, 0);
  EXPECT_TRUE(img->Pix.empty());
}

TEST(Render, ComputedCellSizeIsKept) {
  struct Case {
    const char* family;
    double size;
    int charWidth, charHeight;
  } cases[] = {
      {"ibmplexmono", 24, 11, 31},
      {"sourcecodepro", 24, 11, 30},
      {"ibmplexmono", 14, 7, 18},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.family << " " << c.size);
    // A width of 0 triggers the computation even though the height is set. The result is stored in
    // the grid, so the second render starts from filled-in values and must not alter them. These
    // cells differ from those of CalculateCharDimensions: 11 x 31 here at 24 points, against 13 x
    // 27 with leading.
    CharGrid g = SizedGrid(3, 2, c.family, c.size, 0, 16);
    GridImageRenderer renderer;
    auto first = renderer.Render(g);
    ASSERT_TRUE(first.ok()) << first.error().Message();
    EXPECT_EQ(g.CharWidth, c.charWidth);
    EXPECT_EQ(g.CharHeight, c.charHeight) << "both are overwritten";
    EXPECT_EQ(first->Width, 3 * c.charWidth);
    EXPECT_EQ(first->Height, 2 * c.charHeight);
    auto second = renderer.Render(g);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(g.CharWidth, c.charWidth);
    EXPECT_EQ(g.CharHeight, c.charHeight);
    EXPECT_EQ(second->Width, first->Width);
    EXPECT_EQ(second->Height, first->Height);
  }
}

TEST(Render, UnsupportedFamily) {
  // With no cell width the face is needed to measure the cell, so an unknown family fails the
  // whole render.
  CharGrid unsized = SizedGrid(2, 1, "nosuchfamily", 24, 0, 27);
  auto img = RenderGrid(unsized);
  ASSERT_FALSE(img.ok());
  EXPECT_EQ(img.error().Message(), "unsupported font family: nosuchfamily");

  // With the cell size set the family is only needed for glyphs: backgrounds only.
  CharGrid sized = SizedGrid(2, 1, "nosuchfamily", 24, 13, 27);
  sized.SetCell(0, 0, 'A', White, Green, "regular", font::Slant::kUpright);
  auto bg = RenderGrid(sized);
  ASSERT_TRUE(bg.ok());
  EXPECT_EQ(bg->Pix, BackgroundsOnly(sized).Pix);
}

TEST(Render, WeightMissingFromFamilyKeepsBackground) {
  CharGrid plex = SizedGrid(2, 1, "ibmplexmono", 24, 13, 27);
  // A weight that cannot be loaded is no error for the render: its glyphs are skipped and the
  // cells keep their backgrounds.
  plex.WriteString(0, 0, "Wg", White, Black, "black", font::Slant::kUpright);
  auto img = RenderGrid(plex);
  ASSERT_TRUE(img.ok());
  EXPECT_EQ(img->Pix, BackgroundsOnly(plex).Pix);
  EXPECT_EQ(plex.LoadedFonts(), 0u) << "a failed load stores nothing";

  CharGrid scp = SizedGrid(2, 1, "sourcecodepro", 24, 13, 27);
  scp.WriteString(0, 0, "Wg", White, Black, "black", font::Slant::kUpright);
  auto drawn = RenderGrid(scp);
  ASSERT_TRUE(drawn.ok());
  // The same text and weight do draw in a family that has the weight, so the blank result above is
  // due to the missing face.
  EXPECT_NE(drawn->Pix, BackgroundsOnly(scp).Pix);
  auto black = scp.Font("black", font::Slant::kUpright);
  ASSERT_TRUE(black.ok());
  EXPECT_EQ((*black)->PostScriptName(), "SourceCodePro-Black");
}

TEST(Render, TwiceGivesTheSameImageAndParsesNoMoreFonts) {
  CharGrid g = SizedGrid(6, 2, "ibmplexmono", 24, 13, 27);
  g.WriteString(0, 0, "Hello", White, Black, "regular", font::Slant::kUpright);
  g.WriteString(0, 1, "World!", Gray60, Gray30, "bold", font::Slant::kUpright);
  GridImageRenderer renderer;
  auto first = renderer.Render(g);
  ASSERT_TRUE(first.ok());
  auto regular = g.Font("regular", font::Slant::kUpright);
  ASSERT_TRUE(regular.ok());
  // One font each for regular and bold; the lookup just above found the regular face already
  // loaded.
  EXPECT_EQ(g.LoadedFonts(), 2u);
  auto second = renderer.Render(g);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->Pix, first->Pix);
  EXPECT_EQ(g.LoadedFonts(), 2u);
  // Equal pointers show that the parsed font itself was reused, not an equal copy.
  EXPECT_EQ(g.Font("regular", font::Slant::kUpright)->get(), regular->get());

  // Rendering into a used image of another size rewrites every pixel.
  Image reused;
  reused.Width = 3;
  reused.Height = 1;
  // 3 x 1 pixels of 4 bytes, filled with a value that would show up in the comparison if old
  // contents survived the resize.
  reused.Pix.assign(12, 0xAB);
  ASSERT_TRUE(renderer.RenderInto(g, reused).ok());
  EXPECT_EQ(reused.Width, first->Width);
  EXPECT_EQ(reused.Height, first->Height);
  EXPECT_EQ(reused.Pix, first->Pix);
}

TEST(Render, ConcurrentGetFontLoadsOnce) {
  CharGrid g(1, 1);
  constexpr int kThreads = 8;
  std::vector<const font::ParsedFont*> got(kThreads, nullptr);
  // The latch holds the threads until all eight have arrived, so that their lookups overlap. Its
  // count must equal the number of threads, or they wait forever.
  std::latch start(kThreads);
  {
    // The jthreads join at the end of this block, so got is read only after the last write. Each
    // thread writes just its own slot and needs no lock.
    std::vector<std::jthread> threads;
    threads.reserve(kThreads);
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        auto f = g.Font("bold", font::Slant::kItalic);
        if (f.ok()) got[i] = f->get();
      });
    }
  }
  ASSERT_NE(got[0], nullptr);
  for (const font::ParsedFont* f : got) EXPECT_EQ(f, got[0]);
  EXPECT_EQ(g.LoadedFonts(), 1u);
  EXPECT_EQ(got[0]->PostScriptName(), "IBMPlexMono-BoldItalic");
}

// Other threads may reach the font cache while the owner renders; the frames stay the same.
TEST(Render, LookupsFromOtherThreadsDuringRender) {
  CharGrid g = SizedGrid(8, 2, "ibmplexmono", 24, 13, 27);
  g.WriteString(0, 0, "Abc 123", White, Black, "regular", font::Slant::kUpright);
  g.WriteString(0, 1, "bold", Yellow, Black, "bold", font::Slant::kItalic);
  CharGrid single = SizedGrid(8, 2, "ibmplexmono", 24, 13, 27);
  // Only the cells are copied; single loads its own fonts, and its image is finished before any
  // thread starts.
  single.Cells = g.Cells;
  auto want = RenderGrid(single);
  ASSERT_TRUE(want.ok());
  std::vector<Image> frames(5);
  {
    // One renderer and three lookup threads. Declared before the threads, the latch outlives them,
    // as they are joined first.
    std::latch start(4);
    std::vector<std::jthread> threads;
    threads.emplace_back([&] {
      GridImageRenderer renderer;
      start.arrive_and_wait();
      for (Image& f : frames) EXPECT_TRUE(renderer.RenderInto(g, f).ok());
    });
    // "bold" competes for a face the frames use, "light" adds faces they do not use, and "black"
    // fails to load in this family, so failed lookups overlap the rendering too.
    for (const char* weight : {"bold", "light", "black"}) {
      // weight is captured by value because the loop variable changes while earlier threads are
      // still running.
      threads.emplace_back([&, weight] {
        start.arrive_and_wait();
        for (int i = 0; i < 20; ++i) (void)g.Font(weight, font::SlantOf(i % 2 == 0));
      });
    }
  }
  for (const Image& f : frames) EXPECT_EQ(f.Pix, want->Pix);
}

}  // namespace
}  // namespace fbdraw
