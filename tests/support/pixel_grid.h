#pragma once

#include "fbdraw/model/grid.h"

namespace testsupport {

// A grid of single-pixel cells: its image is colour(x, y) at every pixel.
template <typename F>
fbdraw::CharGrid PixelGrid(int width, int height, F colour) {
  fbdraw::CharGrid g(width, height);
  g.CharWidth = g.CharHeight = 1;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) g.At(x, y).Background = colour(x, y);
  }
  return g;
}

}  // namespace testsupport
