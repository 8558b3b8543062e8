// Frames that repaint only what changed: after every Write the device holds byte for byte
// what a whole frame leaves there.
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fbdraw/bytes_diff.h"
#include "fbdraw/display/fb/fb_display.h"
#include "fbdraw/display/pixel_format.h"
#include "fbdraw/new_grid.h"
#include "fbdraw/raster/grid_render.h"
#include "support/display/fb_device_memory.h"

namespace fbdraw {
namespace {

constexpr RGBA kCyan{0, 255, 255, 255};
constexpr RGBA kGlass{255, 200, 0, 128};  // a translucent foreground
constexpr RGBA kDim{0, 0, 90, 200};       // a translucent background

// Glyphs that reach out of their cells next to one another: descenders above other text,
// overhanging W and M, italics, a block, box drawing and translucent colours.
void DrawNeighbours(CharGrid& g) {
  g.WriteString(0, 0, "gjyWMQ_f", White, Black, "regular", font::Slant::kUpright);
  g.WriteString(0, 1, "WMgjy|/A", Gray60, Gray30, "bold", font::Slant::kUpright);
  g.WriteString(1, 2, "fjWg", kCyan, Black, "regular", font::Slant::kItalic);
  g.WriteString(5, 2, "Wy", Yellow, Red, "bold", font::Slant::kItalic);
  g.SetCell(8, 0, U'\u2588', Green, Black, "regular", font::Slant::kUpright);
  g.SetCell(8, 1, U'\u2502', Gray30, Black, "regular", font::Slant::kUpright);
  g.SetCell(9, 1, U'\u2500', kGlass, kDim, "regular", font::Slant::kUpright);
  g.SetCell(9, 2, 'g', kGlass, Black, "regular", font::Slant::kItalic);
}

// Two devices of the same geometry: an exclusive display on one writes only what
// changed; on the other every frame is the first frame of a display opened for it, which
// knows nothing of earlier frames.
class Incremental : public testing::Test {
 protected:
  void Open(const MemoryFbDevice& dev) {
    partDev_ = ops_.Add("/dev/fb0", dev);
    wholeDev_ = ops_.Add("/dev/fb1", dev);
    auto part = NewFBDisplay("/dev/fb0", ops_);
    ASSERT_TRUE(part.ok());
    part_ = std::move(*part);
    part_->SetExclusive(true);
  }
  // Writes the grid to both and compares the devices.
  void WriteBoth(CharGrid& g) {
    ASSERT_TRUE(part_->Write(g).ok());
    auto first = NewFBDisplay("/dev/fb1", ops_);
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE((*first)->Write(g).ok());
    ASSERT_EQ((*first)->LastWriteBytes(), wholeDev_->memory.size());
    ASSERT_EQ(FirstDifference(partDev_->memory, wholeDev_->memory), "");
  }

