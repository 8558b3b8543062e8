#pragma once

#include <cstdint>
#include <vector>

namespace fbdraw {

// An RGBA image: rows top to bottom, each exactly 4 * Width bytes, byte order red, green,
// blue, alpha.
struct Image {
  int Width = 0;
  int Height = 0;
  std::vector<std::uint8_t> Pix;

  int Stride() const { return 4 * Width; }
  std::uint8_t* PixelAt(int x, int y) {
    return Pix.data() + static_cast<std::size_t>(y) * Stride() + 4 * static_cast<std::size_t>(x);
  }
  const std::uint8_t* PixelAt(int x, int y) const {
    return Pix.data() + static_cast<std::size_t>(y) * Stride() + 4 * static_cast<std::size_t>(x);
  }
};

}  // namespace fbdraw
