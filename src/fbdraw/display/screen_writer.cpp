#include "fbdraw/display/screen_writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>

#include "fbdraw/display/tile_transpose.h"
#include "fbdraw/raster/composite.h"

namespace fbdraw {
namespace {

int ToInt(std::uint32_t v) { return static_cast<int>(std::min<std::uint32_t>(v, INT_MAX)); }

// Copies columns [x0, x0 + n) of rows pixels (four bytes each, stride bytes apart) into the
// n rows out[0..n), from their pixel i0 to i1: out[k] + 4 * i is column x0 + k of row
// rows - 1 - i when reversed, else of row i. Four by four pixels with SSE2 where there is
// SSE2; a pixel at a time this took a turned whole 1920 x 1080 frame 2.2 ms (display_bench).
void GatherColumns(const std::uint8_t* pixels, std::size_t stride, int rows, int x0, int n,
                   bool reversed, std::uint8_t* const* out, int i0, int i1) {
  const auto row = [&](int i) {
    const int y = reversed ? rows - 1 - i : i;
    return pixels + static_cast<std::size_t>(y) * stride + 4 * static_cast<std::size_t>(x0);
  };
  int k = 0;
#if defined(__SSE2__)
  for (; k + 4 <= n; k += 4) {
    int i = i0;
    for (; i + 4 <= i1; i += 4) {
      const std::uint8_t* const src[4] = {row(i), row(i + 1), row(i + 2), row(i + 3)};
      Transpose4x4(src, 4 * static_cast<std::size_t>(k), out + k, 4 * static_cast<std::size_t>(i));
    }
    for (; i < i1; ++i) {
      for (int j = k; j < k + 4; ++j) {
        std::memcpy(out[j] + 4 * static_cast<std::size_t>(i),
                    row(i) + 4 * static_cast<std::size_t>(j), 4);
      }
    }
  }
#endif
  for (int i = i0; i < i1 && k < n; ++i) {
    // Offsets in std::size_t: 4 * j in int could overflow for all the compiler knows.
    for (int j = k; j < n; ++j) {
      std::memcpy(out[j] + 4 * static_cast<std::size_t>(i),
                  row(i) + 4 * static_cast<std::size_t>(j), 4);
    }
  }
}

// Gathers as GatherColumns does, all rows, for n = kTileSide columns written into the mapping
// (stream): in tiles of kTileSide x kTileSide pixels from the first pixel i at which out[0]
// lies on a cache line, so that each tile's rows are whole lines where the rows share their
// alignment, streamed past the cache; the pixels before and after as GatherColumns does. A
// tile whose pixels one fill painted (fillOf(i) of its first pixel i: the pixel with bit 32
// set, else 0) is written from that pixel without reading the strip; before pixels [i0, i1)
// are read from the strip, prepare(i0, i1) is called.
template <typename FillOf, typename Prepare>
void GatherTiles(const std::uint8_t* pixels, std::size_t stride, int rows, int x0, bool reversed,
                 std::uint8_t* const* out, bool stream, const FillOf& fillOf,
                 const Prepare& prepare) {
  const auto address = reinterpret_cast<std::uintptr_t>(out[0]);
  const int head =
      address % 4 == 0 ? std::min(rows, static_cast<int>((64 - address % 64) % 64 / 4)) : 0;
  prepare(0, head);
  GatherColumns(pixels, stride, rows, x0, kTileSide, reversed, out, 0, head);
  std::array<const std::uint8_t*, kTileSide> src;  // each set for every tile
  std::array<std::uint8_t*, kTileSide> dst;
  int i = head;
  for (; i + kTileSide <= rows; i += kTileSide) {
    for (int j = 0; j < kTileSide; ++j) dst[j] = out[j] + 4 * static_cast<std::size_t>(i);
    if (const std::uint64_t fill = fillOf(i); fill != 0) {
      FillTile(static_cast<std::uint32_t>(fill), dst.data(), stream);
      continue;
    }
    prepare(i, i + kTileSide);
    for (int j = 0; j < kTileSide; ++j) {
      const int y = reversed ? rows - 1 - (i + j) : i + j;
      src[j] = pixels + static_cast<std::size_t>(y) * stride + 4 * static_cast<std::size_t>(x0);
    }
    TransposeTile(src.data(), dst.data(), stream);
  }
  prepare(i, rows);
  GatherColumns(pixels, stride, rows, x0, kTileSide, reversed, out, i, rows);
}

}  // namespace

std::pair<int, int> ShowableSize(const fb_var_screeninfo& info, const fb_fix_screeninfo& fixInfo) {
  const int width = std::min(ToInt(info.xres), kMaxScreenSide);
  const int height = std::min(ToInt(info.yres), kMaxScreenSide);
  const std::uint64_t bits = std::max<std::uint32_t>(1, info.bits_per_pixel);
  const std::uint64_t line = fixInfo.line_length;
  const std::uint64_t memory = fixInfo.smem_len;
  // Row y spans [(yoffset + y) * line, ... + (xoffset + width) * bits / 8), rounded up to bytes
  // (whole bytes a pixel: whole pixels).
  const std::uint64_t pixels = info.xoffset + static_cast<std::uint64_t>(width);
  const std::uint64_t rowBytes = bits >= 8 ? pixels * ((bits + 7) / 8) : (pixels * bits + 7) / 8;
  const std::uint64_t firstEnd = info.yoffset * line + rowBytes;
  if (width == 0 || firstEnd > memory) return {width, 0};
  if (line == 0) return {width, height};
  const std::uint64_t rows = (memory - firstEnd) / line + 1;
  return {width,
          static_cast<int>(std::min<std::uint64_t>(rows, static_cast<std::uint64_t>(height)))};
}

ScreenWriter::ScreenWriter(const fb_var_screeninfo& info, const fb_fix_screeninfo& fixInfo,
                           const PixelFormat& format, Rotation rotation,
                           std::span<const RGBA> palette)
    : packer_(format, palette),
      subByte_(format.layout == PixelFormat::Layout::kValues && format.SubByte()),
      input_(format.layout == PixelFormat::Layout::kXrgb8888 &&
                     std::endian::native == std::endian::little
                 ? PixelOrder::kBgrx
                 : PixelOrder::kRgba),
      rotation_(rotation),
      width_(ToInt(info.xres)),
      height_(ToInt(info.yres)),
      bytesPerPixel_(static_cast<std::uint64_t>(format.BytesPerPixel())),
      lineLength_(fixInfo.line_length),
      xOffset_(info.xoffset),
      yOffset_(info.yoffset),
      bitsPerPixel_(format.bitsPerPixel) {
  if (format.layout != PixelFormat::Layout::kValues) return;
  black_ = packer_.ValueOf(Black);
  clearByte_ = black_;
  if (subByte_) {
    bytesPerPixel_ = 1;  // of the kept values
    const int bits = std::max(format.bitsPerPixel, 1);
    for (int i = bits; i < 8; i += bits)
      clearByte_ = static_cast<std::uint8_t>(clearByte_ << bits | black_);
    values_.assign(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_), black_);
  }
}

