#pragma once

// The layout toolkit: a per-frame drawing context with named colours
// and centred text, bordered regions, usage bars and byte-size texts.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/sprintf.h"
#include "fbdraw/model/color.h"
#include "fbdraw/model/grid.h"
#include "fbdraw/model/grid_writer.h"

namespace layout {

// Font selector of a drawing context. No operation reads or changes it.
enum class Font : int {
  Default = 0,
};

// The colour of a name in the nineteen-name table ("black", "white", "red", "green",
// "blue", "yellow", "cyan", "magenta", "orange", "purple", "gray10" ... "gray90"),
// compared exactly. Any other name gives opaque white.
fbdraw::RGBA Color(std::string_view name);

// Formats a byte count in units of powers of 1024: "%d B" below 1024, otherwise
// "%.1f %cB" with the unit K, M, G, T, P or E chosen from the integer quotient.
std::string Bytes(std::uint64_t bytes);

class Draw;

// A rectangular region of a drawing context: the column and row of its top-left inner
// cell and its size in cells. It holds no cells; it draws on the context's grid, and
// needs the context to outlive it.
class Grid {
 public:
  Grid(Draw& draw, int x, int y, int cols, int rows)
      : draw_(&draw), x_(x), y_(y), cols_(cols), rows_(rows) {}

  // Draws a single-line box-drawing frame one cell outside the region, in c on black,
  // weight "regular", upright. The inside is not touched. Returns the region.
  Grid& Border(fbdraw::RGBA c);

  // Draws a usage meter of width cells at (col, row) inside the region, in the colour c
  // (full blocks for the filled part, medium shade for the rest, on black). Nothing is
  // drawn when (col, row) lies outside the region; the width is cut at the region's
  // right edge.
  void Bar(int col, int row, int width, double percent, fbdraw::RGBA c);

  int X() const { return x_; }
  int Y() const { return y_; }
  int Cols() const { return cols_; }
  int Rows() const { return rows_; }
  fbdraw::RGBA BorderColor() const { return borderColor_; }
  bool HasBorder() const { return hasBorder_; }

 private:
  Draw* draw_;
  int x_;
  int y_;
  int cols_;
  int rows_;
  [[maybe_unused]] fbdraw::RGBA fgColor_{};  // unset; no operation sets or reads it
  [[maybe_unused]] fbdraw::RGBA bgColor_{};  // unset; no operation sets or reads it
  fbdraw::RGBA borderColor_{};
  bool hasBorder_ = false;
};

// A drawing context over one CharGrid for one frame: a current foreground and background
// colour and a bold and an italic flag. Every text call makes its own GridWriter.
class Draw {
 public:
  // NewDraw: Width and Height copied from the grid, white on black, plain, Font zero.
  explicit Draw(fbdraw::CharGrid& grid) : grid_(&grid), Width(grid.Width), Height(grid.Height) {}

  // Clears the whole grid to spaces, White on opaque black, "regular", upright, whatever
  // the context's colours are. The context's own colours and flags are not changed.
  void Clear();
  // Text is written with weight "bold".
  Draw& Bold();
  // Text is written with weight "regular", upright.
  Draw& Plain();
  // Text is written italic (until Plain).
  Draw& Italic();
  // Sets the foreground of written text.
  Draw& Color(fbdraw::RGBA c);

  // Writes the formatted text with its first code point at column x of row y, one code
  // point per cell, cells outside the grid skipped.
  template <typename... Args>
  void Text(int x, int y, std::string_view format, const Args&... args) {
    WriteText(x, y, base::Sprintf(format, args...));
  }

  // Writes the formatted text centred on row y: it starts at column
  // (Width - number of code points) / 2, truncated toward zero, and at least 0. x is not
  // used. Counting cells rather than bytes centres text outside ASCII as well.
  template <typename... Args>
  void TextCenter(int x, int y, std::string_view format, const Args&... args) {
    (void)x;
    WriteTextCentered(y, base::Sprintf(format, args...));
  }

  // A region of this context; draws nothing, validates nothing.
  layout::Grid Grid(int x, int y, int cols, int rows) {
    return layout::Grid(*this, x, y, cols, rows);
  }

  // Writes text verbatim at (x, y) in the context's style.
  void WriteText(int x, int y, std::string_view text);
  // Writes text verbatim centred on row y (see TextCenter).
  void WriteTextCentered(int y, std::string_view text);
  // The column TextCenter starts a text of that many code points at.
  int CenterColumn(std::size_t codePoints) const;

  fbdraw::CharGrid& Target() const { return *grid_; }
  fbdraw::RGBA FgColor() const { return fgColor_; }
  fbdraw::RGBA BgColor() const { return bgColor_; }
  bool IsBold() const { return bold_; }
  bool IsItalic() const { return italic_; }
  layout::Font FontSelector() const { return font_; }

 private:
  layout::Font font_ = layout::Font::Default;
  bool bold_ = false;
  bool italic_ = false;
  fbdraw::RGBA fgColor_ = fbdraw::White;
  fbdraw::RGBA bgColor_ = fbdraw::Black;
  fbdraw::CharGrid* grid_;

 public:
  // The grid's size at creation; not updated afterwards.
  int Width;
  int Height;
};

inline Draw NewDraw(fbdraw::CharGrid& grid) { return Draw(grid); }

}  // namespace layout
