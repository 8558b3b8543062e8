#pragma once

#include "base/result.h"
#include "fbdraw/model/grid.h"

namespace fbdraw {

// Measures the grid's cell size and stores it in CharWidth and CharHeight: the ink width
// of M and ascent + descent of the family's upright regular face at the grid's size, as a
// render does when either is 0. Fails when that face cannot be loaded.
base::Status MeasureCharSize(CharGrid& grid);

}  // namespace fbdraw
