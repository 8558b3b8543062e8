#pragma once

#include "fbdraw/model/grid.h"

namespace fbdraw {

// An empty grid of w x h cells with the cell of the 24-point face the display tests draw
// with (13 x 27 pixels), or another size and cell where a test needs one.
inline CharGrid NewGrid(int w, int h, double size = 24, int cw = 13, int ch = 27) {
  CharGrid g(w, h);
  g.FontSize = size;
  g.CharWidth = cw;
  g.CharHeight = ch;
  return g;
}

}  // namespace fbdraw
