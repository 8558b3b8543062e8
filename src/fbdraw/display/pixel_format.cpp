/*
 * Turns RGBA pixels into the pixel values a Linux framebuffer stores, after working out from the
 * kernel's screen information which form those take. PixelFormatOf checks and classifies the
 * device; a PixelPacker is then built from the resulting PixelFormat, and Pack reads its tables
 * for each row. Two common layouts bypass the tables with vector loops, other field layouts go
 * through packColour, and kValues formats yield one byte a pixel, which WriteSubBytePixels joins
 * into shared bytes below 8 bits. An indexed format needs its colour map before the packer is
 * made, because PaletteIndex is built from it in the constructor.
 */
#include "fbdraw/display/pixel_format.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace fbdraw {
namespace {

// The bits a field covers: length 5 at offset 11 gives 31 << 11, or 0xF800. The length must stay
// below 32 for the shift to be defined; PixelFormatOf admits at most 16.
constexpr std::uint32_t Mask(Channel c) {
  return c.length == 0 ? 0 : ((std::uint32_t{1} << c.length) - 1) << c.offset;
}

Channel ChannelOf(const fb_bitfield& f) { return {f.offset, f.length}; }

// An 8-bit component scaled to the field's length and moved to its place.
inline std::uint32_t Place(std::uint32_t c, Channel ch) {
  if (ch.length == 0) return 0;
  std::uint32_t v;
  // Shortening cuts rather than rounds: in 5 bits 255 becomes 31 and 7 becomes 0.
  if (ch.length <= 8) {
    v = c >> (8 - ch.length);
  } else {
    // In 10 bits 255 becomes 0x3FC, and the repeat adds 3 to reach 0x3FF. One repeat fills at most
    // 8 low bits, so the field may not exceed 16.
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
  // Bytes 11 22 33 44 load as 0x44332211 and come out as 0xFF112233, stored as 33 22 11 FF. No
  // term keeps the source alpha.
  return ((v >> 16) & 0xFF) | (v & 0xFF00) | ((v & 0xFF) << 16) | 0xFF000000u;
}

// Words move through memcpy, so neither pointer needs any alignment.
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
    // Up to three pixels remain. The vector loop moved src and dst along with i, so this loop
    // carries on from there.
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
      // For R 255, G 128, B 8 the terms are 0xF800, 0x0400 and 1, together 0xFC01. The masks drop
      // the low bits before shifting, so no component spills into its neighbour.
      v = (v & 0xF8) << 8 | (v & 0xFC00) >> 5 | (v >> 19 & 0x1F);
      // Each lane is already below 65536, so narrowing to 16 bits loses nothing.
      const Halves h = __builtin_convertvector(v, Halves);
      std::memcpy(dst, &h, 16);
    }
  }
  // The last seven pixels at most on a little-endian host, and the whole run on a big-endian one.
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
    // The table entries are already shifted into place, so one OR each builds the pixel; the fill
    // bits arrive with red's entry.
    const std::uint32_t v = red[src[0]] | green[src[1]] | blue[src[2]];
    if constexpr (Bytes == 2) {
      const auto v16 = static_cast<std::uint16_t>(v);
      std::memcpy(dst, &v16, 2);
    } else if constexpr (Bytes == 4) {
      std::memcpy(dst, &v, 4);
    } else if constexpr (std::endian::native == std::endian::little) {
      // Stored byte by byte, because copying the 32-bit value would write one byte past the pixel.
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

// Every offset and length has to match, since the dedicated packers have theirs built in. A 16-bit
// 5-5-5 device fails the test and takes the table route.
bool IsLayout(const PixelFormat& f, int bits, Channel r, Channel g, Channel b) {
  auto same = [](Channel x, Channel y) { return x.offset == y.offset && x.length == y.length; };
  return f.bitsPerPixel == bits && same(f.red, r) && same(f.green, g) && same(f.blue, b);
}

}  // namespace

std::uint32_t PixelFormat::FillBits() const {
  // Shifting a 32-bit one by 32 is undefined, so full depth gets its own case. A 16-bit pixel with
  // 5-5-5 fields at 10, 5 and 0 gives 0xFFFF & ~0x7FFF, which is 0x8000.
  const std::uint32_t all =
      bitsPerPixel >= 32 ? ~std::uint32_t{0} : (std::uint32_t{1} << bitsPerPixel) - 1;
  return all & ~(Mask(red) | Mask(green) | Mask(blue));
}

