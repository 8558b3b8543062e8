// Formats whose pixels are values rather than colour fields: monochrome bits in either
// polarity and pixel order, grey levels packed below a byte, and 8-bit pseudo colour with
// the colour map the display sets (or the fixed one it finds) and puts back.
#include <linux/fb.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "fbdraw/bytes_diff.h"
#include "fbdraw/display/fb/fb_display.h"
#include "fbdraw/display/pixel_format.h"
#include "fbdraw/display/screen_writer.h"
#include "support/display/fb_device_memory.h"
#include "support/pixel_grid.h"

namespace fbdraw {
namespace {

using testsupport::PixelGrid;

std::vector<std::uint8_t> Rgba(const std::vector<RGBA>& colours) {
  std::vector<std::uint8_t> out;
  for (const RGBA& c : colours) out.insert(out.end(), {c.R, c.G, c.B, c.A});
  return out;
}

// Memory of a 1-bit screen as it should be: `on(x, y)` for the visible pixels, black in every
// other bit (the bits beyond a row's pixels and the panning columns before them).
Bytes ExpectedBits(int width, int height, std::uint32_t xoffset, std::uint32_t line, bool mono01,
                   bool lowFirst, const std::vector<std::vector<bool>>& on) {
  Bytes mem(static_cast<std::size_t>(line) * height, mono01 ? 0xFF : 0x00);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint32_t q = xoffset + static_cast<std::uint32_t>(x);
      const int bit = lowFirst ? static_cast<int>(q % 8) : 7 - static_cast<int>(q % 8);
      std::uint8_t& b = mem[static_cast<std::size_t>(y) * line + q / 8];
      if (on[y][x] != mono01) {
        b = static_cast<std::uint8_t>(b | 1 << bit);
      } else {
        b = static_cast<std::uint8_t>(b & ~(1 << bit));
      }
    }
  }
  return mem;
}

// Rows written whole, then spans within them (sharing bytes with pixels that stay), in both
// polarities and both pixel orders, at widths and offsets that end rows inside a byte.
TEST(OneBit, PacksEveryPixelInTheDevicesBitOrder) {
  struct Case {
    std::uint32_t visual;
    bool lowFirst;
    int width;
    std::uint32_t xoffset;
  };
  const Case cases[] = {
      {FB_VISUAL_MONO10, true, 13, 0}, {FB_VISUAL_MONO10, false, 13, 0},
      {FB_VISUAL_MONO01, true, 13, 0}, {FB_VISUAL_MONO01, false, 13, 0},
      {FB_VISUAL_MONO10, true, 11, 3}, {FB_VISUAL_MONO01, false, 11, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "visual " << c.visual << " low first " << c.lowFirst
                                    << " width " << c.width << " xoffset " << c.xoffset);
    constexpr int kHeight = 3;
    constexpr std::uint32_t kLine = 3;  // 24 bits: padding after every row
    MemoryFbDevice dev = NewMemoryValuesFbDevice(static_cast<std::uint32_t>(c.width), kHeight, 1,
                                                 c.visual, false, kLine);
    dev.info.xoffset = c.xoffset;
    auto format = PixelFormatOf(dev.info, dev.fixInfo);
    ASSERT_TRUE(format.ok()) << format.error().Message();
    EXPECT_EQ(format->tone, PixelFormat::Tone::kMonochrome);
    format->lowPixelFirst = c.lowFirst;
    ScreenWriter screen(dev.info, dev.fixInfo, *format);
    ASSERT_EQ(screen.Width(), c.width);
    ASSERT_EQ(screen.Height(), kHeight);
    Bytes mem(dev.fixInfo.smem_len, 0x5A);
    screen.ClearAroundImage(mem, c.width, kHeight);

    // Whole rows: white, the header's dark grey and green on; black and a near-black off.
    const RGBA cycle[] = {White, Black, Gray30, {10, 10, 10, 255}, Green};
    std::vector<std::vector<bool>> on(kHeight,
                                      std::vector<bool>(static_cast<std::size_t>(c.width)));
    for (int y = 0; y < kHeight; ++y) {
      std::vector<RGBA> row;
      for (int x = 0; x < c.width; ++x) {
        const RGBA col = cycle[(x + 2 * y) % 5];
        row.push_back(col);
        on[y][x] = !(col == Black || col.R == 10);
      }
      const auto px = Rgba(row);
      screen.PutPixels(screen.RowAt(mem, y), 0, px.data(), c.width);
    }
    ASSERT_EQ(FirstDifference(mem, ExpectedBits(c.width, kHeight, c.xoffset, kLine,
                                                c.visual == FB_VISUAL_MONO01, c.lowFirst, on)),
              "");
    // Spans inside the rows: the pixels around them in the same bytes keep their values.
    screen.FillPixels(screen.RowAt(mem, 1), 3, White, 6);
    for (int x = 3; x < 9; ++x) on[1][x] = true;
    const auto black = Rgba({Black});
    screen.PutPixels(screen.RowAt(mem, 2), c.width - 1, black.data(), 1);
    on[2][c.width - 1] = false;
    screen.FillPixels(screen.RowAt(mem, 0), 1, Black, 1);
    on[0][1] = false;
    EXPECT_EQ(FirstDifference(mem, ExpectedBits(c.width, kHeight, c.xoffset, kLine,
                                                c.visual == FB_VISUAL_MONO01, c.lowFirst, on)),
              "");
  }
}