std::uint64_t ScreenWriter::rowStart(int y) const {
  if (subByte_) return (yOffset_ + static_cast<std::uint64_t>(y)) * lineLength_;
  return (yOffset_ + static_cast<std::uint64_t>(y)) * lineLength_ + xOffset_ * bytesPerPixel_;
}

PixelRect ScreenWriter::ToScreen(const PixelRect& r) const {
  const int x0 = std::max(r.x0, 0), y0 = std::max(r.y0, 0);
  const int x1 = std::min(r.x1, ImageWidth()), y1 = std::min(r.y1, ImageHeight());
  if (x0 >= x1 || y0 >= y1) return {};
  switch (rotation_) {
    case Rotation::k0:
      break;
    case Rotation::k90:  // (x, y) -> (W - 1 - y, x)
      return {width_ - y1, x0, width_ - y0, x1};
    case Rotation::k180:  // (x, y) -> (W - 1 - x, H - 1 - y)
      return {width_ - x1, height_ - y1, width_ - x0, height_ - y0};
    case Rotation::k270:  // (x, y) -> (y, H - 1 - x)
      return {y0, height_ - x1, y1, height_ - x0};
  }
  return {x0, y0, x1, y1};
}

bool ScreenWriter::RowsDisjoint(int imageWidth) const {
  const auto w = static_cast<std::uint64_t>(std::clamp(imageWidth, 0, width_));
  if (subByte_) {
    const auto bits = static_cast<std::uint64_t>(bitsPerPixel_);
    return height_ <= 1 || lineLength_ * 8 >= (xOffset_ + w) * bits;
  }
  return height_ <= 1 || lineLength_ >= w * bytesPerPixel_;
}