// Multiplying by 257 repeats the byte, so 0x80 becomes 0x8080 and 255 becomes 65535; At recovers
// the byte by shifting right 8. Alpha is dropped and start stays 0.
ColourMap ColourMap::Of(std::span<const RGBA> colours) {
  ColourMap m;
  for (const RGBA& c : colours) {
    m.red.push_back(static_cast<std::uint16_t>(c.R * 257u));
    m.green.push_back(static_cast<std::uint16_t>(c.G * 257u));
    m.blue.push_back(static_cast<std::uint16_t>(c.B * 257u));
  }
  return m;
}

PixelFormat MonochromeOf(PixelFormat format) {
  format.tone = PixelFormat::Tone::kMonochrome;
  // The dedicated packers for the other two layouts never look at tone, so those formats must go
  // through kGeneric to come out black and white. kValues applies the tone in its level table.
  if (format.layout != PixelFormat::Layout::kValues) format.layout = PixelFormat::Layout::kGeneric;
  return format;
}

namespace {

// Pixels of 1, 2, 4 or 8 bits whose values stand for colours without colour fields: the
// monochrome visuals, greyscale and pseudo colour.
base::Result<PixelFormat> ValuesFormatOf(const fb_var_screeninfo& info,
                                         const fb_fix_screeninfo& fixInfo) {
  const int bits = static_cast<int>(info.bits_per_pixel);
  const std::uint32_t visual = fixInfo.visual;
  const bool mono = visual == FB_VISUAL_MONO01 || visual == FB_VISUAL_MONO10;
  const bool paletted = visual == FB_VISUAL_PSEUDOCOLOR || visual == FB_VISUAL_STATIC_PSEUDOCOLOR;
  const bool grey = info.grayscale == 1;
  PixelFormat f;
  f.bitsPerPixel = bits;
  f.layout = PixelFormat::Layout::kValues;
  // The defaults describe 8-bit fields, which these formats do not have.
  f.red = f.green = f.blue = {};
  // This test comes before the grey and palette ones, so a 1-bit pixel is never treated as an
  // index or a grey level.
  if (bits == 1 && (mono || grey || paletted)) {
    // One bit is on or off, whatever else the visual says.
    f.tone = PixelFormat::Tone::kMonochrome;
    f.setBitIsBlack = visual == FB_VISUAL_MONO01;
    return f;
  }
  if (mono) {
    return base::Error(
        fmt::format("unsupported pixel format: {} bits per pixel with a monochrome visual", bits));
  }
  // Grey is tested before plain pseudo colour, so a greyscale device with a colour map is matched
  // by luminance. A static map is still indexed but cannot be set.
  if (grey && visual != FB_VISUAL_DIRECTCOLOR && visual != FB_VISUAL_FOURCC) {
    f.tone = PixelFormat::Tone::kGrey;
    f.indexed = paletted;
    f.paletteSettable = visual == FB_VISUAL_PSEUDOCOLOR;
    return f;
  }
  if (bits == 8 && paletted) {
    f.indexed = true;
    f.paletteSettable = visual == FB_VISUAL_PSEUDOCOLOR;
    return f;
  }
  if (bits < 8 && paletted) {
    return base::Error(fmt::format(
        "unsupported pixel format: {} bits per pixel in colour (only greyscale below 8 bits)",
        bits));
  }
  return base::Error(fmt::format("unsupported pixel format: {} bits per pixel", bits));
}

}  // namespace