// The size of a 1-bit screen is counted in bits: a 128 x 64 panel's 1024 bytes hold all of it.
TEST(OneBit, ShowsEveryRowOfMemoryCountedInBits) {
  MemoryFbDevice dev = NewMemoryValuesFbDevice(128, 64, 1, FB_VISUAL_MONO10);
  EXPECT_EQ(dev.fixInfo.smem_len, 1024u);
  EXPECT_EQ(ShowableSize(dev.info, dev.fixInfo), (std::pair{128, 64}));
  dev.fixInfo.smem_len = 1023;  // the last row's last byte missing
  EXPECT_EQ(ShowableSize(dev.info, dev.fixInfo), (std::pair{128, 63}));
}

// A whole frame on a 1-bit framebuffer through the display: what the grid shows, every
// other bit black, and the frame's glyph options monochrome.
TEST(OneBit, DisplayWritesTheGridAsBits) {
  MemoryFbDeviceOps ops;
  auto dev = ops.Add("/dev/fb0", NewMemoryValuesFbDevice(9, 2, 1, FB_VISUAL_MONO01, false, 4));
  std::fill(dev->memory.begin(), dev->memory.end(), 0x33);
  auto d = NewFBDisplay("/dev/fb0", ops);
  ASSERT_TRUE(d.ok()) << d.error().Message();
  ASSERT_TRUE((*d)->CheckPixelFormat().ok());
  auto lit = [](int x, int y) { return (x + y) % 3 == 0; };
  CharGrid g = PixelGrid(9, 2, [&](int x, int y) { return lit(x, y) ? Yellow : Black; });
  ASSERT_TRUE((*d)->Write(g).ok());
  std::vector<std::vector<bool>> on(2, std::vector<bool>(9));
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 9; ++x) on[y][x] = lit(x, y);
  }
  dev->memory.resize(8);
  EXPECT_EQ(
      FirstDifference(dev->memory, ExpectedBits(9, 2, 0, 4, true,
                                                std::endian::native == std::endian::little, on)),
      "");
}

