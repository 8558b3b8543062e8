/*
 * Checks how raw framebuffer memory is turned into an image. Make builds the kernel's var and fix
 * structures from a Layout and a size, a test lays out bytes by hand, and DecodeScreen reads them
 * within the length it is given. Pixels are then compared as 0xRRGGBB numbers. ExpandComponent,
 * which widens a colour field to eight bits, is tested first by itself, and its results return in
 * the rgb565 case.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "decode.h"

namespace fbemu {
namespace {

// The field's bits are repeated from the top until eight are filled: 10000 becomes 10000100, which
// is 0x84. Longer fields keep their top eight bits, so 0x200 of 10 gives 0x80, and a field of
// length 0 gives 0.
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

// The three numbers of an fb_bitfield are offset, length and msb_right.
struct Layout {
  std::uint32_t bpp;
  fb_bitfield r, g, b;
};
constexpr Layout kRgb565{16, {11, 5, 0}, {5, 6, 0}, {0, 5, 0}};
constexpr Layout kRgb24{24, {16, 8, 0}, {8, 8, 0}, {0, 8, 0}};
constexpr Layout kXrgb32{32, {16, 8, 0}, {8, 8, 0}, {0, 8, 0}};
constexpr Layout kXbgr32{32, {0, 8, 0}, {8, 8, 0}, {16, 8, 0}};
// The three fields share the same bits, so each pixel comes out grey.
constexpr Layout kGray8{8, {0, 8, 0}, {0, 8, 0}, {0, 8, 0}};

struct Screen {
  fb_var_screeninfo var{};
  fb_fix_screeninfo fix{};
};

Screen Make(const Layout& l, std::uint32_t w, std::uint32_t h, std::uint32_t line = 0) {
  Screen s;
  s.var.xres = s.var.xres_virtual = w;
  s.var.yres = s.var.yres_virtual = h;
  s.var.bits_per_pixel = l.bpp;
  s.var.red = l.r;
  s.var.green = l.g;
  s.var.blue = l.b;
  // A line of 0 means rows without padding: 2 pixels of 24 bits take 6 bytes.
  s.fix.line_length = line != 0 ? line : w * l.bpp / 8;
  return s;
}

// Pixels are little-endian: the bytes 10 84 form 0x8410, whose fields 10000, 100000 and 10000
// expand to 84, 82 and 84.
TEST(DecodeScreen, ReadsEachDepthThroughItsFields) {
  struct Case {
    const char* name;
    Layout layout;
    std::vector<std::uint8_t> bytes;  // two pixels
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
  // Row 1 starts at byte 12, pixel 1 lies 4 bytes further, and red, at bit 16, is its byte 2.
  mem[12 + 4 + 2] = 0xff;  // virtual (1, 1): red, the visible top left
  mem[2] = 0xff;           // virtual (0, 0): off screen
  Image img = DecodeScreen(s.var, s.fix, mem.data(), mem.size());
  EXPECT_EQ(img.Colour(0, 0), 0xff0000u);
  EXPECT_EQ(img.Colour(1, 1), 0u);
}

TEST(DecodeScreen, PixelsBeyondTheMemoryAreBlack) {
  Screen s = Make(kRgb24, 2, 2);
  std::vector<std::uint8_t> mem(12, 0xff);
  // Rows are 6 bytes, so pixel (0, 1) covers bytes 6 to 8 and its last byte is cut off. The vector
  // goes on with 0xff, so reading past the given length would not give black.
  Image img = DecodeScreen(s.var, s.fix, mem.data(), 8);  // ends inside pixel (0, 1)
  EXPECT_EQ(img.Colour(1, 0), 0xffffffu);
  EXPECT_EQ(img.Colour(0, 1), 0u);
  EXPECT_EQ(img.Colour(1, 1), 0u);
}

}  // namespace
}  // namespace fbemu
