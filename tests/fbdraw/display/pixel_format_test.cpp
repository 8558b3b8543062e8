/*
 * Checks how a framebuffer's screen information becomes a PixelFormat, and how PackPixels turns
 * RGBA bytes into that format. Var and Fix build the two kernel structures, PixelFormatOf judges
 * them, and the tests read either the chosen layout, the packed bytes or the text of the refusal.
 * Expected bytes are written in memory order, lowest byte first. The two fast layouts are also
 * compared with the generic one over the same pixels, so a mistake in only one path shows up as a
 * difference.
 */
#include "fbdraw/display/pixel_format.h"

#include <bit>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fbdraw/model/color.h"

namespace fbdraw {
namespace {

// The expected bytes below are those of a little-endian host.
static_assert(std::endian::native == std::endian::little);

// Each fb_bitfield is {offset, length, msb_right}, with the offset counted from the pixel's lowest
// bit: {11, 5, 0} is bits 11 to 15. Everything not set here stays zero, including the greyscale
// and transparency fields.
fb_var_screeninfo Var(std::uint32_t bits, fb_bitfield r, fb_bitfield g, fb_bitfield b) {
  fb_var_screeninfo v{};
  v.bits_per_pixel = bits;
  v.red = r;
  v.green = g;
  v.blue = b;
  return v;
}

fb_fix_screeninfo Fix(std::uint32_t visual = FB_VISUAL_TRUECOLOR) {
  fb_fix_screeninfo f{};
  f.visual = visual;
  return f;
}

// Packs a single pixel into a buffer of exactly one pixel's size, so comparing the result also
// checks BytesPerPixel: two bytes for a 16-bit format, three for a 24-bit one.
std::vector<std::uint8_t> Pack(const PixelFormat& f, RGBA c) {
  const std::uint8_t rgba[4] = {c.R, c.G, c.B, 0x5A};  // alpha must not matter
  std::vector<std::uint8_t> out(static_cast<std::size_t>(f.BytesPerPixel()));
  PackPixels(f, rgba, 1, out.data());
  return out;
}

using Bytes = std::vector<std::uint8_t>;
constexpr RGBA kOdd{0x87, 0x43, 0x21, 255};  // low bits set in every component

// Narrow fields keep a component's top bits and do not round. For kOdd in rgb565, 0x87 gives 16,
// 0x43 gives 16 and 0x21 gives 4, so the pixel is 0x8204, stored as 04 82. Rounding to nearest
// would make green 17.
TEST(PixelFormat, PacksEveryLayout) {
  struct Case {
    const char* name;
    fb_var_screeninfo var;
    RGBA colour;
    Bytes bytes;
  };
  // Bits that no field covers are expected as ones, hence the 255 in the fourth byte of the 32-bit
  // cases.
  const fb_var_screeninfo xrgb32 = Var(32, {16, 8, 0}, {8, 8, 0}, {0, 8, 0});
  const fb_var_screeninfo xbgr32 = Var(32, {0, 8, 0}, {8, 8, 0}, {16, 8, 0});
  const fb_var_screeninfo rgb16 = Var(16, {11, 5, 0}, {5, 6, 0}, {0, 5, 0});
  const fb_var_screeninfo bgr16 = Var(16, {0, 5, 0}, {5, 6, 0}, {11, 5, 0});
  const fb_var_screeninfo rgb24 = Var(24, {16, 8, 0}, {8, 8, 0}, {0, 8, 0});
  const fb_var_screeninfo bgr24 = Var(24, {0, 8, 0}, {8, 8, 0}, {16, 8, 0});
  // Bit 15 belongs to no field here: red is 31 << 10 = 0x7C00, and with the spare bit it becomes
  // 0xFC00. Black is therefore 0x8000, not zero.
  const fb_var_screeninfo xrgb1555 = Var(16, {10, 5, 0}, {5, 5, 0}, {0, 5, 0});
  // Fields wider than eight bits must still reach full scale. 0x87 widens to 0x21E, which at bit
  // 20, with the two spare top bits set, gives 0xE1E00000.
  const fb_var_screeninfo xrgb2101010 = Var(32, {20, 10, 0}, {10, 10, 0}, {0, 10, 0});
  const Case cases[] = {
      {"xrgb32 red", xrgb32, Red, {0, 0, 255, 255}},
      {"xrgb32 white", xrgb32, White, {255, 255, 255, 255}},
      {"xrgb32 odd", xrgb32, kOdd, {0x21, 0x43, 0x87, 255}},
      {"xbgr32 red", xbgr32, Red, {255, 0, 0, 255}},
      {"xbgr32 odd", xbgr32, kOdd, {0x87, 0x43, 0x21, 255}},
      {"rgb565 red", rgb16, Red, {0x00, 0xF8}},
      {"rgb565 green", rgb16, Green, {0xE0, 0x07}},
      {"rgb565 white", rgb16, White, {0xFF, 0xFF}},
      {"rgb565 odd", rgb16, kOdd, {0x04, 0x82}},  // 10000 010000 00100
      {"bgr565 red", bgr16, Red, {0x1F, 0x00}},
      {"bgr565 odd", bgr16, kOdd, {0x10, 0x22}},  // 00100 010000 10000
      {"rgb24 red", rgb24, Red, {0, 0, 255}},
      {"rgb24 odd", rgb24, kOdd, {0x21, 0x43, 0x87}},
      {"bgr24 red", bgr24, Red, {255, 0, 0}},
      {"xrgb1555 red keeps the spare bit set", xrgb1555, Red, {0x00, 0xFC}},
      {"xrgb1555 black", xrgb1555, Black, {0x00, 0x80}},
      // 10-bit fields repeat the top bits: 0x87 -> 10 0001 1110.
      {"xrgb2101010 odd red", xrgb2101010, RGBA{0x87, 0, 0, 255}, {0x00, 0x00, 0xE0, 0xE1}},
      {"xrgb2101010 white", xrgb2101010, White, {0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    auto f = PixelFormatOf(c.var, Fix());
    ASSERT_TRUE(f.ok()) << c.name << ": " << f.error().Message();
    EXPECT_EQ(Pack(*f, c.colour), c.bytes) << c.name;
  }
}

// The layout follows the positions of the fields and not just the depth: xbgr32 has 32 bits but
// takes the generic path. When all three fields are empty, the depth alone decides.
TEST(PixelFormat, PicksFastPathsAndDefaults) {
  struct Case {
    const char* name;
    fb_var_screeninfo var;
    PixelFormat::Layout layout;
  };
  const Case cases[] = {
      {"xrgb32", Var(32, {16, 8, 0}, {8, 8, 0}, {0, 8, 0}), PixelFormat::Layout::kXrgb8888},
      {"rgb565", Var(16, {11, 5, 0}, {5, 6, 0}, {0, 5, 0}), PixelFormat::Layout::kRgb565},
      {"xbgr32", Var(32, {0, 8, 0}, {8, 8, 0}, {16, 8, 0}), PixelFormat::Layout::kGeneric},
      {"rgb24", Var(24, {16, 8, 0}, {8, 8, 0}, {0, 8, 0}), PixelFormat::Layout::kGeneric},
      {"no fields at 32", Var(32, {}, {}, {}), PixelFormat::Layout::kXrgb8888},
      {"no fields at 16", Var(16, {}, {}, {}), PixelFormat::Layout::kRgb565},
  };
  for (const Case& c : cases) {
    auto f = PixelFormatOf(c.var, Fix());
    ASSERT_TRUE(f.ok()) << c.name;
    EXPECT_EQ(f->layout, c.layout) << c.name;
  }
  // There is no fast layout for 24 bits, so the default is checked through its bytes: red in the
  // third byte means the red field was taken to be at bit 16.
  auto rgb24 = PixelFormatOf(Var(24, {}, {}, {}), Fix());
  ASSERT_TRUE(rgb24.ok());
  EXPECT_EQ(Pack(*rgb24, Red), (Bytes{0, 0, 255}));
}

// The fast paths must agree with packing field by field.
TEST(PixelFormat, FastPathsMatchFieldByField) {
  // First a ramp: 256 values for each of three components, the others at zero, makes 768 pixels,
  // so an error in one component's conversion cannot hide behind another.
  std::vector<std::uint8_t> rgba;
  for (int v = 0; v < 256; ++v) {
    for (int c = 0; c < 3; ++c) {
      std::uint8_t px[4] = {0, 0, 0, 255};
      px[c] = static_cast<std::uint8_t>(v);
      rgba.insert(rgba.end(), px, px + 4);
    }
  }
  // The fixed seed gives the same bytes on each run, so a failure can be repeated. Alpha is random
  // here too, and must not change the result.
  std::mt19937 rng(7);
  // Random pixels, not a whole number of four-pixel vectors.
  for (int i = 0; i < 4 * 1027; ++i) rgba.push_back(static_cast<std::uint8_t>(rng()));
  // 768 + 1027 = 1795 pixels, which leaves three over after the last group of four, so the tail of
  // a vector loop is exercised as well.
  const std::size_t count = rgba.size() / 4;
  for (auto var :
       {Var(32, {16, 8, 0}, {8, 8, 0}, {0, 8, 0}), Var(16, {11, 5, 0}, {5, 6, 0}, {0, 5, 0})}) {
    auto fast = PixelFormatOf(var, Fix());
    ASSERT_TRUE(fast.ok());
    // Without this the test could compare the generic path with itself and pass.
    ASSERT_NE(fast->layout, PixelFormat::Layout::kGeneric);
    // The copy keeps the field descriptions and changes only the layout, which sends the same
    // format down the generic path.
    PixelFormat generic = *fast;
    generic.layout = PixelFormat::Layout::kGeneric;
    std::vector<std::uint8_t> a(count * fast->BytesPerPixel()), b(a.size());
    PackPixels(*fast, rgba.data(), count, a.data());
    PackPixels(generic, rgba.data(), count, b.data());
    EXPECT_EQ(a, b) << var.bits_per_pixel << " bits per pixel";
  }
}

// Messages are compared whole, so the order of the checks matters: 8 bits with a direct colour
// visual is refused for its depth, while 32 bits with the same visual is refused for the visual.
TEST(PixelFormat, RefusesWhatItCannotDraw) {
  struct Case {
    fb_var_screeninfo var;
    std::uint32_t visual;
    std::string error;
  };
  // Valid fields for 32 bits, so that a case can spoil one thing at a time. At 16 bits the same
  // red field ends at bit 24 and is refused. The 17-bit green field would fit in 32 bits but is
  // too long. The blue offset 0xFFFFFFFF plus 2 wraps to 1 in 32-bit arithmetic, so a plain sum
  // would wrongly pass it.
  const fb_bitfield r{16, 8, 0}, g{8, 8, 0}, b{0, 8, 0};
  const Case cases[] = {
      {Var(8, {0, 8, 0}, {0, 8, 0}, {0, 8, 0}), FB_VISUAL_DIRECTCOLOR,
       "unsupported pixel format: 8 bits per pixel"},
      {Var(4, {0, 4, 0}, {0, 4, 0}, {0, 4, 0}), FB_VISUAL_PSEUDOCOLOR,
       "unsupported pixel format: 4 bits per pixel in colour (only greyscale below 8 bits)"},
      {Var(2, {}, {}, {}), FB_VISUAL_MONO10,
       "unsupported pixel format: 2 bits per pixel with a monochrome visual"},
      {Var(8, r, g, b), FB_VISUAL_TRUECOLOR, "unsupported pixel format: 8 bits per pixel"},
      {Var(15, {10, 5, 0}, {5, 5, 0}, {0, 5, 0}), FB_VISUAL_TRUECOLOR,
       "unsupported pixel format: 15 bits per pixel"},
      {Var(1, {}, {}, {}), FB_VISUAL_TRUECOLOR, "unsupported pixel format: 1 bits per pixel"},
      {Var(0, {}, {}, {}), FB_VISUAL_TRUECOLOR, "unsupported pixel format: 0 bits per pixel"},
      {Var(32, r, g, b), FB_VISUAL_DIRECTCOLOR,
       "unsupported pixel format: visual 4 is not true colour"},
      {Var(32, r, g, b), FB_VISUAL_PSEUDOCOLOR,
       "unsupported pixel format: visual 3 is not true colour"},
      {Var(32, {28, 8, 0}, g, b), FB_VISUAL_TRUECOLOR,
       "unsupported pixel format: red field of 8 bits at bit 28"},
      {Var(16, r, g, b), FB_VISUAL_TRUECOLOR,
       "unsupported pixel format: red field of 8 bits at bit 16"},
      {Var(32, r, {0, 17, 0}, b), FB_VISUAL_TRUECOLOR,
       "unsupported pixel format: green field of 17 bits at bit 0"},
      {Var(32, r, g, {0xFFFFFFFF, 2, 0}), FB_VISUAL_TRUECOLOR,
       "unsupported pixel format: blue field of 2 bits at bit 4294967295"},
  };
  for (const Case& c : cases) {
    auto f = PixelFormatOf(c.var, Fix(c.visual));
    ASSERT_FALSE(f.ok()) << c.error;
    EXPECT_EQ(f.error().Message(), c.error);
  }
}

}  // namespace
}  // namespace fbdraw
