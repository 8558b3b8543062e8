#pragma once

#include <linux/fb.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "fbdraw/display/pixel_format.h"
#include "fbdraw/model/color.h"
#include "fbdraw/model/rotation.h"
#include "fbdraw/raster/frame_renderer.h"

namespace fbdraw {

// The longest screen side that is drawn, in pixels: beyond the largest modes in use (16K is
// 15360 wide), and it keeps the grid and every buffer of a frame bounded whatever a device
// reports.
inline constexpr int kMaxScreenSide = 16384;

// What of the visible screen the device can show, in pixels: xres x yres, each at most
// kMaxScreenSide, and only as many rows (from the top) as lie in the device memory whole,
// at the panning offsets. A device whose memory holds no whole row shows 0 rows.
std::pair<int, int> ShowableSize(const fb_var_screeninfo& info, const fb_fix_screeninfo& fixInfo);

// Where the visible screen lies in device memory, and the writes that put frames there.
// Device memory is only ever written, never read: it can be slow to read, and what it
// holds is known anyway. Screen pixel (x, y) lies at byte (yoffset + y) * line_length +
// (xoffset + x) * bytes per pixel of the mapping; a pixel whose bytes would not all lie
// inside the mapping is skipped.
//
// Frames are images laid out on the screen turned by the rotation: ImageWidth() x
// ImageHeight() pixels, the screen's own size with width and height swapped at 90 and 270
// degrees. Image pixel (x, y) is screen pixel ToScreen of it.
class ScreenWriter {
 public:
  // palette: the colour map an indexed format shows (PixelPacker).
  ScreenWriter(const fb_var_screeninfo& info, const fb_fix_screeninfo& fixInfo,
               const PixelFormat& format, Rotation rotation = Rotation::k0,
               std::span<const RGBA> palette = {});

  // The screen's size (ShowableSize).
  int Width() const { return width_; }
  int Height() const { return height_; }
  Rotation Turn() const { return rotation_; }
  // The size of the images drawn on it.
  int ImageWidth() const { return SwapsSides(rotation_) ? height_ : width_; }
  int ImageHeight() const { return SwapsSides(rotation_) ? width_ : height_; }
  // The screen pixels of image pixels r, clipped to the image.
  PixelRect ToScreen(const PixelRect& r) const;
  // The order of the pixels PutPixels takes: blue, green, red, 255 where those are the
  // device's own bytes (the common 32-bit layout), so that they are copied unchanged;
  // otherwise red, green, blue, alpha, packed into the device's format.
  PixelOrder Input() const { return input_; }
  // Whether every pixel is on or off: glyphs are then rendered for 1 bit.
  bool Monochrome() const { return packer_.Format().tone == PixelFormat::Tone::kMonochrome; }
  // How the renderer draws a frame for this screen: clipped to the image, in Input's order,
  // 1-bit glyphs where Monochrome.
  FrameOptions Options() const {
    return {.clipWidth = ImageWidth(),
            .clipHeight = ImageHeight(),
            .order = Input(),
            .monochrome = Monochrome()};
  }

  // Whether the screen rows of an image of this width use disjoint bytes of the mapping
  // (the line length holds a row of the image), so that a pixel can be rewritten without
  // touching another. When they overlap, a row written later wins where they meet.
  bool RowsDisjoint(int imageWidth) const;

  // The first step of a whole frame with an image of imageWidth x imageHeight pixels at
  // the top left of the turned screen: sets to zero every byte of the mapping that no pixel
  // of the image will be written to (where rows overlap, simply every byte). Where pixels
  // are values (kValues) those bytes are black instead (on MONO01 set bits, in a colour map
  // its entry); below 8 bits a pixel every byte is, and the kept values too. Returns the
  // bytes written.
  std::size_t ClearAroundImage(std::span<std::uint8_t> mapping, int imageWidth,
                               int imageHeight) const;

  // Screen row y in the mapping: where its pixel 0 lies and how many of its pixels fit.
  // Below 8 bits a pixel, start is the row's first byte of the line and pixel x lies at
  // bit (xoffset + x) * bits per pixel from it.
  struct Row {
    std::uint8_t* start = nullptr;
    int pixels = 0;
    int y = 0;
  };
  Row RowAt(std::span<std::uint8_t> mapping, int y) const;

  // Writes count pixels (four bytes each, in the Input() order) to the row from column x
  // on, as far as it reaches. Returns the bytes written.
  std::size_t PutPixels(const Row& row, int x, const std::uint8_t* pixels, int count) const {
    count = std::min(count, row.pixels - x);
    if (x < 0 || count <= 0) return 0;
    const auto n = static_cast<std::size_t>(count);
    if (subByte_) return putSubByte(row, x, pixels, count);
    std::uint8_t* dst = row.start + static_cast<std::size_t>(x) * bytesPerPixel_;
    if (input_ == PixelOrder::kBgrx) {
      std::memcpy(dst, pixels, 4 * n);
    } else {
      packer_.Pack(pixels, n, dst);
    }
    return n * bytesPerPixel_;
  }
  // Writes count pixels of one colour (in the Input() order), as PutPixels.
  std::size_t FillPixels(const Row& row, int x, RGBA colour, int count) const;

