#pragma once

#include <linux/fb.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fbdraw/image.h"
#include "fbdraw/pixel_format.h"

namespace fbdraw {

// Screen pixels in columns [x0, x1) of rows [y0, y1).
struct PixelRect {
  int x0 = 0;
  int y0 = 0;
  int x1 = 0;
  int y1 = 0;
};

// The bytes of device memory that the visible screen spans, composed in ordinary memory
// laid out exactly like the mapping and then copied to the device, which is never read.
// Screen pixel (x, y) lies at byte (yoffset + y) * line_length + (xoffset + x) * bytes per
// pixel of the mapping; a pixel whose bytes would not all lie inside it is skipped.
class FrameStaging {
 public:
  // Allocates the staging once; it starts all zero.
  FrameStaging(const fb_var_screeninfo& info, const fb_fix_screeninfo& fixInfo,
               const PixelFormat& format, std::size_t mappingLength);

  // The whole visible screen.
  PixelRect Screen() const { return {0, 0, width_, height_}; }

  // Makes the screen pixels of rects show the image: image pixel (x, y) on screen pixel
  // (x, y), zero bytes where the image does not reach. Bytes outside the pixels of rects
  // keep what they had.
  void Compose(const Image& image, std::span<const PixelRect> rects);

  // Writes every byte of the mapping exactly once: the staged bytes where the visible
  // screen lies, zero everywhere else.
  void CopyAll(std::span<std::uint8_t> mapping) const;

 private:
  // Offset in the mapping of screen pixel (0, y).
  std::uint64_t rowStart(int y) const;
  // The end of the columns [x0, x1) of row y whose bytes fit into the mapping.
  int fittingEnd(int y, int x0, int x1) const;
  std::uint8_t* at(int x, int y);

  PixelPacker packer_;
  int width_ = 0;
  int height_ = 0;
  std::uint64_t lineLength_ = 0;
  std::uint64_t xOffset_ = 0;
  std::uint64_t yOffset_ = 0;
  std::uint64_t mappingLength_ = 0;
  std::uint64_t begin_ = 0;  // offset in the mapping of bytes_[0]
  std::vector<std::uint8_t> bytes_;
};

}  // namespace fbdraw