base::Result<PixelFormat> PixelFormatOf(const fb_var_screeninfo& info,
                                        const fb_fix_screeninfo& fixInfo) {
  const int bits = static_cast<int>(info.bits_per_pixel);
  // Everything after this relies on a pixel's bits lying together, so other memory types are
  // refused first.
  if (fixInfo.type != FB_TYPE_PACKED_PIXELS) {
    return base::Error(
        fmt::format("unsupported pixel format: type {} is not packed pixels", fixInfo.type));
  }
  if (bits == 1 || bits == 2 || bits == 4 || bits == 8) return ValuesFormatOf(info, fixInfo);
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
  // The common layout is assumed only when all three fields are empty. A single empty field is
  // kept as reported, and its component is left out of the pixel.
  if (f.red.length == 0 && f.green.length == 0 && f.blue.length == 0) {
    if (bits == 16) {
      f.red = {11, 5}, f.green = {5, 6}, f.blue = {0, 5};
    } else {
      f.red = {16, 8}, f.green = {8, 8}, f.blue = {0, 8};
    }
  }
  for (auto [name, ch] : {std::pair{"red", f.red}, {"green", f.green}, {"blue", f.blue}}) {
    // The sum is taken in 64 bits because an offset near the 32-bit limit would wrap and pass. Red
    // at 11 with 5 bits ends at 16 and just fits a 16-bit pixel.
    if (ch.length > 16 || std::uint64_t{ch.offset} + ch.length > static_cast<std::uint64_t>(bits)) {
      return base::Error(fmt::format("unsupported pixel format: {} field of {} bits at bit {}",
                                     name, ch.length, ch.offset));
    }
  }
  // Grey is decided before the layout tests: a grey device whose fields match a dedicated packer
  // would otherwise be drawn in colour.
  if (info.grayscale == 1) {
    f.tone = PixelFormat::Tone::kGrey;
    f.layout = PixelFormat::Layout::kGeneric;
  } else if (IsLayout(f, 32, {16, 8}, {8, 8}, {0, 8})) {
    f.layout = PixelFormat::Layout::kXrgb8888;
  } else if (IsLayout(f, 16, {11, 5}, {5, 6}, {0, 5})) {
    f.layout = PixelFormat::Layout::kRgb565;
  } else {
    f.layout = PixelFormat::Layout::kGeneric;
  }
  return f;
}

// The order of the steps sets priority: when entries is small, the named colours claim their
// places before the cube and the greys.
std::vector<RGBA> ScreenPalette(std::size_t entries) {
  entries = std::min<std::size_t>(entries, 256);
  std::vector<RGBA> out;
  const auto add = [&](RGBA c) {
    // Both limits sit here, so the loops below can offer colours freely without repeating one or
    // passing the requested size.
    if (out.size() < entries && std::find(out.begin(), out.end(), c) == out.end()) {
      out.push_back(c);
    }
  };
  for (const NamedColor& n : kNamedColors) add(n.color);
  for (int r = 0; r < 6; ++r) {
    for (int g = 0; g < 6; ++g) {
      for (int b = 0; b < 6; ++b) {
        add({static_cast<std::uint8_t>(51 * r), static_cast<std::uint8_t>(51 * g),
             static_cast<std::uint8_t>(51 * b), 255});
      }
    }
  }
  // Grey levels between the cube's, as many as are left.
  const std::size_t left = entries - out.size();
  // Rounded steps strictly between black and white: with 24 places left the first is (255 + 12) /
  // 25 = 10 and the last 6132 / 25 = 245.
  for (std::size_t i = 1; i <= left; ++i) {
    const auto v = static_cast<std::uint8_t>((255 * i + (left + 1) / 2) / (left + 1));
    add({v, v, v, 255});
  }
  // Duplicates skipped above leave room for levels in between.
  for (int v = 1; out.size() < entries && v < 255; v += 2) {
    add({static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v),
         255});
  }
  return out;
}

std::vector<RGBA> GreyPalette(std::size_t entries) {
  std::vector<RGBA> out;
  for (std::size_t i = 0; i < entries; ++i) {
    // Adding half the divisor rounds to the nearest level: four entries give 0, 85, 170, 255. A
    // single entry is black, which also avoids dividing by zero.
    const auto v =
        static_cast<std::uint8_t>(entries > 1 ? (255 * i + (entries - 1) / 2) / (entries - 1) : 0);
    out.push_back({v, v, v, 255});
  }
  return out;
}