std::size_t ScreenWriter::ClearAroundImage(std::span<std::uint8_t> mapping, int imageWidth,
                                           int imageHeight) const {
  const std::uint64_t n = mapping.size();
  const PixelRect image = ToScreen({0, 0, imageWidth, imageHeight});
  if (subByte_) {
    // Pixels share bytes: everything black, the kept values too (small screens).
    std::fill(values_.begin(), values_.end(), black_);
    std::memset(mapping.data(), clearByte_, n);
    return n;
  }
  if (image.Empty() || !RowsDisjoint(image.x1)) {
    std::memset(mapping.data(), clearByte_, n);
    return n;
  }
  // The gaps between the rows' image pixels, in increasing order since rows are disjoint.
  std::size_t written = 0;
  auto zero = [&](std::uint64_t begin, std::uint64_t end) {
    begin = std::min(begin, n);
    end = std::min(end, n);
    if (begin >= end) return;
    std::memset(mapping.data() + begin, clearByte_, end - begin);
    written += end - begin;
  };
  const auto x0 = static_cast<std::uint64_t>(image.x0), x1 = static_cast<std::uint64_t>(image.x1);
  zero(0, rowStart(image.y0) + x0 * bytesPerPixel_);
  for (int y = image.y0; y < image.y1; ++y) {
    const std::uint64_t start = rowStart(y);
    // Only whole pixels are written; the bytes of one that does not fit are cleared.
    const std::uint64_t fit = start < n ? (n - start) / bytesPerPixel_ : 0;
    const std::uint64_t end = start + std::clamp<std::uint64_t>(fit, x0, x1) * bytesPerPixel_;
    zero(end, y + 1 < image.y1 ? rowStart(y + 1) + x0 * bytesPerPixel_ : n);
  }
  return written;
}

ScreenWriter::Row ScreenWriter::RowAt(std::span<std::uint8_t> mapping, int y) const {
  if (y < 0 || y >= height_) return {};
  const std::uint64_t size = mapping.size();
  const std::uint64_t start = rowStart(y);
  if (start >= size) return {};
  std::uint64_t fit = (size - start) / bytesPerPixel_;
  if (subByte_) {
    // Pixels whose bits lie wholly inside the mapping.
    const std::uint64_t inside = (size - start) * 8 / static_cast<std::uint64_t>(bitsPerPixel_);
    fit = inside > xOffset_ ? inside - xOffset_ : 0;
  }
  return {mapping.data() + start,
          static_cast<int>(std::min<std::uint64_t>(static_cast<std::uint64_t>(width_), fit)), y};
}

std::size_t ScreenWriter::putSubByte(const Row& row, int x, const std::uint8_t* pixels,
                                     int count) const {
  std::uint8_t* values = values_.data() + static_cast<std::size_t>(row.y) * width_;
  packer_.Pack(pixels, static_cast<std::size_t>(count), values + x);
  return writeSubByte(row, x, count);
}

