#pragma once

#include <linux/fb.h>

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/result.h"
#include "fbdraw/model/color.h"

namespace fbdraw {

// Where one colour component sits in a device pixel value.
struct Channel {
  std::uint32_t offset = 0;  // bit position of the least significant bit
  std::uint32_t length = 0;  // number of bits; 0 leaves the component out
};

// A colour of an 8-bit colour map, in 16-bit components as FBIOGETCMAP/FBIOPUTCMAP carry them.
struct ColourMap {
  std::uint32_t start = 0;
  std::vector<std::uint16_t> red, green, blue;

  std::size_t Size() const { return red.size(); }
  RGBA At(std::size_t i) const {
    return {static_cast<std::uint8_t>(red[i] >> 8), static_cast<std::uint8_t>(green[i] >> 8),
            static_cast<std::uint8_t>(blue[i] >> 8), 255};
  }
  // A map of the entries' colours, each 8-bit component c as c * 257.
  static ColourMap Of(std::span<const RGBA> colours);
  friend bool operator==(const ColourMap&, const ColourMap&) = default;
};

// How a device stores a pixel. Pixel values are in the host's byte order, as the kernel
// keeps them.
struct PixelFormat {
  enum class Layout {
    kXrgb8888,  // 32 bits: red at 16, green at 8, blue at 0, 8 bits each
    kRgb565,    // 16 bits: red at 11 (5 bits), green at 5 (6 bits), blue at 0 (5 bits)
    kGeneric,   // anything else, packed field by field
    // 1, 2, 4 or 8 bits a pixel, each value from the colour alone (Tone and palette);
    // below 8 bits several pixels share a byte (see lowPixelFirst).
    kValues,
  };
  // What of a colour a pixel keeps.
  enum class Tone {
    kColour,
    kGrey,        // its luminance: grey levels, or the luminance in every field
    kMonochrome,  // on or off: luminance at least kOnLuminance is on
  };

  int bitsPerPixel = 32;
  Layout layout = Layout::kXrgb8888;
  Channel red{16, 8};
  Channel green{8, 8};
  Channel blue{0, 8};
  Tone tone = Tone::kColour;
  // kValues: values index a colour map (pseudo colour) rather than being grey levels or
  // on/off bits; settable when the visual lets the program set it (FB_VISUAL_PSEUDOCOLOR).
  bool indexed = false;
  bool paletteSettable = false;
  // Monochrome values: a set bit is black (FB_VISUAL_MONO01) rather than white (MONO10).
  bool setBitIsBlack = false;
  // Below 8 bits a pixel, the leftmost pixel of a byte lies in its lowest bits. The kernel's
  // drawing code (FB_LEFT_POS) and the drivers that read the memory (ssd1307fb, vfb) put it
  // there on little-endian machines and in the highest bits on big-endian ones.
  bool lowPixelFirst = std::endian::native == std::endian::little;

  int BytesPerPixel() const { return bitsPerPixel / 8; }
  // Whether several pixels share a byte.
  bool SubByte() const { return bitsPerPixel < 8; }
  // The bits of a pixel that no colour component covers. They are all set to one, so that
  // a fourth byte or an alpha field reads as opaque: the common 32-bit layout comes out as
  // blue, green, red, 255.
  std::uint32_t FillBits() const;
};

// Luminance from which a colour is on on a monochrome screen. Low, so that every colour the
// screens draw over black, the dark greys of the header's rule and of "n/a" among them, is
// on, and black alone is off.
inline constexpr std::uint8_t kOnLuminance = 24;

// The format of a device from its screen information. Supported: the true-colour visual at
// 16, 24 or 32 bits per pixel, each component at most 16 bits long and inside the pixel;
// the monochrome visuals (MONO01, MONO10) at 1 bit; pseudo colour and static pseudo colour
// at 8 bits; greyscale (var.grayscale 1) at 1, 2, 4 or 8 bits (packed pixels, any visual but
// direct colour; the values are grey levels, or index a colour map of greys) and at true
// colour (the luminance in every field). Only packed pixels (FB_TYPE_PACKED_PIXELS).
// Direct colour is refused: its values index colour maps that this system does not set, so
// its colours would be whatever the console left there. A device that reports no colour
// fields at all is taken to use the common layout of its depth (red 5 green 6 blue 5 at 16
// bits; red at 16, green at 8, blue at 0 at 24 and 32 bits). The msb_right flags are
// ignored; no known driver sets them.
// Errors: "unsupported pixel format: %d bits per pixel", "unsupported pixel format: visual
// %d is not true colour", "unsupported pixel format: %s field of %d bits at bit %d",
// "unsupported pixel format: %d bits per pixel in colour (only greyscale below 8 bits)",
// "unsupported pixel format: type %d is not packed pixels".
base::Result<PixelFormat> PixelFormatOf(const fb_var_screeninfo& info,
                                        const fb_fix_screeninfo& fixInfo);

// The format as drawn on a screen that turns colour into 1 bit itself (a DRM driver for a
// monochrome panel): every pixel black or white, whatever the layout.
PixelFormat MonochromeOf(PixelFormat format);

// The colour map set on a pseudo-colour screen: every named colour exactly (kNamedColors),
// then the 6 x 6 x 6 colour cube (components 0, 51, ..., 255) and grey levels for what
// blends between them (the edges of anti-aliased glyphs). Black is entry 0, so a cleared
// screen is black. Exactly `entries` colours (at most 256).
std::vector<RGBA> ScreenPalette(std::size_t entries = 256);
// Grey levels from black to white, evenly spaced: the colour map of a greyscale screen.
std::vector<RGBA> GreyPalette(std::size_t entries);

// The entry of a colour map that shows a colour: the entry equal to it where there is one,
// else the nearest (by squared distance of the components; by luminance on a greyscale
// screen). Made once per map.
class PaletteIndex {
 public:
  PaletteIndex(std::span<const RGBA> entries, bool byLuminance);
  std::uint8_t Of(RGBA c) const;

