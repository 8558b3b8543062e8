/*
 * Composes the screen in a buffer that has the byte layout of the device mapping, then copies it
 * there in one go. The constructor sizes the buffer to the span from the first visible pixel to
 * the last, Compose repaints rectangles of it, and CopyAll writes it out and zeroes the rest of
 * the mapping. What Compose does not touch keeps its contents from earlier calls.
 */
#include "fbdraw/display_frame.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace fbdraw {
namespace {

int ToInt(std::uint32_t v) { return static_cast<int>(std::min<std::uint32_t>(v, INT_MAX)); }

}  // namespace

FrameStaging::FrameStaging(const fb_var_screeninfo& info, const fb_fix_screeninfo& fixInfo,
                           const PixelFormat& format, std::size_t mappingLength)
    : packer_(format),
      width_(ToInt(info.xres)),
      height_(ToInt(info.yres)),
      lineLength_(fixInfo.line_length),
      xOffset_(info.xoffset),
      yOffset_(info.yoffset),
      mappingLength_(mappingLength) {
  // With no rows, height_ - 1 below would be -1 and turn into a huge unsigned row number.
  if (width_ == 0 || height_ == 0) return;
  const std::uint64_t bpp = static_cast<std::uint64_t>(packer_.Format().BytesPerPixel());
  const std::uint64_t first = std::min(rowStart(0), mappingLength_);
  // Both ends are cut to the mapping, so a screen that starts beyond it leaves an empty buffer.
  const std::uint64_t last =
      std::min(rowStart(height_ - 1) + static_cast<std::uint64_t>(width_) * bpp, mappingLength_);
  begin_ = first;
  bytes_.assign(static_cast<std::size_t>(last - first), 0);
}

std::uint64_t FrameStaging::rowStart(int y) const {
  const std::uint64_t bpp = static_cast<std::uint64_t>(packer_.Format().BytesPerPixel());
  return (yOffset_ + static_cast<std::uint64_t>(y)) * lineLength_ + xOffset_ * bpp;
}

// Counts only whole pixels: with 10 bytes left at 4 bytes each, 2 fit. The result can be below x0,
// so callers must test for an empty range.
int FrameStaging::fittingEnd(int y, int x0, int x1) const {
  const std::uint64_t start = rowStart(y);
  if (start >= mappingLength_) return x0;
  const std::uint64_t fit = (mappingLength_ - start) / packer_.Format().BytesPerPixel();
  return static_cast<int>(std::min<std::uint64_t>(x1, fit));
}

// Valid only for pixels that fittingEnd has let through, since the offset is not checked here.
std::uint8_t* FrameStaging::at(int x, int y) {
  const std::uint64_t offset =
      rowStart(y) + static_cast<std::uint64_t>(x) * packer_.Format().BytesPerPixel();
  return bytes_.data() + (offset - begin_);
}

void FrameStaging::Compose(const Image& image, std::span<const PixelRect> rects) {
  const int bpp = packer_.Format().BytesPerPixel();
  const int imageWidth = std::clamp(image.Width, 0, width_);
  const int imageHeight = std::clamp(image.Height, 0, height_);
  // Every zero first, then every image pixel: should rows overlap in memory (a line length
  // shorter than a row of pixels), the image wins, as when the screen is cleared first.
  for (const PixelRect& r : rects) {
    const int y0 = std::max(r.y0, 0), y1 = std::min(r.y1, height_);
    for (int y = y0; y < y1; ++y) {
      // Zeroes only what the image leaves bare: beside a 100-pixel-wide image, columns 80 to 150
      // are cleared from 100 on; below the image, from 80.
      const int x0 = std::max({r.x0, 0, y < imageHeight ? imageWidth : 0});
      const int x1 = fittingEnd(y, x0, std::min(r.x1, width_));
      if (x0 < x1) std::memset(at(x0, y), 0, static_cast<std::size_t>(x1 - x0) * bpp);
    }
  }
  for (const PixelRect& r : rects) {
    const int y0 = std::max(r.y0, 0), y1 = std::min(r.y1, imageHeight);
    for (int y = y0; y < y1; ++y) {
      const int x0 = std::max(r.x0, 0);
      const int x1 = fittingEnd(y, x0, std::min(r.x1, imageWidth));
      if (x0 < x1) packer_.Pack(image.PixelAt(x0, y), x1 - x0, at(x0, y));
    }
  }
}

void FrameStaging::CopyAll(std::span<std::uint8_t> mapping) const {
  const std::size_t n = mapping.size();
  if (n == 0) return;
  // The mapping passed may be shorter than the staged range, so both ends are clamped to it.
  const std::size_t begin = std::min<std::uint64_t>(begin_, n);
  const std::size_t end = std::min<std::uint64_t>(begin_ + bytes_.size(), n);
  std::memset(mapping.data(), 0, begin);
  if (end > begin) std::memcpy(mapping.data() + begin, bytes_.data(), end - begin);
  std::memset(mapping.data() + end, 0, n - end);
}

}  // namespace fbdraw
