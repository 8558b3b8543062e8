#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fbemu {

// An RGB image: rows top to bottom, 3 bytes a pixel (red, green, blue), no padding.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;

  Image() = default;
  Image(int w, int h) : width(w), height(h), rgb(static_cast<std::size_t>(w) * h * 3, 0) {}

  std::uint8_t* At(int x, int y) {
    return rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
  }
  const std::uint8_t* At(int x, int y) const {
    return rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
  }
  // 0xRRGGBB of a pixel inside the image.
  std::uint32_t Colour(int x, int y) const {
    const std::uint8_t* p = At(x, y);
    return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
  }
};

// Reads a PNG (any colour type; alpha is dropped, composited on black) or a binary PPM
// (P6, maxval 255), told apart by their first bytes. False with a message on failure.
bool ReadImage(const std::string& path, Image* out, std::string* error);

// Writes an 8-bit RGB PNG. The file appears whole or not at all: it is written under a
// temporary name beside the target and renamed over it.
bool WritePng(const std::string& path, const Image& image, std::string* error);

}  // namespace fbemu