std::size_t ScreenWriter::writeSubByte(const Row& row, int x, int count) const {
  const std::uint8_t* values = values_.data() + static_cast<std::size_t>(row.y) * width_;
  const PixelFormat& f = packer_.Format();
  // The pixels that share the row's first and last bytes beyond its fitting pixels keep
  // what the kept values say (black beyond the screen's width).
  return WriteSubBytePixels(row.start, xOffset_, bitsPerPixel_, f.lowPixelFirst, values, row.pixels,
                            x, x + count, black_);
}

std::size_t ScreenWriter::FillPixels(const Row& row, int x, RGBA colour, int count) const {
  count = std::min(count, row.pixels - x);
  if (x < 0 || count <= 0) return 0;
  if (subByte_) {
    std::uint8_t* values = values_.data() + static_cast<std::size_t>(row.y) * width_;
    std::memset(values + x, packer_.ValueOf({colour.R, colour.G, colour.B, 255}),
                static_cast<std::size_t>(count));
    return writeSubByte(row, x, count);
  }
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
  strip_ = screen_ != nullptr && whole && SwapsSides(screen_->Turn());
  stripRows_ = 0;
  stripBandCount_ = 0;
}

BandPixels ScreenTarget::Band(int top, int rows, int width) {
  const std::size_t stride = 4 * static_cast<std::size_t>(width);
  if (strip_) {
    if (stripRows_ > 0 &&
        (top != stripTop_ + stripRows_ || stride != stride_ || stripBandCount_ == kStripBands)) {
      flushStrip(Flush::kAll);
    }
    // A full strip keeps its last few rows where that lets the next strip's columns start
    // cache lines of the screen rows.
    if (stripRows_ > 0 && stripRows_ + rows > stripCapacity_) flushStrip(Flush::kKeepTail);
    if (stripRows_ > 0 && stripRows_ + rows > stripCapacity_) flushStrip(Flush::kAll);
    if (stripRows_ == 0) {
      stripTop_ = top;
      stripCapacity_ = std::max(kStripRows, rows + kTileSide);
    }
    // The strip, then kStripColumns of its columns gathered into rows, then the fills of
    // its bands' column groups, then the band of each of its rows.
    bandBytes_ = stride * static_cast<std::size_t>(stripCapacity_);
    const std::size_t gathered = kStripColumns * 4 * static_cast<std::size_t>(stripCapacity_);
    groups_ = (static_cast<std::size_t>(width) + kStripColumns - 1) / kStripColumns;
    fillsAt_ = bandBytes_ + gathered;
    bandAt_ = fillsAt_ + kStripBands * groups_ * sizeof(std::uint64_t);
    const std::size_t bytes = bandAt_ + static_cast<std::size_t>(stripCapacity_);
    if (band_.size() < bytes) band_.resize(bytes);
    stride_ = stride;
    return {band_.data() + static_cast<std::size_t>(stripRows_) * stride, stride};
  }
  bandBytes_ = stride * static_cast<std::size_t>(rows);
  // A turned span is gathered into a row of at most max(width, rows) pixels.
  const std::size_t gathered = screen_ != nullptr && screen_->Turn() != Rotation::k0
                                   ? 4 * static_cast<std::size_t>(std::max(width, rows))
                                   : 0;
  if (band_.size() < bandBytes_ + gathered) band_.resize(bandBytes_ + gathered);
  stride_ = stride;
  return {band_.data(), stride};
}