  MemoryFbDeviceOps ops_;
  std::shared_ptr<MemoryFbDevice> partDev_, wholeDev_;
  std::unique_ptr<FBDisplay> part_;
};

// Single changes next to glyphs that reach into the changed cell or out of it.
TEST_F(Incremental, SingleChangesBesideOverhangsAndDescenders) {
  ASSERT_NO_FATAL_FAILURE(Open(NewMemoryFbDevice(140, 90, 32)));
  CharGrid g = NewGrid(10, 3);
  DrawNeighbours(g);
  ASSERT_NO_FATAL_FAILURE(WriteBoth(g));
  struct Change {
    const char* what;
    int x, y;
    std::int32_t rune;
    RGBA fg, bg;
    const char* weight;
    font::Slant slant;
  };
  const Change changes[] = {
      {"below a g: a new background", 0, 1, 'W', Gray60, Red, "bold", font::Slant::kUpright},
      {"below a j: a space", 1, 1, ' ', Gray60, Gray30, "bold", font::Slant::kUpright},
      {"right of a W: its neighbour goes", 4, 0, ' ', White, Black, "regular",
       font::Slant::kUpright},
      {"the W itself becomes an M", 3, 0, 'M', White, Black, "regular", font::Slant::kUpright},
      {"an italic f leaning into its neighbours turns upright", 1, 2, 'f', kCyan, Black, "regular",
       font::Slant::kUpright},
      {"upright again to italic, in bold", 1, 2, 'f', kCyan, Black, "bold", font::Slant::kItalic},
      {"a block becomes a space", 8, 0, ' ', Green, Black, "regular", font::Slant::kUpright},
      {"a space becomes a block", 7, 2, U'\u2588', Red, Gray60, "regular", font::Slant::kUpright},
      {"above a descender: only the colour", 5, 1, '|', Yellow, Gray30, "bold",
       font::Slant::kUpright},
      {"a translucent glyph over a translucent background", 9, 1, 'y', kGlass, kDim, "regular",
       font::Slant::kItalic},
      {"a weight the family lacks: background only", 2, 0, 'y', White, Black, "black",
       font::Slant::kUpright},
      {"the last cell", 9, 2, 'j', White, Gray30, "regular", font::Slant::kUpright},
      {"the first cell", 0, 0, 'q', Yellow, kDim, "bold", font::Slant::kItalic},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    g.SetCell(c.x, c.y, c.rune, c.fg, c.bg, c.weight, c.slant);
    ASSERT_NO_FATAL_FAILURE(WriteBoth(g));
    EXPECT_GT(part_->LastWriteBytes(), 0u);
    EXPECT_LT(part_->LastWriteBytes(), partDev_->memory.size() / 4);
  }
}

// A display is handed a new grid when its screen shows again at the same size: with the
// same settings only what differs from the last grid is drawn, and the glyphs come through
// the new grid's own fonts. The grid drawn before may be gone by then.
TEST_F(Incremental, AnotherGridWithTheSameSettingsDrawsOnlyTheDifference) {
  ASSERT_NO_FATAL_FAILURE(Open(NewMemoryFbDevice(140, 90, 32)));
  {
    CharGrid first = NewGrid(10, 3);
    DrawNeighbours(first);
    ASSERT_NO_FATAL_FAILURE(WriteBoth(first));
  }
  CharGrid second = NewGrid(10, 3);
  DrawNeighbours(second);
  second.WriteString(2, 0, "ab", Yellow, Black, "bold", font::Slant::kItalic);
  ASSERT_TRUE(part_->Write(second).ok());
  EXPECT_EQ(second.LoadedFonts(), 1u) << "the changed cells (bold italic), through this grid";
  EXPECT_GT(part_->LastWriteBytes(), 0u);
  EXPECT_LT(part_->LastWriteBytes(), partDev_->memory.size() / 4);
  ASSERT_NO_FATAL_FAILURE(WriteBoth(second));
}

// Many random changes a frame, frame after frame, on devices of every kind of layout and
// geometry: padded and panned lines, a screen smaller and one larger than the image, a
// mapping that ends inside the screen.
TEST_F(Incremental, RandomFramesOnEveryGeometry) {
  struct Geometry {
    const char* name;
    std::uint32_t xres, yres, bits;
    std::uint32_t padding = 0;  // bytes at the end of every line
    std::uint32_t xoffset = 0, yoffset = 0;
    std::int64_t shortBy = 0;  // bytes of the screen the mapping lacks
  };
  const Geometry geometries[] = {
      {"xrgb32", 390, 216, 32},
      {"rgb565 padded and panned", 390, 216, 16, 10, 3, 2},
      {"rgb24 on a smaller screen", 300, 200, 24, 1},
      {"xrgb32 on a larger screen", 420, 250, 32},
      {"xrgb32 mapping ends in row 150", 390, 216, 32, 0, 0, 0, 390 * 4 * 66 - 6},
  };
  const std::int32_t runes[] = {' ', 'g', 'j', 'y',       'W',       'M',       'f',       'Q',
                                '_', '/', 'A', U'\u2588', U'\u2502', U'\u2500', U'\u2592', 0xFFFD};
  const RGBA colours[] = {Black, White, Red, Gray30, Gray60, kCyan, kGlass, kDim};
  const char* const weights[] = {"regular", "bold", "black"};
  for (const Geometry& geo : geometries) {
    SCOPED_TRACE(geo.name);
    MemoryFbDevice dev = NewMemoryFbDevice(geo.xres, geo.yres, geo.bits);
    dev.info.xoffset = geo.xoffset, dev.info.yoffset = geo.yoffset;
    dev.info.xres_virtual = geo.xres + geo.xoffset, dev.info.yres_virtual = geo.yres + geo.yoffset;
    dev.fixInfo.line_length = dev.info.xres_virtual * geo.bits / 8 + geo.padding;
    dev.fixInfo.smem_len =
        static_cast<std::uint32_t>(dev.fixInfo.line_length * dev.info.yres_virtual - geo.shortBy);
    ASSERT_NO_FATAL_FAILURE(Open(dev));

    std::mt19937 rng(7);
    auto pick = [&rng](const auto& from) { return from[rng() % std::size(from)]; };
    CharGrid g = NewGrid(30, 8);
    DrawNeighbours(g);
    for (int frame = 0; frame < 40; ++frame) {
      SCOPED_TRACE(frame);
      if (frame % 8 == 7) {
        // The cells move to a new grid, as with each activation of a screen: its glyph
        // cache starts empty.
        CharGrid next = NewGrid(30, 8);
        next.Cells = g.Cells;
        g = std::move(next);
      }
      for (int n = static_cast<int>(rng() % 12); n >= 0; --n) {
        g.SetCell(static_cast<int>(rng() % 30), static_cast<int>(rng() % 8), pick(runes),
                  pick(colours), pick(colours), pick(weights), font::SlantOf(rng() % 3 == 0));
      }
      ASSERT_NO_FATAL_FAILURE(WriteBoth(g));
    }
  }
}

// Frames that cannot build on the last one: another grid size, cell size, font size or
// family, and a new grid (another glyph cache) with the same cells.
TEST_F(Incremental, ChangedSettingsDrawWholeFrames) {
  ASSERT_NO_FATAL_FAILURE(Open(NewMemoryFbDevice(200, 120, 32)));
  CharGrid g = NewGrid(10, 3);
  DrawNeighbours(g);
  ASSERT_NO_FATAL_FAILURE(WriteBoth(g));
  EXPECT_EQ(part_->LastWriteBytes(), partDev_->memory.size()) << "the first frame";

  struct Step {
    const char* what;
    double size;
    int cw, ch, width, height;
    const char* family;
    bool whole;
  };
  const Step steps[] = {
      {"grid size", 24, 13, 27, 12, 4, "ibmplexmono", true},
      {"same again", 24, 13, 27, 12, 4, "ibmplexmono", false},
      {"cell size", 24, 12, 22, 12, 4, "ibmplexmono", true},
      {"font size", 20, 12, 22, 12, 4, "ibmplexmono", true},
      {"font family", 20, 12, 22, 12, 4, "sourcecodepro", true},
      {"a grid smaller than the last", 20, 12, 22, 5, 2, "sourcecodepro", true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    CharGrid next = NewGrid(s.width, s.height, s.size, s.cw, s.ch);
    next.FontFamily = s.family;
    DrawNeighbours(next);
    next.SetCell(0, 0, 'M', Red, Gray60, "bold", font::SlantOf(s.whole));
    g = std::move(next);  // the last grid's glyph cache is gone
    ASSERT_NO_FATAL_FAILURE(WriteBoth(g));
    if (s.whole) {
      EXPECT_EQ(part_->LastWriteBytes(), partDev_->memory.size());
    } else {
      EXPECT_LT(part_->LastWriteBytes(), partDev_->memory.size() / 10);
    }
  }
  // The same settings on the same grid after the font size went elsewhere and back: the
  // glyph cache was emptied in between, the cells did not change.
  g.FontSize = 24;
  ASSERT_TRUE(RenderGrid(g).ok());
  g.FontSize = 20;
  ASSERT_NO_FATAL_FAILURE(WriteBoth(g));
  EXPECT_EQ(part_->LastWriteBytes(), 0u);
  g.SetCell(1, 1, 'g', White, Black, "regular", font::Slant::kItalic);
  ASSERT_NO_FATAL_FAILURE(WriteBoth(g));
  EXPECT_GT(part_->LastWriteBytes(), 0u);

  // A new grid (an empty glyph cache) whose first frame changes weights: the last frame's
  // cells are planned in the new cache, then the changed ones in their new weights.
  g.SetCell(0, 0, 'W', White, Black, "bold", font::Slant::kUpright);
  ASSERT_NO_FATAL_FAILURE(WriteBoth(g));
  CharGrid again = NewGrid(g.Width, g.Height, g.FontSize, g.CharWidth, g.CharHeight);
  again.FontFamily = g.FontFamily;
  again.Cells = g.Cells;
  g = std::move(again);
  g.SetCell(0, 0, 'W', White, Black, "regular", font::Slant::kUpright);
  g.SetCell(1, 0, 'g', White, Black, "bold", font::Slant::kItalic);
  g.SetCell(2, 0, 'M', White, Black, "regular", font::Slant::kUpright);
  ASSERT_NO_FATAL_FAILURE(WriteBoth(g));
}

// What a frame writes: nothing when nothing changed, about the changed cell and its
// neighbours for one change, everything when the display is not exclusive or was told so.
TEST_F(Incremental, WritesOnlyWhatChangedWhenExclusive) {
  ASSERT_NO_FATAL_FAILURE(Open(NewMemoryFbDevice(390, 216, 32)));
  CharGrid g = NewGrid(30, 8);
  DrawNeighbours(g);
  ASSERT_NO_FATAL_FAILURE(WriteBoth(g));
  const std::size_t all = partDev_->memory.size();
  ASSERT_NO_FATAL_FAILURE(WriteBoth(g));
  EXPECT_EQ(part_->LastWriteBytes(), 0u);

  // A cell of a 3 x 3 block of cells with glyphs: its rectangle at least, and no more than
  // the block, since no glyph reaches further than one cell.
  g.WriteString(10, 3, "gWg", White, Black, "regular", font::Slant::kItalic);
  g.WriteString(10, 4, "WgW", White, Black, "regular", font::Slant::kItalic);
  g.WriteString(10, 5, "gWg", White, Black, "regular", font::Slant::kItalic);
  ASSERT_NO_FATAL_FAILURE(WriteBoth(g));
  g.SetCell(11, 4, 'M', Yellow, Black, "bold", font::Slant::kUpright);
  ASSERT_NO_FATAL_FAILURE(WriteBoth(g));
  EXPECT_GE(part_->LastWriteBytes(), 13u * 27 * 4);
  EXPECT_LE(part_->LastWriteBytes(), 9u * 13 * 27 * 4);

  ASSERT_TRUE(part_->AcquireScreen().ok());
  ASSERT_NO_FATAL_FAILURE(WriteBoth(g));
  EXPECT_EQ(part_->LastWriteBytes(), all);
  ASSERT_NO_FATAL_FAILURE(WriteBoth(g));
  EXPECT_EQ(part_->LastWriteBytes(), 0u) << "a whole frame after a return lasts one frame";

  part_->SetExclusive(false);
  ASSERT_NO_FATAL_FAILURE(WriteBoth(g));
  EXPECT_EQ(part_->LastWriteBytes(), all);
}

// Someone else draws on the screen: a display that is not exclusive repairs it with the
// next frame; an exclusive one sees it in the words it sampled and repairs it with the next
// frame too, and with the first frame after it has the screen back.
TEST_F(Incremental, ScribblesAreGoneAfterTheNextWholeFrame) {
  ASSERT_NO_FATAL_FAILURE(Open(NewMemoryFbDevice(140, 90, 16)));
  auto shared = NewFBDisplay("/dev/fb1", ops_);
  ASSERT_TRUE(shared.ok());
  CharGrid g = NewGrid(10, 3);
  DrawNeighbours(g);
  ASSERT_NO_FATAL_FAILURE(WriteBoth(g));
  const Bytes want = wholeDev_->memory;

  ASSERT_TRUE((*shared)->Write(g).ok());
  std::fill(wholeDev_->memory.begin(), wholeDev_->memory.end(), 0x5A);
  ASSERT_TRUE((*shared)->Write(g).ok());
  EXPECT_EQ(FirstDifference(wholeDev_->memory, want), "");

  std::fill(partDev_->memory.begin(), partDev_->memory.end(), 0x5A);
  ASSERT_TRUE(part_->Write(g).ok());
  EXPECT_EQ(FirstDifference(partDev_->memory, want), "") << "the samples show the scribble";
  // Blanking clears video memory on some hardware: the black of the picture stays right,
  // and the lit words the samples hit show the rest.
  std::fill(partDev_->memory.begin(), partDev_->memory.end(), 0);
  ASSERT_TRUE(part_->Write(g).ok());
  EXPECT_EQ(FirstDifference(partDev_->memory, want), "") << "the samples show the clearing";
  ASSERT_TRUE(part_->Write(g).ok());
  EXPECT_EQ(part_->LastWriteBytes(), 0u) << "an undisturbed screen is not written again";

  std::fill(partDev_->memory.begin(), partDev_->memory.end(), 0x5A);
  ASSERT_TRUE(part_->AcquireScreen().ok());
  ASSERT_TRUE(part_->Write(g).ok());
  EXPECT_EQ(FirstDifference(partDev_->memory, want), "");
}

// A whole frame on the common 32-bit layout is rendered in the device's byte order; on
// every layout it must be the packed image of RenderGrid, translucent colours
// included.
TEST(DisplayFrame, WholeFrameIsThePackedImage) {
  struct Case {
    const char* name;
    std::uint32_t bits;
    fb_bitfield r, g, b;
  };
  const Case cases[] = {
      {"xrgb32", 32, {16, 8, 0}, {8, 8, 0}, {0, 8, 0}},
      {"xbgr32", 32, {0, 8, 0}, {8, 8, 0}, {16, 8, 0}},
      {"rgb565", 16, {11, 5, 0}, {5, 6, 0}, {0, 5, 0}},
  };
  CharGrid g = NewGrid(10, 3);
  DrawNeighbours(g);
  auto image = RenderGrid(g);
  ASSERT_TRUE(image.ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFbDeviceOps ops;
    MemoryFbDevice dev = NewMemoryFbDevice(static_cast<std::uint32_t>(image->Width),
                                           static_cast<std::uint32_t>(image->Height), c.bits);
    dev.info.red = c.r, dev.info.green = c.g, dev.info.blue = c.b;
    auto mem = ops.Add("/dev/fb0", dev);
    auto d = NewFBDisplay("/dev/fb0", ops);
    ASSERT_TRUE(d.ok());
    ASSERT_TRUE((*d)->Write(g).ok());
    auto format = PixelFormatOf(dev.info, dev.fixInfo);
    ASSERT_TRUE(format.ok());
    Bytes want(mem->memory.size());
    PackPixels(*format, image->Pix.data(), image->Pix.size() / 4, want.data());
    EXPECT_EQ(FirstDifference(mem->memory, want), "");
  }
}

}  // namespace
}  // namespace fbdraw