 private:
  // Offset in the mapping of screen pixel (0, y).
  std::uint64_t rowStart(int y) const;
  // PutPixels and FillPixels below 8 bits a pixel: the values go to the kept row, then the
  // bytes they share are written whole from it.
  std::size_t putSubByte(const Row& row, int x, const std::uint8_t* pixels, int count) const;
  std::size_t writeSubByte(const Row& row, int x, int count) const;

  PixelPacker packer_;
  bool subByte_ = false;
  std::uint8_t black_ = 0;      // the value of black (kValues), what a clear sets
  std::uint8_t clearByte_ = 0;  // a byte of black pixels
  // Below 8 bits a pixel: each screen pixel's value, width x height, one byte each, as last
  // written, so that a byte shared with pixels that do not change is written whole without
  // reading device memory. Changed by the const writes: it mirrors the mapping they write.
  mutable std::vector<std::uint8_t> values_;
  PixelOrder input_;
  Rotation rotation_ = Rotation::k0;
  int width_ = 0;
  int height_ = 0;
  std::size_t bytesPerPixel_ = 4;
  std::uint64_t lineLength_ = 0;
  std::uint64_t xOffset_ = 0;
  std::uint64_t yOffset_ = 0;
  int bitsPerPixel_ = 32;
};

// Puts what the renderer paints onto a screen through its ScreenWriter: each band is
// painted into a reused buffer, which stays in the processor's cache, and its painted spans
// go to the mapping row by row, so that the mapping is written in the order of its addresses
// and, where screen rows share bytes, a later row wins as in a frame written top to bottom.
// On a turned screen a span goes to the screen rows it turns into, each gathered from the
// band into a row of the buffer kept after the band, then packed as any row. A band turned
// by 90 or 270 degrees is a few columns of the screen, so a whole frame keeps its bands in
// a strip of up to kStripRows image rows and writes the strip's columns, kStripColumns at a
// time, as screen rows of that many pixels: 16 x 16 tiles turned in the first-level cache,
// each row of a tile one cache line of the screen, written past the caches (TransposeTile),
// and a full strip keeps its last few rows for the next so that strips meet at the start of
// a line. A tile that a single fill of the renderer covers (the background) is written from
// its pixel, without reading the strip, and such a fill is painted into the strip only where
// a tile that spans other pixels too reads it. Written band by band, as short rows down the screen
// that each touch a cache line or two, a turned whole 1920 x 1080 frame cost 7 times an upright
// one; with the strip and 4 x 4 transposes written through the cache about 3 times (display_bench).
// A whole frame first clears what its image does not cover. With no screen nothing is written. (At
// 1920 x 1080 a band of 27 rows is 207 KB where the image is 8 MB; a buffer of the whole image
// measured some 13 % slower on whole fbdev frames and no faster otherwise, display_bench, and would
// hold a frame's worth of memory.)
class ScreenTarget : public FrameTarget {
 public:
  ScreenTarget(const ScreenWriter* screen, std::span<std::uint8_t> mapping,
               std::vector<std::uint8_t>& band)
      : screen_(screen), mapping_(mapping), band_(band) {}

  // Bytes of the mapping written so far.
  std::size_t Written() const { return written_; }

  void Begin(int imageWidth, int imageHeight, bool whole) override;
  BandPixels Band(int top, int rows, int width) override;
  void Painted(int top, int rows, std::span<const BandSpan> spans) override;
  void End() override;

  static constexpr int kStripRows = 256;
  static constexpr int kStripColumns = 16;

 protected:
  const ScreenWriter* screen() const { return screen_; }

 private:
  // Writes one span of the band whose pixel (0, top) is at pixels, on a turned screen.
  void putTurned(const std::uint8_t* pixels, int top, int rows, const BandSpan& span);
  // How much of the strip flushStrip writes: every row, or all but the last few, which stay,
  // moved to the strip's start, where that aligns the next strip's writes.
  enum class Flush { kAll, kKeepTail };
  // Writes the strip's bands and empties it (see Flush).
  void flushStrip(Flush how);

  const ScreenWriter* screen_;  // null: nothing is written
  std::span<std::uint8_t> mapping_;
  std::vector<std::uint8_t>& band_;
  std::size_t stride_ = 0;     // of the band last handed out
  std::size_t bandBytes_ = 0;  // of it, or of the strip; the gathered pixels follow
  // The strip of a whole frame turned by 90 or 270: rows [stripTop_, stripTop_ + stripRows_)
  // of the image are in band_, painted whole, not yet written.
  bool strip_ = false;
  int stripTop_ = 0;
  int stripRows_ = 0;
  int stripCapacity_ = 0;  // rows
  // The strip's bands, top to bottom, at most kStripBands. For each, band_ holds from
  // fillsAt_ on groups_ values, one for each kStripColumns columns: the pixel that fills
  // them all (with bit 32 set) where a single fill span covers them, else 0.
  struct StripBand {
    int top = 0, bottom = 0;  // image rows
  };
  static constexpr int kStripBands = 32;
  std::array<StripBand, kStripBands> stripBands_{};
  int stripBandCount_ = 0;
  std::size_t groups_ = 0;
  std::size_t fillsAt_ = 0;
  // After the fills, band_ holds from bandAt_ on the index of each strip row's band (one byte
  // each, stripCapacity_ of them), set by flushStrip.
  std::size_t bandAt_ = 0;
  std::size_t written_ = 0;
};

}  // namespace fbdraw
