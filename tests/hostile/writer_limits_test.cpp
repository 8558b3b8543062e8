// The grid writer at the far ends of its coordinates.
#include <gtest/gtest.h>

#include <climits>

#include "fbdraw/model/grid.h"
#include "fbdraw/model/grid_writer.h"

namespace fbdraw {
namespace {

// From INT_MAX - 1 only one step is left, so three characters stop the cursor at INT_MAX instead
// of overflowing a signed int, and a further write and a meter leave it there.
TEST(GridWriterLimits, CursorNearTheLargestColumnStopsThere) {
  CharGrid grid(4, 1);
  GridWriter writer(grid);
  writer.MoveAbs(INT_MAX - 1, 0).Write("%s", "abc");
  EXPECT_EQ(writer.X, INT_MAX);
  writer.Write("%s", "d").DrawMeter(50, 10);
  EXPECT_EQ(writer.X, INT_MAX);
  EXPECT_EQ(grid.ToText(), "    ");
}

TEST(GridWriterLimits, CursorFarToTheLeftAdvancesIntoTheGrid) {
  CharGrid grid(3, 1);
  GridWriter writer(grid);
  // Clipped characters still advance the cursor: a and b fall in columns -2 and -1, c and d land
  // in 0 and 1, and X ends at 2.
  writer.MoveAbs(-2, 0).Write("%s", "abcd");
  EXPECT_EQ(writer.X, 2);
  EXPECT_EQ(grid.ToText(), "cd ");
  writer.MoveAbs(INT_MIN, 0).Write("%s", "xyz");
  EXPECT_EQ(writer.X, INT_MIN + 3);
  EXPECT_EQ(grid.ToText(), "cd ");
}

}  // namespace
}  // namespace fbdraw
