#pragma once

#include <string>

#include "base/utf8.h"
#include "fbdraw/model/grid.h"

namespace testsupport {

// Row y of the grid as text, one code point per cell.
inline std::string Row(const fbdraw::CharGrid& grid, int y) {
  std::string out;
  for (int x = 0; x < grid.Width; ++x) base::AppendUtf8(out, grid.At(x, y).Rune);
  return out;
}

}  // namespace testsupport