PaletteIndex::PaletteIndex(std::span<const RGBA> entries, bool byLuminance)
    : byLuminance_(byLuminance) {
  // An index has to fit in one byte, so entries past the 256th are ignored.
  const std::size_t n = std::min<std::size_t>(entries.size(), 256);
  entries_.assign(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(n));
  bucket_.assign(32768, 0);
  for (std::size_t i = 0; i < n; ++i) {
    exact_.emplace_back(Key(entries[i]), static_cast<std::uint8_t>(i));
    // A repeat of the bucket's first entry does not set kMany, because the first index already
    // answers for it. (8, 8, 8) and (15, 15, 15) differ but share bucket 1057, so they do.
    std::uint16_t& b = bucket_[Bucket(entries[i])];
    if (b == 0) {
      b = static_cast<std::uint16_t>(kSome | i);
    } else if (entries_[b & 0xFF] != entries[i]) {
      b |= kMany;
    }
  }
  // A stable sort keeps equal colours in index order, so the unique step below leaves the lowest
  // index for each.
  std::stable_sort(exact_.begin(), exact_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  exact_.erase(std::unique(exact_.begin(), exact_.end(),
                           [](const auto& a, const auto& b) { return a.first == b.first; }),
               exact_.end());
  // An empty map leaves nearest_ empty, which Of checks before any lookup.
  if (n == 0) return;
  const auto nearest = [&](auto distance) {
    std::uint8_t best = 0;
    int bestDistance = INT32_MAX;
    for (std::size_t i = 0; i < n; ++i) {
      // The strict comparison gives a tie to the lower index.
      if (const int d = distance(entries[i]); d < bestDistance) {
        bestDistance = d;
        best = static_cast<std::uint8_t>(i);
      }
    }
    return best;
  };
  if (byLuminance_) {
    nearest_.resize(256);
    for (int l = 0; l < 256; ++l) {
      nearest_[l] = nearest([l](RGBA e) { return std::abs(Luminance(e) - l); });
    }
    return;
  }
  // 4 bits a component: the colours between exact ones are the edges of anti-aliased
  // glyphs, whose nearest entry a 16th of the range decides well enough.
  nearest_.resize(4096);
  // Each 4-bit step stands for a multiple of 17, so 0 and 15 land exactly on 0 and 255.
  for (int k = 0; k < 4096; ++k) {
    const int r = (k >> 8) * 17, g = (k >> 4 & 15) * 17, b = (k & 15) * 17;
    nearest_[k] = nearest([&](RGBA e) {
      return (e.R - r) * (e.R - r) + (e.G - g) * (e.G - g) + (e.B - b) * (e.B - b);
    });
  }
}

// Tries the bucket's first entry, then the sorted list, then the coarse nearest table, so an exact
// match wins over an approximate one. An empty map gives 0.
std::uint8_t PaletteIndex::Of(RGBA c) const {
  if (nearest_.empty()) return 0;
  // Grey entries: the nearest luminance is the entry of a grey itself.
  if (byLuminance_) return nearest_[Luminance(c)];
  const std::uint16_t b = bucket_[Bucket(c)];
  const auto nearest = [&] {
    // Adding 8 rounds to the closest multiple of 17: 127 gives step 7 (119) and 128 gives step 8
    // (136). 255 gives 15, so the index stays below 4096.
    return nearest_[(c.R + 8) / 17 << 8 | (c.G + 8) / 17 << 4 | (c.B + 8) / 17];
  };
  if (b == 0) return nearest();
  const RGBA e = entries_[b & 0xFF];
  if (e.R == c.R && e.G == c.G && e.B == c.B) return static_cast<std::uint8_t>(b & 0xFF);
  // Without kMany the bucket holds no second colour, so searching the sorted list could not
  // succeed.
  if ((b & kMany) == 0) return nearest();
  const std::uint32_t key = Key(c);
  const auto it =
      std::lower_bound(exact_.begin(), exact_.end(), key,
                       [](const auto& entry, std::uint32_t k) { return entry.first < k; });
  if (it != exact_.end() && it->first == key) return it->second;
  return nearest_[(c.R + 8) / 17 << 8 | (c.G + 8) / 17 << 4 | (c.B + 8) / 17];
}

PixelPacker::PixelPacker(const PixelFormat& format, std::span<const RGBA> palette)
    : format_(format) {
  const std::uint32_t fill = format_.FillBits();
  for (std::uint32_t c = 0; c < 256; ++c) {
    red_[c] = fill | Place(c, format_.red);
    green_[c] = Place(c, format_.green);
    blue_[c] = Place(c, format_.blue);
  }
  // The clamp keeps the shift valid for any depth; deeper formats take their pixels from the
  // component tables instead.
  const int bits = std::clamp(format_.bitsPerPixel, 1, 8);
  const std::uint32_t top = (1u << bits) - 1;
  for (std::uint32_t l = 0; l < 256; ++l) {
    if (format_.tone == PixelFormat::Tone::kMonochrome) {
      // On gives 1 when a set bit is white and 0 when a set bit is black.
      level_[l] = static_cast<std::uint8_t>((l >= kOnLuminance) != format_.setBitIsBlack);
    } else {
      // Rounded to the nearest level: at 2 bits luminance 127 gives 508 / 255 = 1 and 128 gives
      // 511 / 255 = 2.
      level_[l] = static_cast<std::uint8_t>((l * top + 127) / 255);
    }
  }
  if (format_.layout == PixelFormat::Layout::kValues && format_.indexed &&
      format_.tone != PixelFormat::Tone::kMonochrome) {
    // Shared and constant, so copying a packer does not copy the index with its 32768 buckets.
    palette_ = std::make_shared<PaletteIndex>(palette, format_.tone == PixelFormat::Tone::kGrey);
  }
}

std::uint8_t PixelPacker::ValueOf(RGBA c) const {
  if (palette_) return palette_->Of(c);
  return level_[Luminance(c)];
}

void PixelPacker::Pack(const std::uint8_t* rgba, std::size_t count, std::uint8_t* dst) const {
  switch (format_.layout) {
    case PixelFormat::Layout::kXrgb8888:
      return PackXrgb8888(rgba, count, dst);
    case PixelFormat::Layout::kRgb565:
      return PackRgb565(rgba, count, dst);
    case PixelFormat::Layout::kValues: {
      // Runs of one colour are the rule, and the edges of glyphs repeat a few blends: the
      // last colour's value is kept, and a small table of the colours met in this call
      // (whole words compared, alpha masked off). Looking every blend up in the colour
      // map made a whole 800 x 600 frame at 8 bits 12 % slower (display_bench: 309 us against
      // 276).
      constexpr std::uint32_t kColour =
          std::endian::native == std::endian::little ? 0x00FFFFFFu : 0xFFFFFF00u;
      constexpr std::uint32_t kNone = 0xFFFFFFFFu;  // no colour word has its alpha byte set
      std::array<std::uint32_t, 64> seenWord;
      std::array<std::uint8_t, 64> seenValue;
      seenWord.fill(kNone);
      // The masked word of black is 0, so lastWord and last must start as a matching pair, or
      // leading black pixels would get a wrong value.
      std::uint32_t lastWord = 0;
      std::uint8_t last = ValueOf(Black);
      for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t word;
        std::memcpy(&word, rgba + 4 * i, 4);
        word &= kColour;
        if (word != lastWord) {
          lastWord = word;
          // The top 6 bits of the product pick one of the 64 slots. Colours that collide replace
          // each other, which costs another ValueOf but never gives a wrong value, as the whole
          // word is compared.
          const std::size_t slot = (word * 0x9E3779B1u) >> 26;
          if (seenWord[slot] != word) {
            const std::uint8_t* p = rgba + 4 * i;
            seenWord[slot] = word;
            seenValue[slot] = ValueOf({p[0], p[1], p[2], 255});
          }
          last = seenValue[slot];
        }
        dst[i] = last;
      }
      return;
    }
    case PixelFormat::Layout::kGeneric:
      break;
  }
  if (format_.tone != PixelFormat::Tone::kColour) {
    // The luminance (or black and white) in every component, a chunk at a time.
    constexpr std::size_t kChunk = 64;
    // A fixed buffer on the stack, so no allocation is made and Pack changes no state of the
    // packer.
    std::array<std::uint8_t, 4 * kChunk> grey;
    const bool mono = format_.tone == PixelFormat::Tone::kMonochrome;
    const std::size_t bytes = static_cast<std::size_t>(format_.BytesPerPixel());
    for (std::size_t done = 0; done < count; done += kChunk) {
      const std::size_t n = std::min(kChunk, count - done);
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* p = rgba + 4 * (done + i);
        std::uint8_t l = Luminance({p[0], p[1], p[2], 255});
        // 0 and 255 become all zeros and all ones in a field of any length, so the pixel is fully
        // black or fully white.
        if (mono) l = l >= kOnLuminance ? 255 : 0;
        grey[4 * i] = grey[4 * i + 1] = grey[4 * i + 2] = l;
        grey[4 * i + 3] = 255;
      }
      packColour(grey.data(), n, dst + done * bytes);
    }
    return;
  }
  packColour(rgba, count, dst);
}