void ScreenTarget::putTurned(const std::uint8_t* pixels, int top, int rows, const BandSpan& span) {
  const ScreenWriter& screen = *screen_;
  // The span's part of the band, clipped to the image.
  const PixelRect r{std::max(span.rect.x0, 0), std::max(span.rect.y0, top),
                    std::min(span.rect.x1, screen.ImageWidth()),
                    std::min({span.rect.y1, top + rows, screen.ImageHeight()})};
  if (r.Empty()) return;
  const PixelRect to = screen.ToScreen(r);
  std::uint8_t* row = band_.data() + bandBytes_;
  // The band pixel of image column x and row y.
  const auto at = [&](int x, int y) {
    return pixels + static_cast<std::size_t>(y - top) * stride_ + 4 * static_cast<std::size_t>(x);
  };
  const auto copy = [](std::uint8_t* dst, const std::uint8_t* src) { std::memcpy(dst, src, 4); };
  for (int sy = to.y0; sy < to.y1; ++sy) {
    const ScreenWriter::Row out = screen.RowAt(mapping_, sy);
    const int count = to.x1 - to.x0;
    if (!span.painted) {
      written_ += screen.FillPixels(out, to.x0, span.colour, count);
      continue;
    }
    // The image pixels of screen row sy, from its column to.x0 on.
    switch (screen.Turn()) {
      case Rotation::k0:
        break;
      case Rotation::k90: {  // image column sy, rows from the bottom up
        for (int i = 0, y = r.y1 - 1; i < count; ++i, --y) copy(row + 4 * i, at(sy, y));
        break;
      }
      case Rotation::k180: {  // image row H - 1 - sy, columns from the right
        const int y = screen.Height() - 1 - sy;
        for (int i = 0, x = r.x1 - 1; i < count; ++i, --x) copy(row + 4 * i, at(x, y));
        break;
      }
      case Rotation::k270: {  // image column H - 1 - sy, rows from the top down
        const int x = screen.Height() - 1 - sy;
        for (int i = 0, y = r.y0; i < count; ++i, ++y) copy(row + 4 * i, at(x, y));
        break;
      }
    }
    written_ += screen.PutPixels(out, to.x0, row, count);
  }
}

static_assert(ScreenTarget::kStripColumns == kTileSide);