// Grey levels: luminance, rounded to the levels the depth has; packed below a byte.
TEST(Greyscale, ColoursBecomeTheirLuminance) {
  struct Case {
    std::uint32_t bits, visual;
    RGBA colour;
    std::uint8_t value;
  };
  const Case cases[] = {
      {8, FB_VISUAL_TRUECOLOR, White, 255},
      {8, FB_VISUAL_TRUECOLOR, Black, 0},
      {8, FB_VISUAL_TRUECOLOR, Gray60, 153},
      {8, FB_VISUAL_TRUECOLOR, Green, 149},
      {8, FB_VISUAL_TRUECOLOR, Red, 77},
      {8, FB_VISUAL_TRUECOLOR, {0, 0, 255, 255}, 29},
      {4, FB_VISUAL_TRUECOLOR, White, 15},
      {4, FB_VISUAL_TRUECOLOR, {128, 128, 128, 255}, 8},
      {4, FB_VISUAL_STATIC_PSEUDOCOLOR, Green, 9},
      {2, FB_VISUAL_TRUECOLOR, Gray60, 2},
      {2, FB_VISUAL_TRUECOLOR, Gray30, 1},
      {2, FB_VISUAL_TRUECOLOR, Yellow, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits, " << ToString(c.colour));
    const MemoryFbDevice dev = NewMemoryValuesFbDevice(4, 1, c.bits, c.visual, true);
    auto format = PixelFormatOf(dev.info, dev.fixInfo);
    ASSERT_TRUE(format.ok()) << format.error().Message();
    EXPECT_EQ(format->tone, PixelFormat::Tone::kGrey);
    const auto palette = GreyPalette(std::size_t{1} << c.bits);
    EXPECT_EQ(PixelPacker(*format, palette).ValueOf(c.colour), c.value);
  }
}

// 2-bit grey through the display: four pixels a byte, an odd width leaving the last byte
// part black; a true-colour greyscale screen gets the luminance in every field.
TEST(Greyscale, DisplayPacksLevels) {
  MemoryFbDeviceOps ops;
  auto dev = ops.Add("/dev/fb0", NewMemoryValuesFbDevice(5, 1, 2, FB_VISUAL_TRUECOLOR, true));
  auto d = NewFBDisplay("/dev/fb0", ops);
  ASSERT_TRUE(d.ok()) << d.error().Message();
  const RGBA row[] = {White, Gray30, Black, Gray60, White};
  CharGrid g = PixelGrid(5, 1, [&](int x, int) { return row[x]; });
  ASSERT_TRUE((*d)->Write(g).ok());
  // Levels 3 1 0 2 3, pixel 0 in the low bits on a little-endian machine.
  const Bytes want =
      std::endian::native == std::endian::little ? Bytes{0x87, 0x03} : Bytes{0xD2, 0xC0};
  EXPECT_EQ(FirstDifference(dev->memory, want), "");

  MemoryFbDevice rgb = NewMemoryFbDevice(2, 1, 32);
  rgb.info.grayscale = 1;
  auto rgbDev = ops.Add("/dev/fb1", rgb);
  auto d2 = NewFBDisplay("/dev/fb1", ops);
  ASSERT_TRUE(d2.ok()) << d2.error().Message();
  CharGrid g2 = PixelGrid(2, 1, [](int x, int) { return x == 0 ? Red : Green; });
  ASSERT_TRUE((*d2)->Write(g2).ok());
  EXPECT_EQ(FirstDifference(rgbDev->memory, Bytes{77, 77, 77, 255, 149, 149, 149, 255}), "");
}

class PseudoColour : public testing::Test {
 protected:
  void SetUp() override {
    MemoryFbDevice dev = NewMemoryValuesFbDevice(kNamedColors.size(), 1, 8, FB_VISUAL_PSEUDOCOLOR);
    console_ = dev.colourMap;  // what the console left: grey levels
    dev_ = ops_.Add("/dev/fb0", std::move(dev));
  }
  std::unique_ptr<FBDisplay> Open() {
    auto d = NewFBDisplay("/dev/fb0", ops_);
    EXPECT_TRUE(d.ok()) << d.error().Message();
    return d.ok() ? std::move(*d) : nullptr;
  }
  // The colour of the entry that memory byte i selects.
  RGBA Shown(std::size_t i) const { return dev_->colourMap.At(dev_->memory[i]); }

  MemoryFbDeviceOps ops_;
  std::shared_ptr<MemoryFbDevice> dev_;
  ColourMap console_;
};

// Every colour a screen names is in the map exactly (16-bit c * 257, no rounding), each
// drawn as its own entry; the map found is put back after a switch away and at the stop.
TEST_F(PseudoColour, SetsEveryScreenColourExactlyAndPutsTheOldMapBack) {
  auto d = Open();
  ASSERT_TRUE(d);
  ASSERT_TRUE(d->CheckPixelFormat().ok());
  ASSERT_EQ(dev_->colourMap.Size(), 256u);
  for (const NamedColor& n : kNamedColors) {
    bool found = false;
    for (std::size_t i = 0; i < 256 && !found; ++i) {
      found = dev_->colourMap.red[i] == n.color.R * 257 &&
              dev_->colourMap.green[i] == n.color.G * 257 &&
              dev_->colourMap.blue[i] == n.color.B * 257;
    }
    EXPECT_TRUE(found) << n.name;
  }
  EXPECT_EQ(dev_->colourMap.At(0), Black);  // a cleared screen is black
  CharGrid g = PixelGrid(static_cast<int>(kNamedColors.size()), 1, [](int x, int) {
    return kNamedColors[static_cast<std::size_t>(x)].color;
  });
  ASSERT_TRUE(d->Write(g).ok());
  for (std::size_t i = 0; i < kNamedColors.size(); ++i) {
    EXPECT_EQ(Shown(i), kNamedColors[i].color) << kNamedColors[i].name;
  }

  ASSERT_TRUE(d->ReleaseScreen().ok());
  EXPECT_EQ(dev_->colourMap, console_);
  dev_->colourMap.red[5] = 1234;  // the other terminal changed its map meanwhile
  const ColourMap other = dev_->colourMap;
  ASSERT_TRUE(d->AcquireScreen().ok());
  EXPECT_EQ(dev_->colourMap, ColourMap::Of(ScreenPalette()));
  ASSERT_TRUE(d->Close().ok());
  EXPECT_EQ(dev_->colourMap, other);
}

TEST_F(PseudoColour, DestructionPutsTheOldMapBack) {
  {
    auto d = Open();
    ASSERT_TRUE(d);
    EXPECT_NE(dev_->colourMap, console_);
  }
  EXPECT_EQ(dev_->colourMap, console_);
  EXPECT_EQ(dev_->closes, 1);
}

// A blend between colours (a glyph's edge) is drawn as the nearest entry.
TEST_F(PseudoColour, OtherColoursTakeTheNearestEntry) {
  auto d = Open();
  ASSERT_TRUE(d);
  const RGBA blends[] = {{250, 10, 5, 255}, {0, 120, 0, 255}, {140, 140, 150, 255}};
  CharGrid g = PixelGrid(3, 1, [&](int x, int) { return blends[x]; });
  ASSERT_TRUE(d->Write(g).ok());
  EXPECT_EQ(Shown(0), Red);
  EXPECT_EQ(Shown(1), (RGBA{0, 102, 0, 255}));
  const RGBA grey = Shown(2);
  EXPECT_LE(std::abs(grey.R - 140) + std::abs(grey.G - 140) + std::abs(grey.B - 150), 30);
}

// A fixed map (static pseudo colour, or a driver that refuses the put) is read and used as
// it is: nothing is put, each colour drawn as its nearest entry.
TEST_F(PseudoColour, FixedMapIsUsedAsItIs) {
  std::vector<RGBA> rgb332;
  rgb332.reserve(256);
  for (int i = 0; i < 256; ++i) {
    rgb332.push_back({static_cast<std::uint8_t>((i >> 5) * 255 / 7),
                      static_cast<std::uint8_t>((i >> 2 & 7) * 255 / 7),
                      static_cast<std::uint8_t>((i & 3) * 255 / 3), 255});
  }
  for (bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "put refused" : "static visual");
    dev_->colourMap = ColourMap::Of(rgb332);
    dev_->colourMapsPut.clear();
    dev_->fixInfo.visual = refused ? FB_VISUAL_PSEUDOCOLOR : FB_VISUAL_STATIC_PSEUDOCOLOR;
    dev_->putColourMapError = refused ? EINVAL : 0;
    auto d = Open();
    ASSERT_TRUE(d);
    ASSERT_TRUE(d->CheckPixelFormat().ok());
    EXPECT_EQ(d->Palette(), rgb332);
    CharGrid g = PixelGrid(3, 1, [](int x, int) { return x == 0 ? Red : x == 1 ? White : Gray60; });
    ASSERT_TRUE(d->Write(g).ok());
    EXPECT_EQ(dev_->memory[0], 0xE0);
    EXPECT_EQ(dev_->memory[1], 0xFF);
    EXPECT_EQ(Shown(2), (RGBA{145, 145, 170, 255}));
    ASSERT_TRUE(d->Close().ok());
    EXPECT_TRUE(dev_->colourMapsPut.empty());
    EXPECT_EQ(dev_->colourMap, ColourMap::Of(rgb332));
  }
}

}  // namespace
}  // namespace fbdraw
