#pragma once

#include <linux/fb.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/result.h"

namespace fbdraw {

// Where one colour component sits in a device pixel value.
struct Channel {
  std::uint32_t offset = 0;  // bit position of the least significant bit
  std::uint32_t length = 0;  // number of bits; 0 leaves the component out
};

// How a device stores a pixel. Pixel values are in the host's byte order, as the kernel
// keeps them.
struct PixelFormat {
  enum class Layout {
    kXrgb8888,  // 32 bits: red at 16, green at 8, blue at 0, 8 bits each
    kRgb565,    // 16 bits: red at 11 (5 bits), green at 5 (6 bits), blue at 0 (5 bits)
    kGeneric,   // anything else, packed field by field
  };

  int bitsPerPixel = 32;
  Layout layout = Layout::kXrgb8888;
  Channel red{16, 8};
  Channel green{8, 8};
  Channel blue{0, 8};

  int BytesPerPixel() const { return bitsPerPixel / 8; }
  // The bits of a pixel that no colour component covers. They are all set to one, so that
  // a fourth byte or an alpha field reads as opaque: the common 32-bit layout comes out as
  // blue, green, red, 255.
  std::uint32_t FillBits() const;
};

// The format of a device from its screen information. Supported: the true-colour visual at
// 16, 24 or 32 bits per pixel, each component at most 16 bits long and inside the pixel.
// Direct colour is refused: its values index colour maps that this system does not set, so
// its colours would be whatever the console left there. A device that reports no colour
// fields at all is taken to use the common layout of its depth (red 5 green 6 blue 5 at 16
// bits; red at 16, green at 8, blue at 0 at 24 and 32 bits). The msb_right flags are
// ignored; no known driver sets them.
// Errors: "unsupported pixel format: %d bits per pixel", "unsupported pixel format: visual
// %d is not true colour", "unsupported pixel format: %s field of %d bits at bit %d".
base::Result<PixelFormat> PixelFormatOf(const fb_var_screeninfo& info,
                                        const fb_fix_screeninfo& fixInfo);

// Packs RGBA pixels (4 bytes each, alpha ignored) into device pixels of one format. Each
// 8-bit component keeps its top bits when its field is shorter (c >> (8 - n)) and has its
// bits repeated when the field is longer. Made once per format, used for every row.
class PixelPacker {
 public:
  explicit PixelPacker(const PixelFormat& format);

  const PixelFormat& Format() const { return format_; }
  // Packs count pixels from rgba into count device pixels at dst; the two must not overlap.
  void Pack(const std::uint8_t* rgba, std::size_t count, std::uint8_t* dst) const;

 private:
  PixelFormat format_;
  // Each component's value in place in a pixel; red's also holds the fill bits.
  std::array<std::uint32_t, 256> red_{}, green_{}, blue_{};
};

// One-off packing with a packer made for the call.
void PackPixels(const PixelFormat& format, const std::uint8_t* rgba, std::size_t count,
                std::uint8_t* dst);

}  // namespace fbdraw