void ScreenTarget::flushStrip(Flush how) {
  const ScreenWriter& screen = *screen_;
  const int width = static_cast<int>(stride_ / 4);
  const bool down = screen.Turn() == Rotation::k90;  // rows from the bottom up
  // The strip's first rows to write: all, or all but the fewest (under kTileSide) that put
  // the screen column where they meet the rest at the start of a cache line. At 90 degrees
  // the strip's rows become the screen's columns from the right, at 270 from the left.
  int flushed = stripRows_;
  if (how == Flush::kKeepTail && screen.Input() == PixelOrder::kBgrx) {
    const PixelRect whole = screen.ToScreen({0, stripTop_, width, stripTop_ + stripRows_});
    const ScreenWriter::Row first = screen.RowAt(mapping_, whole.y0);
    for (int kept = 0; first.start != nullptr && kept < kTileSide && kept < stripRows_; ++kept) {
      const int column = down ? whole.x0 + kept : whole.x1 - kept;
      if ((reinterpret_cast<std::uintptr_t>(first.start) +
           4 * static_cast<std::uintptr_t>(column)) %
              64 ==
          0) {
        flushed = stripRows_ - kept;
        break;
      }
    }
  }
  const PixelRect to = screen.ToScreen({0, stripTop_, width, stripTop_ + flushed});
  const int count = to.x1 - to.x0;
  // The band of each row of the strip, so that a tile finds the bands it spans at once.
  std::uint8_t* const bandAt = band_.data() + bandAt_;
  for (int b = 0; b < stripBandCount_; ++b) {
    for (int y = std::max(stripBands_[b].top, stripTop_);
         y < std::min(stripBands_[b].bottom, stripTop_ + stripRows_); ++y) {
      bandAt[y - stripTop_] = static_cast<std::uint8_t>(b);
    }
  }
  // The bands that image rows [lo, hi) of the strip span.
  const auto bandsOf = [this, bandAt](int lo, int hi) {
    return std::pair<int, int>{bandAt[lo - stripTop_], bandAt[hi - 1 - stripTop_] + 1};
  };
  std::uint8_t* gathered = band_.data() + bandBytes_;
  const std::size_t gatheredStride = 4 * static_cast<std::size_t>(stripCapacity_);
  for (int x0 = 0; x0 < std::min(width, screen.ImageWidth()) && count > 0; x0 += kStripColumns) {
    const int n = std::min({kStripColumns, width - x0, screen.ImageWidth() - x0});
    // Columns x0 to x0 + n of the strip, each into a row in the screen's order: straight
    // into the mapping where its pixels are the rendered ones and the row holds them all,
    // otherwise into a row of its own, then packed.
    // Not zeroed: only the first n are used, each set below.
    std::array<std::uint8_t*, kStripColumns> out;
    std::array<ScreenWriter::Row, kStripColumns> rows;
    bool allDirect = true;
    for (int k = 0; k < n; ++k) {
      const int x = x0 + k;
      rows[k] = screen.RowAt(mapping_, down ? x : screen.Height() - 1 - x);
      const bool direct = screen.Input() == PixelOrder::kBgrx && rows[k].start != nullptr &&
                          to.x0 >= 0 && to.x0 + count <= rows[k].pixels;
      out[k] = direct ? rows[k].start + 4 * static_cast<std::size_t>(to.x0)
                      : gathered + static_cast<std::size_t>(k) * gatheredStride;
      allDirect = allDirect && direct;
    }
    const std::size_t group = static_cast<std::size_t>(x0 / kStripColumns);
    const auto noted = [&](int b) {
      std::uint64_t f = 0;
      std::memcpy(&f, band_.data() + fillsAt_ + (b * groups_ + group) * sizeof f, sizeof f);
      return f;
    };
    // The image rows of output pixels [i0, i1).
    const auto imageRows = [&](int i0, int i1) {
      return down ? std::pair{stripTop_ + count - i1, stripTop_ + count - i0}
                  : std::pair{stripTop_ + i0, stripTop_ + i1};
    };
    // Fills in the strip's pixels of the group that Painted only noted, for output pixels
    // [i0, i1).
    const auto fillStrip = [&](int i0, int i1) {
      if (i0 >= i1) return;
      const auto [lo, hi] = imageRows(i0, i1);
      const auto [b0, b1] = bandsOf(lo, hi);
      for (int b = b0; b < b1; ++b) {
        const std::uint64_t f = noted(b);
        const int y0 = std::max(lo, stripBands_[b].top), y1 = std::min(hi, stripBands_[b].bottom);
        if (f == 0 || y0 >= y1) continue;
        const auto colour = std::bit_cast<RGBA>(static_cast<std::uint32_t>(f));
        for (int y = y0; y < y1; ++y) {
          fbdraw::FillPixels(band_.data() + static_cast<std::size_t>(y - stripTop_) * stride_ +
                                 4 * static_cast<std::size_t>(x0),
                             n, colour);
        }
      }
    };
    if (n == kTileSide) {
      // Streamed only into the mapping: the rows of their own are read again at once.
      // The fill of the tile from output pixel i on: the one all bands it spans share.
      const auto fillOf = [&](int i) -> std::uint64_t {
        const auto [lo, hi] = imageRows(i, i + kTileSide);
        const auto [b0, b1] = bandsOf(lo, hi);
        const std::uint64_t fill = noted(b0);
        for (int b = b0 + 1; b < b1 && fill != 0; ++b) {
          if (noted(b) != fill) return 0;
        }
        return fill;
      };
      GatherTiles(band_.data(), stride_, count, x0, down, out.data(), allDirect, fillOf, fillStrip);
    } else {
      fillStrip(0, count);
      GatherColumns(band_.data(), stride_, count, x0, n, down, out.data(), 0, count);
    }
    for (int k = 0; k < n; ++k) {
      const std::uint8_t* own = gathered + static_cast<std::size_t>(k) * gatheredStride;
      written_ += out[k] == own ? screen.PutPixels(rows[k], to.x0, own, count)
                                : 4 * static_cast<std::size_t>(count);
    }
  }
  FinishStreaming();
  const int kept = stripRows_ - flushed;
  if (kept > 0) {
    std::memmove(band_.data(), band_.data() + static_cast<std::size_t>(flushed) * stride_,
                 static_cast<std::size_t>(kept) * stride_);
  }
  stripTop_ += flushed;
  stripRows_ = kept;
  // The bands that still have rows in the strip move to its start, with their fills.
  int bands = 0;
  for (int b = 0; b < stripBandCount_; ++b) {
    if (kept == 0 || stripBands_[b].bottom <= stripTop_) continue;
    if (b != bands) {
      stripBands_[bands] = stripBands_[b];
      const std::size_t bytes = groups_ * sizeof(std::uint64_t);
      std::memmove(band_.data() + fillsAt_ + bands * bytes, band_.data() + fillsAt_ + b * bytes,
                   bytes);
    }
    ++bands;
  }
  stripBandCount_ = bands;
}

