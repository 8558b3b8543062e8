/*
 * Turns rows of RGBA bytes into the pixel values a Linux framebuffer holds. PixelFormatOf checks
 * the kernel's screen information and settles the layout; a PixelPacker built from that format
 * then converts rows. The two common layouts go through masks and shifts, any other through three
 * 256-entry tables whose entries are ORed together. Pixels are moved with memcpy or byte by byte,
 * so neither buffer has to be aligned.
 */
#include "fbdraw/display/pixel_format.h"

#include <fmt/format.h>

#include <bit>
#include <cstring>

namespace fbdraw {
namespace {

// The field's bits set in place: offset 11 and length 5 give 31 << 11 = 0xF800. PixelFormatOf
// limits lengths to 16, which keeps the shift of one below the word's width.
constexpr std::uint32_t Mask(Channel c) {
  return c.length == 0 ? 0 : ((std::uint32_t{1} << c.length) - 1) << c.offset;
}

Channel ChannelOf(const fb_bitfield& f) { return {f.offset, f.length}; }

// An 8-bit component scaled to the field's length and moved to its place.
inline std::uint32_t Place(std::uint32_t c, Channel ch) {
  // An absent field can carry offset 32 in a 32-bit pixel and still pass PixelFormatOf; shifting
  // by that much would be undefined.
  if (ch.length == 0) return 0;
  std::uint32_t v;
  if (ch.length <= 8) {
    v = c >> (8 - ch.length);
  } else {
    // With 10 bits, 255 becomes 1020, and 1020 >> 8 = 3 fills the low bits to give 1023; 128
    // becomes 512 | 2 = 514.
    v = c << (ch.length - 8);
    v |= v >> 8;  // repeat the top bits into the low ones, so 255 stays all ones
  }
  return v << ch.offset;
}

// Red and blue swapped within each 32-bit word, the fourth byte set: on a little-endian
// host RGBA bytes are the word R | G << 8 | B << 16 | A << 24 and the pixel is
// 0xFF << 24 | R << 16 | G << 8 | B. Written on four-word vectors, which the compiler
// maps to the machine's SIMD registers where it has them.
template <typename Word>
inline Word SwapRedBlue(Word v) {
  // Bytes 11 22 33 44 (hex) load as 0x44332211 and come out as 0xFF112233: green stays put and the
  // source alpha is dropped.
  return ((v >> 16) & 0xFF) | (v & 0xFF00) | ((v & 0xFF) << 16) | 0xFF000000u;
}

void PackXrgb8888(const std::uint8_t* __restrict src, std::size_t count,
                  std::uint8_t* __restrict dst) {
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    using Words = std::uint32_t __attribute__((vector_size(16)));
    for (; i + 4 <= count; i += 4, src += 16, dst += 16) {
      Words v;
      std::memcpy(&v, src, 16);
      v = SwapRedBlue(v);
      std::memcpy(dst, &v, 16);
    }
    // The up to three pixels left over from the groups of four; i, src and dst carry on from the
    // loop above.
    for (; i < count; ++i, src += 4, dst += 4) {
      std::uint32_t v;
      std::memcpy(&v, src, 4);
      v = SwapRedBlue(v);
      std::memcpy(dst, &v, 4);
    }
  } else {
    for (; i < count; ++i, src += 4, dst += 4) {
      const std::uint32_t v =
          0xFF000000u | std::uint32_t{src[0]} << 16 | std::uint32_t{src[1]} << 8 | src[2];
      std::memcpy(dst, &v, 4);
    }
  }
}

// Eight pixels at a time on vectors, as above: on a little-endian host the word
// R | G << 8 | B << 16 gives the 5-6-5 value R >> 3 << 11 | G >> 2 << 5 | B >> 3 by masks
// and shifts alone.
void PackRgb565(const std::uint8_t* __restrict src, std::size_t count,
                std::uint8_t* __restrict dst) {
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    using Words = std::uint32_t __attribute__((vector_size(32)));
    using Halves = std::uint16_t __attribute__((vector_size(16)));
    for (; i + 8 <= count; i += 8, src += 32, dst += 16) {
      Words v;
      std::memcpy(&v, src, 32);
      // Red's top five bits move from 3..7 to 11..15, green's top six from 10..15 to 5..10, blue's
      // top five from 19..23 to 0..4. For R 255, G 128, B 8 that is 0xF800 | 0x0400 | 1 = 0xFC01.
      v = (v & 0xF8) << 8 | (v & 0xFC00) >> 5 | (v >> 19 & 0x1F);
      // Narrows each lane to 16 bits; the masks above leave nothing higher, so no bits are lost.
      const Halves h = __builtin_convertvector(v, Halves);
      std::memcpy(dst, &h, 16);
    }
  }
  // Packs the last seven pixels or fewer on a little-endian host, and the whole row on any other.
  for (; i < count; ++i, src += 4, dst += 2) {
    const auto v =
        static_cast<std::uint16_t>((src[0] >> 3) << 11 | (src[1] >> 2) << 5 | src[2] >> 3);
    std::memcpy(dst, &v, 2);
  }
}