 private:
  static std::uint32_t Key(RGBA c) { return std::uint32_t{c.R} << 16 | c.G << 8 | c.B; }
  static std::size_t Bucket(RGBA c) {
    return std::size_t{c.R} >> 3 << 10 | std::size_t{c.G} >> 3 << 5 | c.B >> 3;
  }
  bool byLuminance_;
  std::vector<RGBA> entries_;
  // For each colour with 5 bits a component: the first entry that falls there (the low
  // byte), kSome when one does and kMany when others do too. The named colours come first
  // in a screen's map, so each of them is found with one look.
  static constexpr std::uint16_t kSome = 0x100, kMany = 0x200;
  std::vector<std::uint16_t> bucket_;
  // The entries' colours (Key), sorted, each with its first index: where a bucket is kMany.
  std::vector<std::pair<std::uint32_t, std::uint8_t>> exact_;
  // Nearest entry for each colour with 5 bits a component (or each luminance).
  std::vector<std::uint8_t> nearest_;
};

// Packs RGBA pixels (4 bytes each, alpha ignored) into device pixels of one format. Each
// 8-bit component keeps its top bits when its field is shorter (c >> (8 - n)) and has its
// bits repeated when the field is longer. Made once per format, used for every row. A
// kValues format gives one byte a pixel: the pixel's value (its bits placed into shared
// bytes by the caller); an indexed one takes the colour map the screen shows.
class PixelPacker {
 public:
  explicit PixelPacker(const PixelFormat& format, std::span<const RGBA> palette = {});

  const PixelFormat& Format() const { return format_; }
  // Packs count pixels from rgba into count device pixels at dst; the two must not overlap.
  void Pack(const std::uint8_t* rgba, std::size_t count, std::uint8_t* dst) const;
  // The value of one colour in a kValues format.
  std::uint8_t ValueOf(RGBA c) const;

 private:
  void packColour(const std::uint8_t* rgba, std::size_t count, std::uint8_t* dst) const;

  PixelFormat format_;
  // Each component's value in place in a pixel; red's also holds the fill bits.
  std::array<std::uint32_t, 256> red_{}, green_{}, blue_{};
  // kValues: the value of each luminance (grey levels and on/off bits).
  std::array<std::uint8_t, 256> level_{};
  std::shared_ptr<const PaletteIndex> palette_;  // indexed formats
};

// Writes the bytes of a row that hold its pixels [x0, x1), whole: pixel p of the row lies at
// bit (shift + p) * bits (bits 1, 2 or 4) from the row's first byte, counted in the order
// lowPixelFirst says, and its value is values[p] for p in [0, width); the other pixels that
// share those bytes (beyond the row's ends) get `outside`. Returns the bytes written.
std::size_t WriteSubBytePixels(std::uint8_t* row, std::uint64_t shift, int bits, bool lowPixelFirst,
                               const std::uint8_t* values, int width, int x0, int x1,
                               std::uint8_t outside);

// One-off packing with a packer made for the call.
void PackPixels(const PixelFormat& format, const std::uint8_t* rgba, std::size_t count,
                std::uint8_t* dst);

}  // namespace fbdraw
