#pragma once

#include <linux/fb.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "fbdraw/pixel_format.h"
#include "fbdraw/render_frame.h"

namespace fbdraw {

// Where the visible screen lies in device memory, and the writes that put frames there.
// Device memory is only ever written, never read: it can be slow to read, and what it
// holds is known anyway. Screen pixel (x, y) lies at byte (yoffset + y) * line_length +
// (xoffset + x) * bytes per pixel of the mapping; a pixel whose bytes would not all lie
// inside the mapping is skipped.
class ScreenWriter {
 public:
  ScreenWriter(const fb_var_screeninfo& info, const fb_fix_screeninfo& fixInfo,
               const PixelFormat& format);

  int Width() const { return width_; }
  int Height() const { return height_; }
  // The order of the pixels PutPixels takes: blue, green, red, 255 where those are the
  // device's own bytes (the common 32-bit layout), so that they are copied unchanged;
  // otherwise red, green, blue, alpha, packed into the device's format.
  PixelOrder Input() const { return input_; }

  // Whether the screen rows of an image of this width use disjoint bytes of the mapping
  // (the line length holds a row of the image), so that a pixel can be rewritten without
  // touching another. When they overlap, a row written later wins where they meet.
  bool RowsDisjoint(int imageWidth) const;

  // The first step of a whole frame with an image of imageWidth x imageHeight pixels at
  // the top left of the screen: sets to zero every byte of the mapping that no pixel of
  // the image will be written to (where rows overlap, simply every byte). Returns the
  // bytes written.
  std::size_t ClearAroundImage(std::span<std::uint8_t> mapping, int imageWidth,
                               int imageHeight) const;

  // Writes count pixels (four bytes each, in the Input() order) to screen row y from
  // column x on, as far as the screen and the mapping reach. Returns the bytes written.
  std::size_t PutPixels(std::span<std::uint8_t> mapping, int x, int y, const std::uint8_t* pixels,
                        int count) const;

 private:
  // Offset in the mapping of screen pixel (0, y).
  std::uint64_t rowStart(int y) const;

  PixelPacker packer_;
  PixelOrder input_;
  int width_ = 0;
  int height_ = 0;
  std::uint64_t bytesPerPixel_ = 4;
  std::uint64_t lineLength_ = 0;
  std::uint64_t xOffset_ = 0;
  std::uint64_t yOffset_ = 0;
};

}  // namespace fbdraw