// Pixel values are kept in the host's byte order; a 24-bit value is the low three bytes
// of its 32-bit one.
template <int Bytes>
void PackTables(const std::uint32_t* red, const std::uint32_t* green, const std::uint32_t* blue,
                const std::uint8_t* __restrict src, std::size_t count,
                std::uint8_t* __restrict dst) {
  for (std::size_t i = 0; i < count; ++i, src += 4, dst += Bytes) {
    // A plain OR is enough because each entry is already in its final position, and red's entry
    // brings the fill bits along.
    const std::uint32_t v = red[src[0]] | green[src[1]] | blue[src[2]];
    if constexpr (Bytes == 2) {
      const auto v16 = static_cast<std::uint16_t>(v);
      std::memcpy(dst, &v16, 2);
    } else if constexpr (Bytes == 4) {
      std::memcpy(dst, &v, 4);
    } else if constexpr (std::endian::native == std::endian::little) {
      // Three single bytes rather than a four-byte store, which would run past the end of the row
      // at its last pixel.
      dst[0] = static_cast<std::uint8_t>(v);
      dst[1] = static_cast<std::uint8_t>(v >> 8);
      dst[2] = static_cast<std::uint8_t>(v >> 16);
    } else {
      dst[0] = static_cast<std::uint8_t>(v >> 16);
      dst[1] = static_cast<std::uint8_t>(v >> 8);
      dst[2] = static_cast<std::uint8_t>(v);
    }
  }
}

bool IsLayout(const PixelFormat& f, int bits, Channel r, Channel g, Channel b) {
  auto same = [](Channel x, Channel y) { return x.offset == y.offset && x.length == y.length; };
  return f.bitsPerPixel == bits && same(f.red, r) && same(f.green, g) && same(f.blue, b);
}

}  // namespace

std::uint32_t PixelFormat::FillBits() const {
  // Shifting a 32-bit one by 32 is undefined, so the full width is handled apart. A 16-bit pixel
  // with three 5-bit fields at 10, 5 and 0 leaves 0xFFFF & ~0x7FFF = 0x8000.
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
  // Only when all three lengths are zero; if just one is missing, the reported fields stand and
  // that component is left out of the pixel.
  if (f.red.length == 0 && f.green.length == 0 && f.blue.length == 0) {
    if (bits == 16) {
      f.red = {11, 5}, f.green = {5, 6}, f.blue = {0, 5};
    } else {
      f.red = {16, 8}, f.green = {8, 8}, f.blue = {0, 8};
    }
  }
  // Later shifts by offset and length rely on this check. The sum is taken in 64 bits because a
  // huge 32-bit offset could wrap round to a small number and pass.
  for (auto [name, ch] : {std::pair{"red", f.red}, {"green", f.green}, {"blue", f.blue}}) {
    if (ch.length > 16 || std::uint64_t{ch.offset} + ch.length > static_cast<std::uint64_t>(bits)) {
      return base::Error(fmt::format("unsupported pixel format: {} field of {} bits at bit {}",
                                     name, ch.length, ch.offset));
    }
  }
  // Chosen last, from the fields as finally settled, so a device that reported none still gets a
  // fast path at 16 or 32 bits. At 24 bits the result is kGeneric.
  if (IsLayout(f, 32, {16, 8}, {8, 8}, {0, 8})) {
    f.layout = PixelFormat::Layout::kXrgb8888;
  } else if (IsLayout(f, 16, {11, 5}, {5, 6}, {0, 5})) {
    f.layout = PixelFormat::Layout::kRgb565;
  } else {
    f.layout = PixelFormat::Layout::kGeneric;
  }
  return f;
}

PixelPacker::PixelPacker(const PixelFormat& format) : format_(format) {
  const std::uint32_t fill = format_.FillBits();
  for (std::uint32_t c = 0; c < 256; ++c) {
    // The fill bits go into one table only, since every pixel takes exactly one entry from each.
    red_[c] = fill | Place(c, format_.red);
    green_[c] = Place(c, format_.green);
    blue_[c] = Place(c, format_.blue);
  }
}

// Trusts format_.layout without comparing it with the fields again, so a format put together by
// hand must keep the two in step. The layout and depth also set how much room dst needs: count
// times two, three or four bytes.
void PixelPacker::Pack(const std::uint8_t* rgba, std::size_t count, std::uint8_t* dst) const {
  switch (format_.layout) {
    case PixelFormat::Layout::kXrgb8888:
      return PackXrgb8888(rgba, count, dst);
    case PixelFormat::Layout::kRgb565:
      return PackRgb565(rgba, count, dst);
    case PixelFormat::Layout::kGeneric:
      break;
  }
  // Covers the depths PixelFormatOf lets through; with any other pixel size nothing is written.
  switch (format_.BytesPerPixel()) {
    case 2:
      return PackTables<2>(red_.data(), green_.data(), blue_.data(), rgba, count, dst);
    case 3:
      return PackTables<3>(red_.data(), green_.data(), blue_.data(), rgba, count, dst);
    case 4:
      return PackTables<4>(red_.data(), green_.data(), blue_.data(), rgba, count, dst);
  }
}

void PackPixels(const PixelFormat& format, const std::uint8_t* rgba, std::size_t count,
                std::uint8_t* dst) {
  // Fills all three tables on each call, even for layouts that don't read them, so repeated rows
  // are better served by one kept PixelPacker.
  PixelPacker(format).Pack(rgba, count, dst);
}

}  // namespace fbdraw
