/*
 * Checks the path from raw framebuffer bytes to RGB pixels. Make and MakeValues fill the kernel's
 * screen structures by hand, DecodeScreen reads a byte vector through them, and the colours of the
 * resulting Image are compared with 0xRRGGBB values. The first tests cover colour fields, line
 * length, panning and short memory; the later ones cover single bits, grey levels, colour map
 * indices and the initial map.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "decode.h"

namespace fbemu {
namespace {

// Short values are widened by repeating their bits from the top: 5-bit 10000 becomes 10000100 =
// 0x84. Longer ones keep their top 8 bits, so 10-bit 0x200 gives 0x80, and a field of length 0
// gives 0.
TEST(ExpandComponent, RepeatsBitsSoThatFullScaleStaysFull) {
  struct Case {
    std::uint32_t value, length;
    std::uint8_t want;
  } cases[] = {
      {0x1f, 5, 0xff}, {0x10, 5, 0x84}, {0x00, 5, 0x00},   {0x3f, 6, 0xff},   {0x20, 6, 0x82},
      {0x01, 1, 0xff}, {0xab, 8, 0xab}, {0x3ff, 10, 0xff}, {0x200, 10, 0x80}, {0x7, 0, 0x00},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExpandComponent(c.value, c.length), c.want) << c.value << " of " << c.length;
  }
}

struct Layout {
  std::uint32_t bpp;
  fb_bitfield r, g, b;
};
constexpr Layout kRgb565{16, {11, 5, 0}, {5, 6, 0}, {0, 5, 0}};
constexpr Layout kRgb24{24, {16, 8, 0}, {8, 8, 0}, {0, 8, 0}};
constexpr Layout kXrgb32{32, {16, 8, 0}, {8, 8, 0}, {0, 8, 0}};
constexpr Layout kXbgr32{32, {0, 8, 0}, {8, 8, 0}, {16, 8, 0}};
constexpr Layout kGray8{8, {0, 8, 0}, {0, 8, 0}, {0, 8, 0}};

struct Screen {
  fb_var_screeninfo var{};
  fb_fix_screeninfo fix{};
};

// A line of 0 means rows without padding. That default rounds down, so 11 pixels of 1 bit would
// get 1 byte; such layouts must pass line themselves. smem_len stays 0, as DecodeScreen takes the
// memory size as an argument.
Screen Make(const Layout& l, std::uint32_t w, std::uint32_t h, std::uint32_t line = 0) {
  Screen s;
  s.var.xres = s.var.xres_virtual = w;
  s.var.yres = s.var.yres_virtual = h;
  s.var.bits_per_pixel = l.bpp;
  s.var.red = l.r;
  s.var.green = l.g;
  s.var.blue = l.b;
  s.fix.line_length = line != 0 ? line : w * l.bpp / 8;
  return s;
}

TEST(DecodeScreen, ReadsEachDepthThroughItsFields) {
  struct Case {
    const char* name;
    Layout layout;
    std::vector<std::uint8_t> bytes;  // two pixels
    // Pixels are little-endian: 0x10, 0x84 is 0x8410, with red 16, green 32 and blue 16, which
    // widen to 0x84, 0x82 and 0x84.
    std::uint32_t want0, want1;
  } cases[] = {
      {"rgb565", kRgb565, {0x00, 0xf8, 0x10, 0x84}, 0xff0000, 0x848284},
      {"rgb24 is stored blue first",
       kRgb24,
       {0x01, 0x02, 0x03, 0xff, 0x00, 0x00},
       0x030201,
       0x0000ff},
      {"xrgb32 ignores the fourth byte",
       kXrgb32,
       {0x10, 0x20, 0x30, 0x40, 0, 0, 0, 0xff},
       0x302010,
       0x000000},
      {"xbgr32", kXbgr32, {0x10, 0x20, 0x30, 0x00, 0xff, 0, 0, 0}, 0x102030, 0xff0000},
      {"8 bits as grey", kGray8, {0x80, 0xff}, 0x808080, 0xffffff},
  };
  for (const Case& c : cases) {
    Screen s = Make(c.layout, 2, 1);
    Image img = DecodeScreen(s.var, s.fix, c.bytes.data(), c.bytes.size());
    ASSERT_EQ(img.width, 2) << c.name;
    EXPECT_EQ(img.Colour(0, 0), c.want0) << c.name;
    EXPECT_EQ(img.Colour(1, 0), c.want1) << c.name;
  }
}

TEST(DecodeScreen, RowsStartAtMultiplesOfTheLineLength) {
  Screen s = Make(kXrgb32, 2, 2, 12);  // 4 bytes of padding after each row
  std::vector<std::uint8_t> mem(24, 0);
  mem[8] = 0xff;   // padding of row 0: never shown
  mem[12] = 0xff;  // pixel (0, 1): blue
  Image img = DecodeScreen(s.var, s.fix, mem.data(), mem.size());
  EXPECT_EQ(img.Colour(0, 0), 0u);
  EXPECT_EQ(img.Colour(1, 0), 0u);
  EXPECT_EQ(img.Colour(0, 1), 0x0000ffu);
}

TEST(DecodeScreen, ShowsTheWindowAtThePanningOffsets) {
  Screen s = Make(kXrgb32, 2, 2, 12);
  s.var.xres_virtual = 3;
  s.var.yres_virtual = 3;
  s.var.xoffset = 1;
  s.var.yoffset = 1;
  std::vector<std::uint8_t> mem(36, 0);
  mem[12 + 4 + 2] = 0xff;  // virtual (1, 1): red, the visible top left
  mem[2] = 0xff;           // virtual (0, 0): off screen
  Image img = DecodeScreen(s.var, s.fix, mem.data(), mem.size());
  EXPECT_EQ(img.Colour(0, 0), 0xff0000u);
  EXPECT_EQ(img.Colour(1, 1), 0u);
}

TEST(DecodeScreen, PixelsBeyondTheMemoryAreBlack) {
  Screen s = Make(kRgb24, 2, 2);
  // All 12 bytes are 0xff although only 8 are declared below, so a read past the limit would show
  // as white. Row 1 starts at byte 6 and its first pixel needs bytes 6 to 8; a pixel only partly
  // there counts as black.
  std::vector<std::uint8_t> mem(12, 0xff);
  Image img = DecodeScreen(s.var, s.fix, mem.data(), 8);  // ends inside pixel (0, 1)
  EXPECT_EQ(img.Colour(1, 0), 0xffffffu);
  EXPECT_EQ(img.Colour(0, 1), 0u);
  EXPECT_EQ(img.Colour(1, 1), 0u);
}

}  // namespace
}  // namespace fbemu

namespace fbemu {
namespace {

Screen MakeValues(std::uint32_t bpp, std::uint32_t visual, std::uint32_t w, std::uint32_t line) {
  Screen s = Make({bpp, {0, bpp, 0}, {0, bpp, 0}, {0, bpp, 0}}, w, 1, line);
  s.fix.visual = visual;
  return s;
}

// One bit a pixel, the leftmost in the lowest bit on a little-endian machine: a set bit is
// white on MONO10 and black on MONO01; an odd width leaves the last byte partly unused.
TEST(DecodeScreen, MonochromeBitsInEitherPolarity) {
  if constexpr (std::endian::native != std::endian::little) GTEST_SKIP();
  const std::vector<std::uint8_t> bytes{0b1010'0101, 0b0000'0110};  // pixels 0 2 5 7 9 10 set
  for (std::uint32_t visual : {FB_VISUAL_MONO10, FB_VISUAL_MONO01}) {
    Screen s = MakeValues(1, visual, 11, 2);
    Image img = DecodeScreen(s.var, s.fix, bytes.data(), bytes.size());
    for (int x = 0; x < 11; ++x) {
      const bool set = x == 0 || x == 2 || x == 5 || x == 7 || x == 9 || x == 10;
      // White when bit and polarity agree: set on MONO10, or clear on MONO01.
      const std::uint32_t white = set == (visual == FB_VISUAL_MONO10) ? 0xffffff : 0;
      EXPECT_EQ(img.Colour(x, 0), white) << "visual " << visual << " pixel " << x;
    }
  }
}

// Values through the colour map (pseudo colour), or as grey levels (greyscale without one).
TEST(DecodeScreen, ValuesThroughTheColourMapOrAsGrey) {
  if constexpr (std::endian::native != std::endian::little) GTEST_SKIP();
  // Map entries are 16 bits wide; 0x1200, 0x3400 and 0x5600 show as their top bytes, 0x123456.
  ColourMap cmap;
  cmap.red = {0, 0xffff, 0x1200};
  cmap.green = {0, 0, 0x3400};
  cmap.blue = {0, 0, 0x5600};
  Screen s = MakeValues(8, FB_VISUAL_PSEUDOCOLOR, 4, 4);
  const std::vector<std::uint8_t> indices{1, 2, 0, 200};
  Image img = DecodeScreen(s.var, s.fix, indices.data(), indices.size(), cmap);
  EXPECT_EQ(img.Colour(0, 0), 0xff0000u);
  EXPECT_EQ(img.Colour(1, 0), 0x123456u);
  EXPECT_EQ(img.Colour(2, 0), 0u);
  EXPECT_EQ(img.Colour(3, 0), 0u);  // beyond the map

  Screen grey = MakeValues(2, FB_VISUAL_TRUECOLOR, 5, 2);
  grey.var.grayscale = 1;
  // The lowest two bits come first: levels 3, 1, 0, 2, then 3 from the second byte. Repeated bits
  // spread them over 0 to 255, so 01 becomes 0x55 and 10 becomes 0xaa.
  const std::vector<std::uint8_t> levels{0b10'00'01'11, 0b11};
  img = DecodeScreen(grey.var, grey.fix, levels.data(), levels.size());
  EXPECT_EQ(img.Colour(0, 0), 0xffffffu);
  EXPECT_EQ(img.Colour(1, 0), 0x555555u);
  EXPECT_EQ(img.Colour(2, 0), 0u);
  EXPECT_EQ(img.Colour(3, 0), 0xaaaaaau);
  EXPECT_EQ(img.Colour(4, 0), 0xffffffu);
}

// Before a program sets one: the console's colours, grey levels, or RRRGGGBB when static.
TEST(InitialColourMap, ByVisualAndGreyscale) {
  Screen s = MakeValues(8, FB_VISUAL_PSEUDOCOLOR, 4, 4);
  ColourMap m = InitialColourMap(s.var, s.fix);
  ASSERT_EQ(m.size(), 256u);
  // Multiplying by 257 copies a byte into both halves of a 16-bit entry: 170 (0xaa) becomes
  // 0xaaaa.
  EXPECT_EQ(m.red[4], 170 * 257);
  EXPECT_EQ(m.red[200], 0);
  s.fix.visual = FB_VISUAL_STATIC_PSEUDOCOLOR;
  m = InitialColourMap(s.var, s.fix);
  // 0xE0 sets the three red bits and 0x03 the two blue ones, so both reach full scale.
  EXPECT_EQ(m.red[0xE0], 0xffff);
  EXPECT_EQ(m.blue[0x03], 0xffff);
  s = MakeValues(4, FB_VISUAL_STATIC_PSEUDOCOLOR, 4, 2);
  // Greyscale takes precedence over the static visual here. Four bits give 16 levels, 255 / 15 =
  // 17 apart.
  s.var.grayscale = 1;
  m = InitialColourMap(s.var, s.fix);
  ASSERT_EQ(m.size(), 16u);
  EXPECT_EQ(m.green[15], 0xffff);
  EXPECT_EQ(m.green[1], 17 * 257);
  EXPECT_EQ(InitialColourMap(Make(kXrgb32, 1, 1).var, {}).size(), 0u);
}

}  // namespace
}  // namespace fbemu