void ScreenTarget::End() {
  if (strip_ && stripRows_ > 0) flushStrip(Flush::kAll);
}

void ScreenTarget::Painted(int top, int rows, std::span<const BandSpan> spans) {
  if (screen_ == nullptr) return;
  if (strip_) {
    // A band that is not painted whole (which a whole frame's bands are) is written on its
    // own, its fills into the strip first. In a band painted whole, the column groups that
    // one fill covers are noted instead of filled: most of their tiles are written from the
    // fill alone, and flushStrip fills in the rest (fillStrip) only where a tile is read.
    std::uint8_t* pixels = band_.data() + static_cast<std::size_t>(stripRows_) * stride_;
    const int width = static_cast<int>(stride_ / 4);
    const auto clip = [&](const BandSpan& s) {
      return PixelRect{std::max(s.rect.x0, 0), std::max(s.rect.y0, top), std::min(s.rect.x1, width),
                       std::min(s.rect.y1, top + rows)};
    };
    std::int64_t area = 0;
    for (const BandSpan& s : spans) {
      if (const PixelRect r = clip(s); !r.Empty())
        area += std::int64_t{r.x1 - r.x0} * (r.y1 - r.y0);
    }
    const bool whole = area == std::int64_t{width} * rows;
    const std::size_t at = fillsAt_ + stripBandCount_ * groups_ * sizeof(std::uint64_t);
    if (whole) std::memset(band_.data() + at, 0, groups_ * sizeof(std::uint64_t));
    const auto fill = [&](const PixelRect& r, int x0, int x1, RGBA colour) {
      for (int y = r.y0; y < r.y1 && x0 < x1; ++y) {
        fbdraw::FillPixels(
            pixels + static_cast<std::size_t>(y - top) * stride_ + 4 * static_cast<std::size_t>(x0),
            x1 - x0, colour);
      }
    };
    for (const BandSpan& s : spans) {
      const PixelRect r = clip(s);
      if (r.Empty() || s.painted) continue;
      // Which of the band's column groups this fill covers, and with which pixel.
      const int g0 = (r.x0 + kStripColumns - 1) / kStripColumns;
      const int g1 = r.x1 / kStripColumns;
      if (!whole || s.rect.y0 > top || s.rect.y1 < top + rows || g0 >= g1) {
        fill(r, r.x0, r.x1, s.colour);
        continue;
      }
      // Bit 32 marks a noted fill, so that a black one is not taken for none.
      const std::uint64_t noted = (std::uint64_t{1} << 32) | std::bit_cast<std::uint32_t>(s.colour);
      for (int g = g0; g < g1; ++g) {
        std::memcpy(band_.data() + at + static_cast<std::size_t>(g) * sizeof noted, &noted,
                    sizeof noted);
      }
      fill(r, r.x0, g0 * kStripColumns, s.colour);
      fill(r, g1 * kStripColumns, r.x1, s.colour);
    }
    if (whole) {
      stripBands_[stripBandCount_++] = {top, top + rows};
      stripRows_ += rows;
      return;
    }
    for (const BandSpan& s : spans) putTurned(pixels, top, rows, s);
    if (stripRows_ > 0) flushStrip(Flush::kAll);
    return;
  }
  if (screen_->Turn() != Rotation::k0) {
    for (const BandSpan& s : spans) putTurned(band_.data(), top, rows, s);
    return;
  }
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
