/*
 * Draws on small character grids through the layout context and compares the resulting cells or
 * text with exact expectations. Style calls change state kept in the context, and text drawn
 * afterwards picks it up, while borders and bars are handed their own colour. A region taken from
 * the context places bars relative to its own corner and puts its border just outside itself. Many
 * cases sit at an edge: clipping at the grid, zero or negative sizes, percentages out of range.
 * Colour names and byte counts are checked against tables, without a grid.
 */
#include "layout/draw.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "support/grid_rows.h"

namespace layout {
namespace {

using fbdraw::Cell;
using fbdraw::CharGrid;
using fbdraw::RGBA;

using testsupport::Row;

// Column of the first non-space cell of row y, or -1.
int FirstInk(const CharGrid& g, int y) {
  for (int x = 0; x < g.Width; ++x) {
    // Only the character counts as ink; a space with a coloured background is passed over.
    if (g.At(x, y).Rune != U' ') return x;
  }
  return -1;
}

TEST(Draw, NewDrawDefaults) {
  CharGrid g(7, 3);
  Draw d = NewDraw(g);
  EXPECT_EQ(d.Width, 7);
  EXPECT_EQ(d.Height, 3);
  EXPECT_EQ(d.FgColor(), fbdraw::White);
  EXPECT_EQ(d.BgColor(), fbdraw::Black);
  EXPECT_FALSE(d.IsBold());
  EXPECT_FALSE(d.IsItalic());
  EXPECT_EQ(d.FontSelector(), Font::Default);
  // The numeric value is pinned too, so putting another font first in the enumeration fails here.
  EXPECT_EQ(static_cast<int>(d.FontSelector()), 0);
  // The context refers to the caller's grid and holds no copy, so the grid must outlive it.
  EXPECT_EQ(&d.Target(), &g);
}

TEST(Draw, TextWritesWhiteOnBlackRegular) {
  CharGrid g(4, 1);
  g.Clear(fbdraw::Red);  // so that the text's own background shows
  Draw d(g);
  d.Text(0, 0, "%s", "hi");
  EXPECT_EQ(g.At(0, 0), (Cell{'h', fbdraw::White, fbdraw::Black, "regular", false}));
  EXPECT_EQ(g.At(1, 0), (Cell{'i', fbdraw::White, fbdraw::Black, "regular", false}));
  // The cell after the text keeps the red from Clear: text changes only the cells it covers.
  EXPECT_EQ(g.At(2, 0), (Cell{' ', fbdraw::White, fbdraw::Red, "regular", false}));
}

TEST(Draw, TextIsWrittenVerbatim) {
  CharGrid g(12, 1);
  Draw d(g);
  d.Text(0, 0, "%s", "100% %d");  // the formatted text is not formatted again
  EXPECT_EQ(Row(g, 0), "100% %d     ");
}

TEST(Draw, BoldPlainItalic) {
  CharGrid g(3, 3);
  Draw d(g);
  d.Bold();
  d.Text(0, 0, "a");
  EXPECT_EQ(g.At(0, 0).Weight, "bold");
  EXPECT_FALSE(g.At(0, 0).Italic);
  // Styles add up: italic joins the bold already set, and both last until Plain drops them
  // together.
  d.Italic();
  d.Text(0, 1, "b");
  EXPECT_EQ(g.At(0, 1).Weight, "bold");
  EXPECT_TRUE(g.At(0, 1).Italic);
  d.Plain();
  EXPECT_FALSE(d.IsBold());
  EXPECT_FALSE(d.IsItalic());
  d.Text(0, 2, "c");
  EXPECT_EQ(g.At(0, 2).Weight, "regular");
  EXPECT_FALSE(g.At(0, 2).Italic);
}

TEST(Draw, ColorMethodSetsForegroundOnly) {
  CharGrid g(3, 1);
  Draw d(g);
  d.Color(Color("gray60"));
  d.Text(0, 0, "x");
  EXPECT_EQ(g.At(0, 0).Foreground, (RGBA{153, 153, 153, 255}));
  EXPECT_EQ(g.At(0, 0).Background, fbdraw::Black);
  EXPECT_EQ(d.BgColor(), fbdraw::Black);
}

TEST(Draw, PercentFormat) {
  CharGrid g(40, 8);
  Draw d(g);
  // The width of 6 pads 42.0 with two spaces, so the number ends in the same column whatever its
  // digits; with the percent sign the text takes columns 24 to 30.
  d.Text(24, 7, "%6.1f%%", 42.0);
  // substr counts bytes, which equal columns only because this row is pure ASCII.
  EXPECT_EQ(Row(g, 7).substr(24, 7), "  42.0%");
  EXPECT_EQ(Row(g, 7).substr(20, 14), "      42.0%   ");
}

TEST(Draw, TextOutsideIsClipped) {
  CharGrid g(4, 2);
  Draw d(g);
  // Starting at -2 loses a and b and puts c in column 0; the start is not moved to the edge. On
  // the next line only x fits in column 3, and row 5 does not exist in a grid of two rows.
  d.Text(-2, 0, "abcdef");
  d.Text(3, 1, "xyz");
  d.Text(0, 5, "nothing");
  EXPECT_EQ(g.ToText(), "cdef\n   x");
}

TEST(Draw, ClearIgnoresContextColours) {
  CharGrid g(3, 2);
  Draw d(g);
  d.Color(Color("red"));
  d.Bold();
  d.Text(0, 0, "abc");
  // Painted directly on the grid, in a row the text never touched, to show that Clear resets every
  // cell and not just those drawn through the context.
  g.At(1, 1).Background = fbdraw::Green;
  d.Clear();
  for (const Cell& c : g.Cells) EXPECT_EQ(c, Cell{});
  EXPECT_EQ(d.FgColor(), fbdraw::Red);
  EXPECT_TRUE(d.IsBold());
}

TEST(Draw, ChainedStyleCalls) {
  CharGrid g(2, 1);
  Draw d(g);
  d.Color(Color("cyan")).Bold();
  d.Text(0, 0, "q");
  EXPECT_EQ(g.At(0, 0), (Cell{'q', RGBA{0, 255, 255, 255}, fbdraw::Black, "bold", false}));
}

// ---- TextCenter ----

struct CenterCase {
  int width;
  std::string text;
  // The expected start is (width - cells) / 2 rounded down and never below 0. An odd spare cell
  // goes to the right: 3 cells on a width of 10 start at 3, leaving 3 blanks before and 4 after.
  int wantStart;
};

TEST(Draw, TextCenterPlacements) {
  const CenterCase cases[] = {
      {11, "abc", 4},
      {10, "abc", 3},
      {10, "", 5},
      {1, "a", 0},
      {2, "a", 0},
      {3, "a", 1},
      {5, "abcde", 0},
      {4, "abcdef", 0},  // longer than the width: from column 0, cut at the edge
      // Three two-byte characters take three cells: centred by cells, (20 - 3) / 2 = 8.
      {20, "\u00e9\u00e8\u00ea", 8},
      // A three-byte character takes one cell too.
      {21, "\u2588\u2588\u2588", 9},
      // A 147-cell content grid with an ASCII host line.
      {147, "fbhost: info", 67},
  };
  for (const CenterCase& c : cases) {
    CharGrid g(c.width, 5);
    Draw d(g);
    d.TextCenter(0, 3, "%s", c.text);
    SCOPED_TRACE(c.text + " on width " + std::to_string(c.width));
    if (c.text.empty()) {
      EXPECT_EQ(FirstInk(g, 3), -1);
      // Empty text leaves no ink to locate, so the blank row is all that can be checked.
      continue;
    }
    EXPECT_EQ(FirstInk(g, 3), c.wantStart);
    // CenterColumn takes a count of cells, not bytes, and must agree with where TextCenter really
    // put the text.
    EXPECT_EQ(d.CenterColumn(base::CountCodePoints(c.text)), c.wantStart);
    const std::vector<char32_t> cps = base::DecodeUtf8(c.text);
    for (std::size_t i = 0; i < cps.size(); ++i) {
      const int x = c.wantStart + static_cast<int>(i);
      // Text longer than the grid has no cell for its tail: abcdef on width 4 is compared for four
      // characters only.
      if (x >= c.width) break;
      EXPECT_EQ(g.At(x, 3).Rune, static_cast<std::int32_t>(cps[i]));
    }
  }
}

TEST(Draw, TextCenterLongerThanWidthIsCut) {
  CharGrid g(4, 1);
  Draw d(g);
  d.TextCenter(0, 0, "%s", "abcdef");
  // The start stays at 0 for long text. An unclamped (4 - 6) / 2 = -1 would show bcde instead.
  EXPECT_EQ(g.ToText(), "abcd");
}

TEST(Draw, TextCenterIgnoresX) {
  CharGrid a(30, 5), b(30, 5);
  Draw da(a), db(b);
  // Centring uses the formatted text: "host: info" is 10 cells, so it starts at (30 - 10) / 2 =
  // 10, even though the x given here lies outside the grid.
  da.TextCenter(99, 3, "%s: info", "host");
  db.TextCenter(0, 3, "%s: info", "host");
  EXPECT_EQ(a.Cells, b.Cells);
  EXPECT_EQ(Row(a, 3), "          host: info          ");
}

TEST(Draw, TextCenterUsesStyleAndWidthAtCreation) {
  CharGrid g(11, 1);
  Draw d(g);
  d.Color(Color("cyan")).Bold();
  d.TextCenter(0, 0, "%s", "abc");
  EXPECT_EQ(g.At(4, 0), (Cell{'a', RGBA{0, 255, 255, 255}, fbdraw::Black, "bold", false}));
  d.Width = 5;  // Width is the context's own copy
  d.Clear();
  d.TextCenter(0, 0, "%s", "abc");
  // (5 - 3) / 2 = 1: the changed Width decides, though the grid is still 11 wide.
  EXPECT_EQ(FirstInk(g, 0), 1);
}

TEST(Draw, CenterColumnExtremes) {
  CharGrid g(10, 1);
  Draw d(g);
  // The count has to be compared before it is narrowed: the largest size_t cast to int becomes -1,
  // which would pass for a very short text and give column 5.
  EXPECT_EQ(d.CenterColumn(std::numeric_limits<std::size_t>::max()), 0);
  d.Width = std::numeric_limits<int>::max();
  EXPECT_EQ(d.CenterColumn(1), (std::numeric_limits<int>::max() - 1) / 2);
  d.Width = -7;
  EXPECT_EQ(d.CenterColumn(0), 0);
}

// ---- Named colours ----

TEST(Color, Table) {
  const std::pair<const char*, RGBA> table[] = {
      {"black", {0, 0, 0, 255}},        {"white", {255, 255, 255, 255}},
      {"red", {255, 0, 0, 255}},        {"green", {0, 255, 0, 255}},
      {"blue", {0, 0, 255, 255}},       {"yellow", {255, 255, 0, 255}},
      {"cyan", {0, 255, 255, 255}},     {"magenta", {255, 0, 255, 255}},
      {"orange", {255, 165, 0, 255}},   {"purple", {128, 0, 128, 255}},
      {"gray10", {26, 26, 26, 255}},    {"gray20", {51, 51, 51, 255}},
      {"gray30", {77, 77, 77, 255}},    {"gray40", {102, 102, 102, 255}},
      {"gray50", {128, 128, 128, 255}}, {"gray60", {153, 153, 153, 255}},
      {"gray70", {179, 179, 179, 255}}, {"gray80", {204, 204, 204, 255}},
      {"gray90", {230, 230, 230, 255}},
  };
  for (const auto& [name, want] : table) {
    EXPECT_EQ(Color(name), want) << name;
  }
  // The grey levels are N percent of 255 rounded half up.
  for (int n = 1; n <= 9; ++n) {
    // For example, n = 3 gives 76.5 + 0.5 = 77, and n = 2 gives 51.5, floored to 51. The product
    // is exact in a double, so the halves round reliably.
    const auto level = static_cast<std::uint8_t>(std::floor(n * 25.5 + 0.5));
    EXPECT_EQ(Color("gray" + std::to_string(n * 10)), (RGBA{level, level, level, 255}));
  }
  // The palette constants and the name table must hold the same greys, since other tests compare
  // one with the other.
  EXPECT_EQ(Color("gray30"), fbdraw::Gray30);
  EXPECT_EQ(Color("gray60"), fbdraw::Gray60);
}

TEST(Color, UnknownNamesAreWhite) {
  for (const char* name :
       {"Gray50", "grey50", "", "Red", " red", "red ", "gray", "gray100", "gray05", "pink"}) {
    // Lookup is exact in case, spelling and spaces, and a miss yields white without any error.
    EXPECT_EQ(Color(name), fbdraw::White) << '"' << name << '"';
  }
}

// ---- Regions ----

TEST(Grid, RegionValues) {
  CharGrid g(10, 10);
  Draw d(g);
  const std::string before = g.ToText();
  layout::Grid r = d.Grid(2, 3, 4, 5);
  EXPECT_EQ(r.X(), 2);
  EXPECT_EQ(r.Y(), 3);
  EXPECT_EQ(r.Cols(), 4);
  EXPECT_EQ(r.Rows(), 5);
  EXPECT_FALSE(r.HasBorder());
  EXPECT_EQ(g.ToText(), before);  // making a region draws nothing
  // Border returns the region itself, not a copy, so calls can be chained on it.
  layout::Grid& same = r.Border(fbdraw::Red);
  EXPECT_EQ(&same, &r);
  EXPECT_TRUE(r.HasBorder());
  EXPECT_EQ(r.BorderColor(), fbdraw::Red);
}

TEST(Grid, BorderSmallRegion) {
  CharGrid g(8, 5);
  Draw d(g);
  d.Text(2, 2, "abc");
  // The frame lies one cell outside the region: 3 by 1 at (2, 2) is framed by columns 1 to 5 and
  // rows 1 to 3, and the text inside survives.
  d.Grid(2, 2, 3, 1).Border(Color("gray30"));
  EXPECT_EQ(g.ToText(),
            "        \n"
            " ┌───┐  \n"
            " │abc│  \n"
            " └───┘  \n"
            "        ");
  for (int y = 1; y <= 3; ++y) {
    for (int x = 1; x <= 5; ++x) {
      if (y == 2 && x >= 2 && x <= 4) {
        EXPECT_EQ(g.At(x, y), (Cell{"abc"[x - 2], fbdraw::White, fbdraw::Black, "regular", false}));
        continue;
      }
      EXPECT_EQ(g.At(x, y).Foreground, fbdraw::Gray30) << x << "," << y;
      EXPECT_EQ(g.At(x, y).Background, fbdraw::Black);
      EXPECT_EQ(g.At(x, y).Weight, "regular");
      EXPECT_FALSE(g.At(x, y).Italic);
    }
  }
}

TEST(Grid, BorderIgnoresContextStyle) {
  CharGrid g(5, 3);
  Draw d(g);
  // None of these styles may reach the border, which takes only the colour passed to it.
  d.Color(Color("red")).Bold().Italic();
  d.Grid(1, 1, 3, 1).Border(Color("blue"));
  EXPECT_EQ(g.At(0, 0), (Cell{0x250C, RGBA{0, 0, 255, 255}, fbdraw::Black, "regular", false}));
}

TEST(Grid, FullScreenFrameCorners) {
  const int w = 12, h = 7;
  CharGrid g(w, h);
  Draw d(g);
  // Starting at 2 and giving up 4 in each direction leaves room for the frame, which then runs one
  // cell in from the grid's edge: columns 1 to 10 and rows 1 to 5.
  d.Grid(2, 2, d.Width - 4, d.Height - 4).Border(fbdraw::Gray30);
  EXPECT_EQ(g.ToText(),
            "            \n"
            " ┌────────┐ \n"
            " │        │ \n"
            " │        │ \n"
            " │        │ \n"
            " └────────┘ \n"
            "            ");
  EXPECT_EQ(g.At(1, 1).Rune, 0x250C);
  EXPECT_EQ(g.At(w - 2, 1).Rune, 0x2510);
  EXPECT_EQ(g.At(1, h - 2).Rune, 0x2514);
  EXPECT_EQ(g.At(w - 2, h - 2).Rune, 0x2518);
}

TEST(Grid, BorderAtLeftEdge) {
  CharGrid g(5, 4);
  Draw d(g);
  // The left side would fall in column -1 and is clipped with its corners; the rest of the frame
  // is drawn where it belongs.
  d.Grid(0, 1, 3, 2).Border(fbdraw::White);
  EXPECT_EQ(g.ToText(),
            "───┐ \n"
            "   │ \n"
            "   │ \n"
            "───┘ ");
}

TEST(Grid, BorderZeroColumns) {
  CharGrid g(4, 4);
  Draw d(g);
  // With no columns between them the two sides meet, in columns 1 and 2.
  d.Grid(2, 1, 0, 2).Border(fbdraw::White);
  EXPECT_EQ(g.ToText(),
            " ┌┐ \n"
            " ││ \n"
            " ││ \n"
            " └┘ ");
}

TEST(Grid, BorderZeroRows) {
  CharGrid g(5, 3);
  Draw d(g);
  d.Grid(1, 1, 2, 0).Border(fbdraw::White);
  EXPECT_EQ(g.ToText(),
            "┌──┐ \n"
            "└──┘ \n"
            "     ");
}

TEST(Grid, BorderNegativeSizeDrawsOnlyCorners) {
  CharGrid g(6, 6);
  Draw d(g);
  // Corners only; the bottom edge (row y + rows = 2) lands on the top edge's row.
  d.Grid(3, 3, -2, -1).Border(fbdraw::White);
  // Negative columns count as none, so the corners stand side by side in columns 2 and 3. The
  // bottom pair replaces the top pair in the shared row, which leaves two inked cells, not four.
  EXPECT_EQ(g.At(2, 2).Rune, 0x2514);
  EXPECT_EQ(g.At(3, 2).Rune, 0x2518);
  int ink = 0;
  for (const Cell& c : g.Cells) ink += c.Rune != U' ';
  EXPECT_EQ(ink, 2);
}

TEST(Grid, BarFiftyEightPercent) {
  CharGrid g(95, 9);
  Draw d(g);
  const RGBA c = Color("magenta");
  d.Grid(40, 7, 51, 1).Bar(0, 0, 50, 58, c);
  const std::string row = Row(g, 7);
  std::string want(40, ' ');
  // 58 percent of 50 is 29 on paper, yet 28 full cells are expected: in doubles 0.58 * 50 comes
  // out just under 29, and truncation makes it 28. Changing the rounding or the order of the
  // arithmetic can shift this by a cell.
  for (int i = 0; i < 28; ++i) want += "█";
  for (int i = 0; i < 22; ++i) want += "▒";
  want += std::string(5, ' ');
  EXPECT_EQ(row, want);
  for (int x = 40; x < 90; ++x) {
    EXPECT_EQ(g.At(x, 7), (Cell{x < 68 ? 0x2588 : 0x2592, c, fbdraw::Black, "regular", false}))
        << x;
  }
  // The region is 51 columns wide and the bar 50, so the region's last column stays untouched.
  EXPECT_EQ(g.At(90, 7), Cell{});
}

TEST(Grid, BarHonoursItsColour) {
  // The bar is drawn in the colour handed to it, not in the meter's threshold colours.
  for (double p : {10.0, 60.0, 95.0}) {
    CharGrid g(10, 1);
    Draw d(g);
    d.Grid(0, 0, 10, 1).Bar(0, 0, 10, p, Color("orange"));
    for (const Cell& cell : g.Cells) EXPECT_EQ(cell.Foreground, (RGBA{255, 165, 0, 255})) << p;
  }
}

TEST(Grid, BarClampsPercent) {
  CharGrid g(4, 3);
  Draw d(g);
  layout::Grid r = d.Grid(0, 0, 4, 3);
  r.Bar(0, 0, 4, -20, fbdraw::Green);
  r.Bar(0, 1, 4, 250, fbdraw::Green);
  // NaN is drawn as 0 percent. It fails every ordered comparison, so a plain clamp can let it
  // through, and converting it to an integer is undefined.
  r.Bar(0, 2, 4, std::nan(""), fbdraw::Green);
  EXPECT_EQ(g.ToText(), "▒▒▒▒\n████\n▒▒▒▒");
}

TEST(Grid, BarOutsideRegionDrawsNothing) {
  CharGrid g(60, 3);
  Draw d(g);
  // The grid has cells at each of the refused origins below, such as grid row 2 for region row 1,
  // so a blank grid shows that the region's bounds, not the grid's, stopped the bar.
  layout::Grid r = d.Grid(2, 1, 51, 1);
  r.Bar(0, 1, 50, 50, fbdraw::Red);   // row == rows
  r.Bar(0, -1, 50, 50, fbdraw::Red);  // negative row
  r.Bar(51, 0, 50, 50, fbdraw::Red);  // col == cols
  r.Bar(-1, 0, 50, 50, fbdraw::Red);  // negative col
  r.Bar(0, 0, 0, 50, fbdraw::Red);    // no width
  r.Bar(0, 0, -3, 50, fbdraw::Red);
  for (const Cell& c : g.Cells) EXPECT_EQ(c, Cell{});
}

TEST(Grid, BarWidthCutAtRegionEdge) {
  CharGrid g(100, 1);
  Draw d(g);
  // The bar starts at grid column 40 + 45 = 85 and the region ends at column 90, so 6 of its 50
  // cells remain.
  d.Grid(40, 0, 51, 1).Bar(45, 0, 50, 100, fbdraw::Red);
  EXPECT_EQ(FirstInk(g, 0), 85);
  int cells = 0;
  for (const Cell& c : g.Cells) cells += c.Rune != U' ';
  EXPECT_EQ(cells, 6);
  EXPECT_EQ(g.At(90, 0).Rune, 0x2588);
  EXPECT_EQ(g.At(91, 0).Rune, U' ');
}

TEST(Grid, BarOffGridIsClipped) {
  CharGrid g(45, 1);
  Draw d(g);
  // The region may reach beyond the grid: it spans columns 40 to 90, and only the five that exist,
  // 40 to 44, are drawn.
  d.Grid(40, 0, 51, 1).Bar(0, 0, 50, 100, fbdraw::Red);
  EXPECT_EQ(Row(g, 0), std::string(40, ' ') + "█████");
}

// ---- Bytes ----

TEST(Bytes, Table) {
  // The unit is chosen from the exact size, before rounding to one decimal: one byte short of 1 MB
  // is 1023.999 KB and prints as 1024.0 KB, not 1.0 MB. Below 1024 the count is shown whole. No
  // unit above EB is needed, as the largest 64-bit value is just under 16 EB.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 B"},
      {1, "1 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {(1u << 20) - 1, "1024.0 KB"},
      {1u << 20, "1.0 MB"},
      {5ull << 30, "5.0 GB"},
      {12ull << 30, "12.0 GB"},
      {(1ull << 40) + (1ull << 39), "1.5 TB"},
      {1ull << 50, "1.0 PB"},
      {1ull << 60, "1.0 EB"},
      {std::numeric_limits<std::uint64_t>::max(), "16.0 EB"},
      {1000, "1000 B"},
      {1048064, "1023.5 KB"},
      {1048575ull * 1024, "1024.0 MB"},  // one KB short of a GB
  };
  for (const auto& [bytes, want] : cases) {
    EXPECT_EQ(Bytes(bytes), want) << bytes;
  }
}

}  // namespace
}  // namespace layout
