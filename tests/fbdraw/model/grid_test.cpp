/*
 * Exercises the cell grid and the writer that draws into it. The grid clips writes outside its
 * bounds and turns bytes that are not valid UTF-8 into U+FFFD. The writer keeps a cursor and a
 * style, formats text printf-style and puts it into the grid it was built on, so the tests read
 * results back from the grid and the cursor from the writer. Its cursor moves by code points,
 * including those that were clipped.
 */
#include "fbdraw/model/grid.h"

#include <gtest/gtest.h>

#include "fbdraw/model/grid_writer.h"

namespace fbdraw {
namespace {

TEST(CharGrid, NewGridDefaults) {
  CharGrid g(3, 2);
  EXPECT_EQ(g.ToText(), "   \n   ");
  EXPECT_EQ(g.FontFamily, "ibmplexmono");
  EXPECT_EQ(g.FontSize, 14);
  EXPECT_EQ(g.CharWidth, 8);
  EXPECT_EQ(g.CharHeight, 16);
  for (const Cell& c : g.Cells) EXPECT_EQ(c, Cell{});
}

TEST(CharGrid, ToTextShapes) {
  EXPECT_EQ(CharGrid(0, 0).ToText(), "");
  // Newlines separate rows and do not end them, so three rows without columns give two newlines.
  EXPECT_EQ(CharGrid(0, 3).ToText(), "\n\n");
  // Negative dimensions are clamped to zero.
  CharGrid neg(-4, -1);
  EXPECT_EQ(neg.Width, 0);
  EXPECT_EQ(neg.Height, 0);
  EXPECT_EQ(neg.ToText(), "");
  CharGrid bad(1, 1);
  bad.At(0, 0).Rune = -5;
  EXPECT_EQ(bad.ToText(), "\uFFFD");
}

TEST(CharGrid, SetCellOutsideIsIgnored) {
  CharGrid g(4, 3);
  const std::string before = g.ToText();
  // One position just beyond each of the four edges of the 4 x 3 grid; (3, 2) below is the last
  // cell inside.
  for (auto [x, y] : {std::pair{-1, 0}, {4, 0}, {0, -1}, {0, 3}}) {
    g.SetCell(x, y, 'X', Red, Red, "bold", font::Slant::kItalic);
  }
  EXPECT_EQ(g.ToText(), before);
  g.SetCell(3, 2, 'X', Red, Green, "bold", font::Slant::kItalic);
  EXPECT_EQ(g.At(3, 2), (Cell{'X', Red, Green, "bold", true}));
}

TEST(CharGrid, WriteStringClipsAndDecodes) {
  CharGrid g(4, 1);
  // Columns -2 and -1 swallow "ab", so "c" lands in column 0.
  g.WriteString(-2, 0, "abcd", White, Black, "regular", font::Slant::kUpright);
  EXPECT_EQ(g.ToText(), "cd  ");
  CharGrid h(4, 1);
  // Two bytes decode to one cell, the stray 0xFF takes a cell of its own, and the newline is
  // stored as a rune without starting a new row.
  h.WriteString(0, 0, "\xC3\xA9\xFFz\n", Red, Black, "regular", font::Slant::kUpright);
  EXPECT_EQ(h.At(0, 0).Rune, 0xE9);
  EXPECT_EQ(h.At(1, 0).Rune, 0xFFFD);
  EXPECT_EQ(h.At(2, 0).Rune, 'z');
  EXPECT_EQ(h.At(3, 0).Rune, '\n');
}

TEST(CharGrid, ClearKeepsFontSettings) {
  CharGrid g(2, 2);
  g.FontSize = 24;
  g.CharWidth = 13;
  g.WriteString(0, 0, "ab", Green, Green, "bold", font::Slant::kItalic);
  g.Clear(Red);
  for (const Cell& c : g.Cells) EXPECT_EQ(c, (Cell{' ', White, Red, "regular", false}));
  EXPECT_EQ(g.FontSize, 24);
  EXPECT_EQ(g.CharWidth, 13);
  EXPECT_EQ(g.CharHeight, 16);
}

TEST(Cell, String) {
  EXPECT_EQ(Cell{}.String(),
            "Cell{Rune:' ', FG:{255 255 255 255}, BG:{0 0 0 255}, Weight:regular, Italic:false}");
  EXPECT_EQ((Cell{0x2588, Red, Gray30, "bold", true}).String(),
            "Cell{Rune:'\u2588', FG:{255 0 0 255}, BG:{77 77 77 255}, Weight:bold, Italic:true}");
}

TEST(GridWriter, WriteAdvancesByCodePoints) {
  CharGrid g(5, 2);
  GridWriter w(g);
  w.Write("%s", "ab");
  EXPECT_EQ(g.At(0, 0), (Cell{'a', White, Black, "regular", false}));
  EXPECT_EQ(g.At(1, 0).Rune, 'b');
  EXPECT_EQ(w.X, 2);
  EXPECT_EQ(w.Y, 0);

  // The cursor ends at -2 + 4 = 2, as the two clipped characters count too.
  w.MoveAbs(-2, 1).Write("%s", "abcd");
  EXPECT_EQ(g.ToText(), "ab   \ncd   ");
  EXPECT_EQ(w.X, 2);

  // On a row outside the grid nothing is drawn, yet X still advances.
  for (int y : {-1, 2}) {
    const std::string before = g.ToText();
    w.MoveAbs(0, y).Write("%s", "xyz");
    EXPECT_EQ(g.ToText(), before);
    EXPECT_EQ(w.X, 3);
  }

  CharGrid h(5, 1);
  GridWriter v(h);
  v.Write("%s", "\xC3\xA9");
  EXPECT_EQ(v.X, 1);
  v.Write("\xFF");
  EXPECT_EQ(v.X, 2);
  EXPECT_EQ(h.At(1, 0).Rune, 0xFFFD);
  v.Write("50%%");
  EXPECT_EQ(h.ToText(), "\u00e9\uFFFD50%");
  EXPECT_EQ(v.X, 5);
}

TEST(GridWriter, FormatsPrintfStyle) {
  CharGrid g(10, 1);
  GridWriter w(g);
  w.Write("%6.1f%%", 42.0);
  EXPECT_EQ(g.ToText(), "  42.0%   ");
  CharGrid h(10, 1);
  // The percent sign inside the argument is plain text and is not formatted again.
  GridWriter(h).Write("%d %s", 7, std::string("x%y"));
  EXPECT_EQ(h.ToText(), "7 x%y     ");
}

TEST(GridWriter, StyleIsApplied) {
  CharGrid g(3, 1);
  GridWriter w(g);
  w.SetColor(Gray60).SetBackground(Red).SetWeight("bold").SetItalic(true);
  w.Write("%s", "q");
  EXPECT_EQ(g.At(0, 0), (Cell{'q', Gray60, Red, "bold", true}));
}

TEST(GridWriter, DrawMeter) {
  // The filled count is cut, not rounded: 75% of 10 is 7.5 and fills 7. The 58% case pins the
  // order of arithmetic: 58 / 100 * 50 falls just below 29 in a double and fills 28. Above 50 is
  // yellow and above 80 red, with both limits belonging to the lower colour. Percentages are
  // clamped to 0 to 100, and NaN draws an empty green meter.
  struct Case {
    double percent;
    int width;
    int filled;
    RGBA color;
  } cases[] = {
      {75, 10, 7, Yellow},  {80, 4, 3, Yellow}, {80.5, 4, 3, Red}, {50, 4, 2, Green},
      {50.5, 4, 2, Yellow}, {150, 4, 4, Red},   {-3, 4, 0, Green}, {58, 50, 28, Yellow},
      {70, 10, 7, Yellow},  {NAN, 5, 0, Green}, {100, 3, 3, Red},  {0, 3, 0, Green},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.percent << " x " << c.width);
    CharGrid g(c.width + 4, 1);
    GridWriter w(g);
    w.SetColor(Gray30).MoveAbs(2, 0);
    w.DrawMeter(c.percent, c.width);
    EXPECT_EQ(w.X, 2 + c.width);
    // The meter colours its own cells and leaves the writer's colour as it was.
    EXPECT_EQ(w.Foreground, Gray30);
    EXPECT_EQ(g.At(0, 0), Cell{});
    EXPECT_EQ(g.At(1, 0), Cell{});
    for (int i = 0; i < c.width; ++i) {
      const Cell& cell = g.At(2 + i, 0);
      EXPECT_EQ(cell.Rune, i < c.filled ? 0x2588 : 0x2592) << i;
      EXPECT_EQ(cell.Foreground, c.color);
      EXPECT_EQ(cell.Background, Black);
    }
  }
}

TEST(GridWriter, DrawMeterWithoutWidthDrawsNothing) {
  for (int width : {0, -5}) {
    CharGrid g(4, 1);
    GridWriter w(g);
    w.SetColor(Gray60).MoveAbs(1, 0);
    w.DrawMeter(60, width);
    EXPECT_EQ(w.X, 1);
    EXPECT_EQ(w.Foreground, Gray60);
    EXPECT_EQ(g.ToText(), "    ");
  }
}

}  // namespace
}  // namespace fbdraw
