#include "fbdraw/display/screen_writer.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

#include "fbdraw/raster/composite.h"

namespace fbdraw {
namespace {

int ToInt(std::uint32_t v) { return static_cast<int>(std::min<std::uint32_t>(v, INT_MAX)); }

}  // namespace

std::pair<int, int> ShowableSize(const fb_var_screeninfo& info, const fb_fix_screeninfo& fixInfo) {
  const int width = std::min(ToInt(info.xres), kMaxScreenSide);
  const int height = std::min(ToInt(info.yres), kMaxScreenSide);
  const std::uint64_t bytesPerPixel = std::max<std::uint64_t>(1, (info.bits_per_pixel + 7) / 8);
  const std::uint64_t line = fixInfo.line_length;
  const std::uint64_t memory = fixInfo.smem_len;
  // Row y spans [(yoffset + y) * line + xoffset * bpp, ... + width * bpp).
  const std::uint64_t rowBytes = (info.xoffset + static_cast<std::uint64_t>(width)) * bytesPerPixel;
  const std::uint64_t firstEnd = info.yoffset * line + rowBytes;
  if (width == 0 || firstEnd > memory) return {width, 0};
  if (line == 0) return {width, height};
  const std::uint64_t rows = (memory - firstEnd) / line + 1;
  return {width,
          static_cast<int>(std::min<std::uint64_t>(rows, static_cast<std::uint64_t>(height)))};
}

ScreenWriter::ScreenWriter(const fb_var_screeninfo& info, const fb_fix_screeninfo& fixInfo,
                           const PixelFormat& format)
    : packer_(format),
      input_(format.layout == PixelFormat::Layout::kXrgb8888 &&
                     std::endian::native == std::endian::little
                 ? PixelOrder::kBgrx
                 : PixelOrder::kRgba),
      width_(ToInt(info.xres)),
      height_(ToInt(info.yres)),
      bytesPerPixel_(static_cast<std::uint64_t>(format.BytesPerPixel())),
      lineLength_(fixInfo.line_length),
      xOffset_(info.xoffset),
      yOffset_(info.yoffset) {}

std::uint64_t ScreenWriter::rowStart(int y) const {
  return (yOffset_ + static_cast<std::uint64_t>(y)) * lineLength_ + xOffset_ * bytesPerPixel_;
}

bool ScreenWriter::RowsDisjoint(int imageWidth) const {
  const auto w = static_cast<std::uint64_t>(std::clamp(imageWidth, 0, width_));
  return height_ <= 1 || lineLength_ >= w * bytesPerPixel_;
}

std::size_t ScreenWriter::ClearAroundImage(std::span<std::uint8_t> mapping, int imageWidth,
                                           int imageHeight) const {
  const std::uint64_t n = mapping.size();
  const int w = std::clamp(imageWidth, 0, width_), h = std::clamp(imageHeight, 0, height_);
  if (w == 0 || h == 0 || !RowsDisjoint(w)) {
    std::memset(mapping.data(), 0, n);
    return n;
  }
  // The gaps between the rows' image pixels, in increasing order since rows are disjoint.
  std::size_t written = 0;
  auto zero = [&](std::uint64_t begin, std::uint64_t end) {
    begin = std::min(begin, n);
    end = std::min(end, n);
    if (begin >= end) return;
    std::memset(mapping.data() + begin, 0, end - begin);
    written += end - begin;
  };
  zero(0, rowStart(0));
  for (int y = 0; y < h; ++y) {
    const std::uint64_t start = rowStart(y);
    // Only whole pixels are written; the bytes of one that does not fit are cleared.
    const std::uint64_t fit = start < n ? (n - start) / bytesPerPixel_ : 0;
    const std::uint64_t end = start + std::min<std::uint64_t>(w, fit) * bytesPerPixel_;
    zero(end, y + 1 < h ? rowStart(y + 1) : n);
  }
  return written;
}

ScreenWriter::Row ScreenWriter::RowAt(std::span<std::uint8_t> mapping, int y) const {
  if (y < 0 || y >= height_) return {};
  const std::uint64_t size = mapping.size();
  const std::uint64_t start = rowStart(y);
  if (start >= size) return {};
  const std::uint64_t fit = (size - start) / bytesPerPixel_;
  return {mapping.data() + start,
          static_cast<int>(std::min<std::uint64_t>(static_cast<std::uint64_t>(width_), fit))};
}

std::size_t ScreenWriter::FillPixels(const Row& row, int x, RGBA colour, int count) const {
  count = std::min(count, row.pixels - x);
  if (x < 0 || count <= 0) return 0;
  std::uint8_t* dst = row.start + static_cast<std::size_t>(x) * bytesPerPixel_;
  const std::size_t bytes = static_cast<std::size_t>(count) * bytesPerPixel_;
  if (input_ == PixelOrder::kBgrx) {
    fbdraw::FillPixels(dst, count, colour);
    return bytes;
  }
  // One packed pixel, then the filled part copied onto the rest, doubling each time.
  packer_.Pack(reinterpret_cast<const std::uint8_t*>(&colour), 1, dst);
  for (std::size_t done = bytesPerPixel_; done < bytes; done *= 2) {
    std::memcpy(dst + done, dst, std::min(done, bytes - done));
  }
  return bytes;
}

void ScreenTarget::Begin(int imageWidth, int imageHeight, bool whole) {
  if (screen_ != nullptr && whole) {
    written_ += screen_->ClearAroundImage(mapping_, imageWidth, imageHeight);
  }
}

BandPixels ScreenTarget::Band(int, int rows, int width) {
  const std::size_t stride = 4 * static_cast<std::size_t>(width);
  const std::size_t size = stride * static_cast<std::size_t>(rows);
  if (band_.size() < size) band_.resize(size);
  stride_ = stride;
  return {band_.data(), stride};
}

void ScreenTarget::Painted(int top, int rows, std::span<const BandSpan> spans) {
  if (screen_ == nullptr) return;
  for (int y = top; y < top + rows; ++y) {
    const ScreenWriter::Row out = screen_->RowAt(mapping_, y);
    const std::uint8_t* row = band_.data() + static_cast<std::size_t>(y - top) * stride_;
    for (const BandSpan& s : spans) {
      const PixelRect& r = s.rect;
      if (y < r.y0 || y >= r.y1) continue;
      written_ += s.painted ? screen_->PutPixels(
                                  out, r.x0, row + 4 * static_cast<std::size_t>(r.x0), r.x1 - r.x0)
                            : screen_->FillPixels(out, r.x0, s.colour, r.x1 - r.x0);
    }
  }
}

}  // namespace fbdraw
