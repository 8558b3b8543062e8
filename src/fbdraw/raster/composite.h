#pragma once

#include <cstddef>
#include <cstdint>

#include "fbdraw/model/color.h"

namespace fbdraw {

// A uniform source colour as 16-bit alpha-premultiplied components: an 8-bit component c
// becomes c * 257, so opaque alpha is 65535.
struct CompositeSource {
  std::uint32_t R = 0, G = 0, B = 0, A = 0;
  constexpr explicit CompositeSource(RGBA c)
      : R(c.R * 257u), G(c.G * 257u), B(c.B * 257u), A(c.A * 257u) {}
};

// Source-over through a coverage mask, in unsigned 32-bit arithmetic with truncating
// division (the products wrap exactly as the 32-bit formula does for non-opaque colours):
//   ma = m * 257, a = (65535 - sa * ma / 65535) * 257,
//   d' = ((d * a + s * ma) / 65535) >> 8.
// Coverage 0 leaves the pixel alone; full coverage of an opaque source gives the source.
constexpr std::uint8_t CompositeComponent(std::uint8_t d, std::uint32_t s, std::uint32_t sa,
                                          std::uint8_t m) {
  const std::uint32_t ma = m * 257u;
  const std::uint32_t a = (65535u - sa * ma / 65535u) * 257u;
  return static_cast<std::uint8_t>(((d * a + s * ma) / 65535u) >> 8);
}

// Composites one RGBA destination pixel.
constexpr void CompositePixel(std::uint8_t* d, const CompositeSource& s, std::uint8_t m) {
  if (m == 0) return;
  d[0] = CompositeComponent(d[0], s.R, s.A, m);
  d[1] = CompositeComponent(d[1], s.G, s.A, m);
  d[2] = CompositeComponent(d[2], s.B, s.A, m);
  d[3] = CompositeComponent(d[3], s.A, s.A, m);
}

// For an opaque source the formula reduces exactly (every d, c and m gives the same byte)
// to z = d * (255 - m) + c * m, d' = 257 * z / 65280: one product pair per component.
constexpr std::uint8_t CompositeOpaqueComponent(std::uint8_t d, std::uint8_t c, std::uint8_t m) {
  const std::uint32_t z = d * (255u - m) + c * static_cast<std::uint32_t>(m);
  return static_cast<std::uint8_t>(257u * z / 65280u);
}

// What a coverage rectangle gives in one colour over a uniform background: wherever a
// destination pixel equals the background exactly, the tile's pixel is the result, so it
// may be copied instead of computed. Laid out like the coverage, four bytes a pixel.
struct CompositeTile {
  const std::uint8_t* pixels = nullptr;
  std::size_t stride = 0;  // bytes between rows
  RGBA background;
};

// Composites the colour through a width x height rectangle of coverage bytes (rows
// coverageStride bytes apart) onto RGBA pixels (rows dstStride bytes apart, each 4-byte
// aligned), by the formula above; vectorised where the processor allows, and copying from
// the tile (if given, for the same rectangle and colour) where that gives the same bytes.
void CompositeRect(std::uint8_t* dst, std::size_t dstStride, const std::uint8_t* coverage,
                   std::size_t coverageStride, int width, int height, RGBA colour,
                   const CompositeTile* tile = nullptr);

// Sets n consecutive RGBA pixels to the colour.
void FillPixels(std::uint8_t* dst, int n, RGBA colour);

}  // namespace fbdraw
