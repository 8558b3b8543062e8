/*
 * Turns framebuffer memory into an RGB image and supplies the colour map a device starts with.
 * DecodeScreen chooses between two routes: DecodeValues for pixels that are one number (an index,
 * a grey level or a monochrome bit), and its own loop for pixels of whole bytes, where Extract
 * cuts out each field and ExpandComponent scales it to 8 bits. Nothing is kept between calls. Both
 * routes compare the byte position with the length before reading, so a mode larger than the
 * memory is cut off.
 */
#include "decode.h"

#include <bit>

namespace fbemu {
namespace {

// Gives the field's bits moved down to bit 0. For RGB565 red (offset 11, length 5), pixel 0xf800
// gives 0x1f. An offset of 32 or more is refused because such a shift is undefined.
std::uint32_t Extract(std::uint32_t pixel, const fb_bitfield& field) {
  if (field.length == 0 || field.offset >= 32) return 0;
  // Shifting 1u by 32 would be undefined as well, so a full-width field gets its mask directly.
  std::uint32_t mask = field.length >= 32 ? ~0u : (1u << field.length) - 1;
  return (pixel >> field.offset) & mask;
}

}  // namespace

std::uint8_t ExpandComponent(std::uint32_t value, std::uint32_t length) {
  if (length == 0) return 0;
  // For 10 bits, 0x3ff >> 2 gives 0xff.
  if (length >= 8) return static_cast<std::uint8_t>(value >> (length - 8));
  std::uint32_t result = 0;
  std::uint32_t filled = 0;
  // Copies are appended until at least 8 bits are filled, then the surplus low bits are dropped.
  // For 0x10 in 5 bits: 0x10, then 0x210 with 10 bits filled, and 0x210 >> 2 is 0x84. The value
  // must fit in length bits, or the copies would overlap; Extract's mask sees to that.
  while (filled < 8) {
    result = (result << length) | value;
    filled += length;
  }
  return static_cast<std::uint8_t>(result >> (filled - 8));
}

bool UsesColourMap(const fb_var_screeninfo& var, const fb_fix_screeninfo& fix) {
  return var.bits_per_pixel >= 1 && var.bits_per_pixel <= 8 &&
         (fix.visual == FB_VISUAL_PSEUDOCOLOR || fix.visual == FB_VISUAL_STATIC_PSEUDOCOLOR);
}

ColourMap InitialColourMap(const fb_var_screeninfo& var, const fb_fix_screeninfo& fix) {
  ColourMap m;
  // An empty map tells Device::Ioctl that the mode has none.
  if (var.bits_per_pixel < 1 || var.bits_per_pixel > 8) return m;
  const std::size_t n = std::size_t{1} << var.bits_per_pixel;
  m.red.assign(n, 0);
  m.green.assign(n, 0);
  m.blue.assign(n, 0);
  // Multiplying by 257 repeats the byte in both halves of the 16 bits: 170 becomes 0xaaaa and 255
  // becomes 0xffff. The top byte therefore gives back the 8-bit value exactly.
  const auto set = [&](std::size_t i, std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    m.red[i] = static_cast<std::uint16_t>(r * 257);
    m.green[i] = static_cast<std::uint16_t>(g * 257);
    m.blue[i] = static_cast<std::uint16_t>(b * 257);
  };
  // Entries that no branch sets keep the zero from assign. Modes below 4 bits get just the first
  // 2^bits console colours.
  for (std::size_t i = 0; i < n; ++i) {
    if (var.grayscale == 1) {
      // At 4 bits, entry 5 is 255 * 5 / 15 = 85, and the last entry is exactly 255.
      const auto v = static_cast<std::uint32_t>(n > 1 ? 255 * i / (n - 1) : 0);
      set(i, v, v, v);
    } else if (fix.visual == FB_VISUAL_STATIC_PSEUDOCOLOR && n == 256) {
      set(i, static_cast<std::uint32_t>((i >> 5) * 255 / 7),
          static_cast<std::uint32_t>((i >> 2 & 7) * 255 / 7),
          static_cast<std::uint32_t>((i & 3) * 85));
    } else if (i < 16) {
      // Black, blue, green, cyan, red, magenta, brown, light grey, then the bright ones.
      static constexpr std::uint8_t kVga[16][3] = {
          {0, 0, 0},     {0, 0, 170},    {0, 170, 0},    {0, 170, 170},
          {170, 0, 0},   {170, 0, 170},  {170, 85, 0},   {170, 170, 170},
          {85, 85, 85},  {85, 85, 255},  {85, 255, 85},  {85, 255, 255},
          {255, 85, 85}, {255, 85, 255}, {255, 255, 85}, {255, 255, 255}};
      set(i, kVga[i][0], kVga[i][1], kVga[i][2]);
    }
  }
  return m;
}

namespace {

// Pixels of fewer than 8 bits, or of 8 bits that are not split into colour fields.
void DecodeValues(const fb_var_screeninfo& var, const fb_fix_screeninfo& fix,
                  const std::uint8_t* memory, std::size_t length, const ColourMap& cmap,
                  Image& image) {
  const std::uint32_t bpp = var.bits_per_pixel;
  const std::uint32_t mask = (1u << bpp) - 1;
  const bool mono = bpp == 1 && (fix.visual == FB_VISUAL_MONO01 || fix.visual == FB_VISUAL_MONO10);
  const bool indexed = UsesColourMap(var, fix);
  for (std::uint32_t y = 0; y < var.yres; ++y) {
    const std::size_t row = (std::size_t{var.yoffset} + y) * fix.line_length;
    for (std::uint32_t x = 0; x < var.xres; ++x) {
      // Counted in bits from the start of the line. At 4 bits, x = 3 without panning is bit 12:
      // byte 1, shift 4 on a little-endian machine and 0 on a big-endian one.
      const std::size_t bit = (std::size_t{var.xoffset} + x) * bpp;
      const std::size_t at = row + bit / 8;
      if (at >= length) continue;
      const std::size_t shift =
          std::endian::native == std::endian::little ? bit % 8 : 8 - bpp - bit % 8;
      const std::uint32_t value = (memory[at] >> shift) & mask;
      std::uint8_t* out = image.At(static_cast<int>(x), static_cast<int>(y));
      std::uint8_t r = 0, g = 0, b = 0;
      if (mono) {
        // White when "bit set" and "visual is MONO10" agree: a clear bit under MONO01 is false ==
        // false, hence white.
        r = g = b = (value != 0) == (fix.visual == FB_VISUAL_MONO10) ? 255 : 0;
      } else if (indexed) {
        // With the empty default map every index fails this test and the pixel is black.
        if (value < cmap.size()) {
          r = static_cast<std::uint8_t>(cmap.red[value] >> 8);
          g = static_cast<std::uint8_t>(cmap.green[value] >> 8);
          b = static_cast<std::uint8_t>(cmap.blue[value] >> 8);
        }
      } else {
        // A 2-bit value of 2 repeats to 10101010, grey level 170.
        r = g = b = ExpandComponent(value, bpp);
      }
      out[0] = r;
      out[1] = g;
      out[2] = b;
    }
  }
}

}  // namespace

__attribute__((no_sanitize("thread"))) Image DecodeScreen(const fb_var_screeninfo& var,
                                                          const fb_fix_screeninfo& fix,
                                                          const std::uint8_t* memory,
                                                          std::size_t length,
                                                          const ColourMap& cmap) {
  Image image(static_cast<int>(var.xres), static_cast<int>(var.yres));
  std::uint32_t bpp = var.bits_per_pixel;
  // An 8-bit mode comes here if its pixel is one value; otherwise, as with RRRGGGBB true colour,
  // it goes on to the field loop below.
  if (bpp >= 1 && bpp <= 8 &&
      (bpp < 8 || UsesColourMap(var, fix) || var.grayscale == 1 || fix.visual == FB_VISUAL_MONO01 ||
       fix.visual == FB_VISUAL_MONO10)) {
    DecodeValues(var, fix, memory, length, cmap, image);
    return image;
  }
  if (bpp == 0 || bpp > 32 || bpp % 8 != 0) return image;
  std::size_t bytes = bpp / 8;
  for (std::uint32_t y = 0; y < var.yres; ++y) {
    // Widened to std::size_t first, so that on 64-bit targets the product does not wrap at 32
    // bits.
    std::size_t row = (std::size_t{var.yoffset} + y) * fix.line_length;
    for (std::uint32_t x = 0; x < var.xres; ++x) {
      std::size_t at = row + (std::size_t{var.xoffset} + x) * bytes;
      // The whole pixel has to fit; one that straddles the end is skipped, not read in part.
      if (at + bytes > length) continue;
      std::uint32_t pixel = 0;
      // Assembled by shifts, so the result is the same on any host. The byte is widened first
      // because shifting a promoted int by 24 could reach its sign bit.
      for (std::size_t i = 0; i < bytes; ++i) pixel |= std::uint32_t{memory[at + i]} << (8 * i);
      std::uint8_t* out = image.At(static_cast<int>(x), static_cast<int>(y));
      out[0] = ExpandComponent(Extract(pixel, var.red), var.red.length);
      out[1] = ExpandComponent(Extract(pixel, var.green), var.green.length);
      out[2] = ExpandComponent(Extract(pixel, var.blue), var.blue.length);
    }
  }
  return image;
}

}  // namespace fbemu
