/*
 * Turns framebuffer memory into an image. DecodeScreen assembles each visible pixel from its
 * bytes, Extract cuts out one colour field, and ExpandComponent brings that to 8 bits.
 */
#include "decode.h"

namespace fbemu {
namespace {

// Shifting a 32-bit value by 32 or more is undefined, hence the separate cases for such offsets
// and lengths. Pixel 0xF800 with offset 11 and length 5 gives 0x1F.
std::uint32_t Extract(std::uint32_t pixel, const fb_bitfield& field) {
  if (field.length == 0 || field.offset >= 32) return 0;
  std::uint32_t mask = field.length >= 32 ? ~0u : (1u << field.length) - 1;
  return (pixel >> field.offset) & mask;
}

}  // namespace

std::uint8_t ExpandComponent(std::uint32_t value, std::uint32_t length) {
  if (length == 0) return 0;
  if (length >= 8) return static_cast<std::uint8_t>(value >> (length - 8));
  std::uint32_t result = 0;
  std::uint32_t filled = 0;
  // Value 5 (101) of length 3 becomes 101101101 after three rounds; dropping the ninth bit leaves
  // 10110110, which is 182.
  while (filled < 8) {
    result = (result << length) | value;
    filled += length;
  }
  return static_cast<std::uint8_t>(result >> (filled - 8));
}

__attribute__((no_sanitize("thread"))) Image DecodeScreen(const fb_var_screeninfo& var,
                                                          const fb_fix_screeninfo& fix,
                                                          const std::uint8_t* memory,
                                                          std::size_t length) {
  Image image(static_cast<int>(var.xres), static_cast<int>(var.yres));
  std::uint32_t bpp = var.bits_per_pixel;
  if (bpp == 0 || bpp > 32 || bpp % 8 != 0) return image;
  std::size_t bytes = bpp / 8;
  for (std::uint32_t y = 0; y < var.yres; ++y) {
    std::size_t row = (std::size_t{var.yoffset} + y) * fix.line_length;
    for (std::uint32_t x = 0; x < var.xres; ++x) {
      std::size_t at = row + (std::size_t{var.xoffset} + x) * bytes;
      // A pixel only partly inside the memory is skipped as well.
      if (at + bytes > length) continue;
      std::uint32_t pixel = 0;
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