// Serves only whole-byte pixels with colour fields; a size other than 2, 3 or 4 bytes writes
// nothing.
void PixelPacker::packColour(const std::uint8_t* rgba, std::size_t count, std::uint8_t* dst) const {
  switch (format_.BytesPerPixel()) {
    case 2:
      return PackTables<2>(red_.data(), green_.data(), blue_.data(), rgba, count, dst);
    case 3:
      return PackTables<3>(red_.data(), green_.data(), blue_.data(), rgba, count, dst);
    case 4:
      return PackTables<4>(red_.data(), green_.data(), blue_.data(), rgba, count, dst);
  }
}

// Bytes are replaced, not merged, so values must also be current for pixels outside [x0, x1) that
// share the first or last byte. row points at the row's first byte, not at the first byte written.
std::size_t WriteSubBytePixels(std::uint8_t* row, std::uint64_t shift, int bits, bool lowPixelFirst,
                               const std::uint8_t* values, int width, int x0, int x1,
                               std::uint8_t outside) {
  if (x0 >= x1 || bits <= 0 || bits >= 8) return 0;
  const auto b = static_cast<std::uint64_t>(bits);
  const std::uint64_t perByte = 8 / b;
  const std::uint32_t mask = (1u << bits) - 1;
  // The start rounds down and the end up to whole bytes. With 1 bit, shift 3, width 20 and the
  // range [0, 20), bytes 0 to 2 are written; only byte 1 is an inner one, holding pixels 5 to 12.
  const std::uint64_t first = (shift + static_cast<std::uint64_t>(x0)) * b / 8;
  const std::uint64_t end = ((shift + static_cast<std::uint64_t>(x1)) * b + 7) / 8;
  // The bytes whose pixels all lie in [0, width) need no bounds: [inner0, inner1).
  const std::uint64_t inner0 = (shift + perByte - 1) / perByte;
  const std::uint64_t inner1 = (shift + static_cast<std::uint64_t>(std::max(width, 0))) / perByte;
  for (std::uint64_t k = first; k < end; ++k) {
    if (k >= inner0 && k < inner1) {
      const std::uint8_t* p = values + (k * perByte - shift);
      std::uint32_t v = 0;
      for (std::uint64_t i = 0; i < perByte; ++i) {
        v |= (p[i] & mask) << (lowPixelFirst ? i * b : 8 - (i + 1) * b);
      }
      row[k] = static_cast<std::uint8_t>(v);
      continue;
    }
    std::uint32_t v = 0;
    for (std::uint64_t i = 0; i < perByte; ++i) {
      // Signed, because pixels before the row's start come out negative: with shift 3 the first
      // byte begins at pixel -3, which gets outside.
      const auto p = static_cast<std::int64_t>(k * perByte + i) - static_cast<std::int64_t>(shift);
      const std::uint32_t value = p >= 0 && p < width ? values[p] : outside;
      const std::uint64_t at = lowPixelFirst ? i * b : 8 - (i + 1) * b;
      v |= (value & mask) << at;
    }
    row[k] = static_cast<std::uint8_t>(v);
  }
  return static_cast<std::size_t>(end - first);
}

// Builds all the tables on each call, so repeated rows are better served by one PixelPacker. No
// colour map is passed, so an indexed format yields value 0 throughout.
void PackPixels(const PixelFormat& format, const std::uint8_t* rgba, std::size_t count,
                std::uint8_t* dst) {
  PixelPacker(format).Pack(rgba, count, dst);
}

}  // namespace fbdraw
