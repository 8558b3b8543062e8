/*
 * Turns the framebuffer's reported screen information into a PixelFormat and packs RGBA pixels
 * into it. PixelFormatOf rejects what the packers cannot handle and picks a layout; PackPixels
 * then branches on that layout alone, so two common layouts get their own loops and the rest go
 * through the generic one. Source alpha is ignored, and bits outside the three colour fields are
 * written as ones.
 */
#include "fbdraw/pixel_format.h"

#include <fmt/format.h>

#include <bit>

namespace fbdraw {
namespace {

// The field's bits in place: offset 5 and length 6 give 63 << 5, or 0x7E0. The shifts stay below
// 32 because PixelFormatOf limits length and offset.
constexpr std::uint32_t Mask(Channel c) {
  return c.length == 0 ? 0 : ((std::uint32_t{1} << c.length) - 1) << c.offset;
}

Channel ChannelOf(const fb_bitfield& f) { return {f.offset, f.length}; }

// An 8-bit component scaled to the field's length and moved to its place.
inline std::uint32_t Place(std::uint32_t c, Channel ch) {
  if (ch.length == 0) return 0;
  std::uint32_t v;
  if (ch.length <= 8) {
    // Shorter fields keep the top bits: 255 in 5 bits becomes 31.
    v = c >> (8 - ch.length);
  } else {
    v = c << (ch.length - 8);
    // For 10 bits, 255 first becomes 1020, and OR with 1020 >> 8 = 3 makes 1023.
    v |= v >> 8;  // repeat the top bits into the low ones, so 255 stays all ones
  }
  return v << ch.offset;
}

inline void StoreValue(std::uint32_t v, int bytes, std::uint8_t* dst) {
  for (int i = 0; i < bytes; ++i) {
    // The pixel value is stored in the machine's own byte order, also for 3-byte pixels, where no
    // integer type of that size exists to copy from.
    const int shift = std::endian::native == std::endian::little ? 8 * i : 8 * (bytes - 1 - i);
    dst[i] = static_cast<std::uint8_t>(v >> shift);
  }
}

void PackXrgb8888(const std::uint8_t* src, std::size_t count, std::uint8_t* dst) {
  if constexpr (std::endian::native == std::endian::little) {
    for (std::size_t i = 0; i < count; ++i, src += 4, dst += 4) {
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
      // The same ones that FillBits gives for this layout.
      dst[3] = 0xFF;
    }
  } else {
    for (std::size_t i = 0; i < count; ++i, src += 4, dst += 4) {
      dst[0] = 0xFF;
      dst[1] = src[0];
      dst[2] = src[1];
      dst[3] = src[2];
    }
  }
}

void PackRgb565(const std::uint8_t* src, std::size_t count, std::uint8_t* dst) {
  for (std::size_t i = 0; i < count; ++i, src += 4, dst += 2) {
    // Red 255, green 128, blue 0 become 31, 32 and 0, so v is 0xFC00. The three fields cover all
    // 16 bits, which leaves nothing to fill.
    const std::uint32_t v = (std::uint32_t{src[0]} >> 3) << 11 | (std::uint32_t{src[1]} >> 2) << 5 |
                            std::uint32_t{src[2]} >> 3;
    StoreValue(v, 2, dst);
  }
}

void PackGeneric(const PixelFormat& f, const std::uint8_t* src, std::size_t count,
                 std::uint8_t* dst) {
  // Depends only on the format, so it is worked out once per call and not per pixel.
  const std::uint32_t fill = f.FillBits();
  const int bytes = f.BytesPerPixel();
  for (std::size_t i = 0; i < count; ++i, src += 4, dst += bytes) {
    const std::uint32_t v =
        fill | Place(src[0], f.red) | Place(src[1], f.green) | Place(src[2], f.blue);
    StoreValue(v, bytes, dst);
  }
}

bool IsLayout(const PixelFormat& f, int bits, Channel r, Channel g, Channel b) {
  auto same = [](Channel x, Channel y) { return x.offset == y.offset && x.length == y.length; };
  return f.bitsPerPixel == bits && same(f.red, r) && same(f.green, g) && same(f.blue, b);
}

}  // namespace

std::uint32_t PixelFormat::FillBits() const {
  // Shifting a 32-bit value by 32 is undefined, hence the separate case. With 8-bit fields at 16,
  // 8 and 0, a 32-bit pixel leaves 0xFF000000 and a 24-bit one leaves 0.
  const std::uint32_t all =
      bitsPerPixel >= 32 ? ~std::uint32_t{0} : (std::uint32_t{1} << bitsPerPixel) - 1;
  return all & ~(Mask(red) | Mask(green) | Mask(blue));
}

base::Result<PixelFormat> PixelFormatOf(const fb_var_screeninfo& info,
                                        const fb_fix_screeninfo& fixInfo) {
  const int bits = static_cast<int>(info.bits_per_pixel);
  if (bits != 16 && bits != 24 && bits != 32) {
    return base::Error(fmt::format("unsupported pixel format: {} bits per pixel", bits));
  }
  if (fixInfo.visual != FB_VISUAL_TRUECOLOR) {
    return base::Error(
        fmt::format("unsupported pixel format: visual {} is not true colour", fixInfo.visual));
  }
  PixelFormat f;
  f.bitsPerPixel = bits;
  f.red = ChannelOf(info.red);
  f.green = ChannelOf(info.green);
  f.blue = ChannelOf(info.blue);
  // When all three lengths are zero the fields say nothing, so a usual layout for the depth is
  // assumed. If only some are zero, the fields stand and Place yields 0 for the empty ones.
  if (f.red.length == 0 && f.green.length == 0 && f.blue.length == 0) {
    if (bits == 16) {
      f.red = {11, 5}, f.green = {5, 6}, f.blue = {0, 5};
    } else {
      f.red = {16, 8}, f.green = {8, 8}, f.blue = {0, 8};
    }
  }
  for (auto [name, ch] : {std::pair{"red", f.red}, {"green", f.green}, {"blue", f.blue}}) {
    // Place can fill at most 16 bits by repeating a byte once. The sum is taken in 64 bits so that
    // a huge offset cannot wrap round and pass.
    if (ch.length > 16 || std::uint64_t{ch.offset} + ch.length > static_cast<std::uint64_t>(bits)) {
      return base::Error(fmt::format("unsupported pixel format: {} field of {} bits at bit {}",
                                     name, ch.length, ch.offset));
    }
  }
  // Compared after the defaults are filled in, so a device that reported no fields can still get a
  // fast loop. 24-bit pixels always take the generic one.
  if (IsLayout(f, 32, {16, 8}, {8, 8}, {0, 8})) {
    f.layout = PixelFormat::Layout::kXrgb8888;
  } else if (IsLayout(f, 16, {11, 5}, {5, 6}, {0, 5})) {
    f.layout = PixelFormat::Layout::kRgb565;
  } else {
    f.layout = PixelFormat::Layout::kGeneric;
  }
  return f;
}

void PackPixels(const PixelFormat& format, const std::uint8_t* rgba, std::size_t count,
                std::uint8_t* dst) {
  switch (format.layout) {
    case PixelFormat::Layout::kXrgb8888:
      return PackXrgb8888(rgba, count, dst);
    case PixelFormat::Layout::kRgb565:
      return PackRgb565(rgba, count, dst);
    case PixelFormat::Layout::kGeneric:
      return PackGeneric(format, rgba, count, dst);
  }
}

}  // namespace fbdraw
