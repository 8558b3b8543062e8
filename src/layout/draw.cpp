/*
 * Turns drawing calls into writes on a character grid. Draw holds the current style, which its
 * chainable setters change and WriteText reads at each call; centred text finds its start column,
 * then takes the same path. Grid writes through Draw's target with colours of its own, so Draw's
 * style does not affect frames or bars.
 */
#include "layout/draw.h"

#include <array>
#include <cstdint>
#include <limits>

#include "base/utf8.h"

namespace layout {

fbdraw::RGBA Color(std::string_view name) {
  for (const fbdraw::NamedColor& entry : fbdraw::kNamedColors) {
    if (entry.name == name) return entry.color;
  }
  return fbdraw::White;
}

std::string Bytes(std::uint64_t bytes) {
  constexpr std::uint64_t kUnit = 1024;
  if (bytes < kUnit) return base::Sprintf("%d B", bytes);
  std::uint64_t divisor = kUnit;
  int unit = 0;
  // 1536 gives n = 1 and stays at K, printed as 1.5 KB. The largest 64-bit count takes five
  // rounds, ending at E with divisor 2^60, so neither the unit index nor the divisor overruns.
  for (std::uint64_t n = bytes / kUnit; n >= kUnit; n /= kUnit) {
    divisor *= kUnit;
    ++unit;
  }
  constexpr std::string_view kUnits = "KMGTPE";
  return base::Sprintf("%.1f %cB", static_cast<double>(bytes) / static_cast<double>(divisor),
                       kUnits[static_cast<std::size_t>(unit)]);
}

// ---- Draw ----

void Draw::Clear() { grid_->Clear(fbdraw::Black); }

Draw& Draw::Bold() {
  bold_ = true;
  return *this;
}

// Resets both flags but keeps the colours.
Draw& Draw::Plain() {
  bold_ = false;
  italic_ = false;
  return *this;
}

Draw& Draw::Italic() {
  italic_ = true;
  return *this;
}

Draw& Draw::Color(fbdraw::RGBA c) {
  fgColor_ = c;
  return *this;
}

void Draw::WriteText(int x, int y, std::string_view text) {
  fbdraw::GridWriter w(*grid_);
  w.MoveAbs(x, y)
      .SetColor(fgColor_)
      .SetBackground(bgColor_)
      .SetWeight(bold_ ? "bold" : "regular")
      .SetItalic(italic_);
  w.WriteText(text);
}

int Draw::CenterColumn(std::size_t codePoints) const {
  // In 64 bits so that neither a huge width nor a huge text overflows.
  const std::int64_t cells = codePoints > static_cast<std::size_t>(std::numeric_limits<int>::max())
                                 ? std::numeric_limits<int>::max()
                                 : static_cast<std::int64_t>(codePoints);
  // Width 80 with 5 code points gives 37; width 3 with 10 gives -3, raised to 0.
  const std::int64_t start = (static_cast<std::int64_t>(Width) - cells) / 2;
  return start < 0 ? 0 : static_cast<int>(start);
}

void Draw::WriteTextCentered(int y, std::string_view text) {
  WriteText(CenterColumn(base::CountCodePoints(text)), y, text);
}

// ---- Grid ----

Grid& Grid::Border(fbdraw::RGBA c) {
  borderColor_ = c;
  hasBorder_ = true;
  fbdraw::GridWriter w(draw_->Target());
  w.SetColor(c);

  // A 10 by 3 region at (1, 1) is framed on columns 0 to 11 and rows 0 to 4.
  w.MoveAbs(x_ - 1, y_ - 1).Write("┌");
  for (int i = 0; i < cols_; ++i) w.Write("─");
  w.Write("┐");

  for (int r = 0; r < rows_; ++r) {
    w.MoveAbs(x_ - 1, y_ + r).Write("│");
    w.MoveAbs(x_ + cols_, y_ + r).Write("│");
  }

  w.MoveAbs(x_ - 1, y_ + rows_).Write("└");
  for (int i = 0; i < cols_; ++i) w.Write("─");
  w.Write("┘");
  return *this;
}

void Grid::Bar(int col, int row, int width, double percent, fbdraw::RGBA c) {
  if (row < 0 || row >= rows_ || col < 0 || col >= cols_) return;
  // At least 1 after the check above: 20 columns and col 15 cut a width of 10 to 5.
  const int maxWidth = cols_ - col;
  if (width > maxWidth) width = maxWidth;
  fbdraw::GridWriter w(draw_->Target());
  w.MoveAbs(x_ + col, y_ + row).SetColor(c);
  // The bar is drawn in the colour it is given, so each screen's thresholds show; clamping
  // and the fill count are those of DrawMeter.
  w.DrawMeterInColor(percent, width, c);
}

}  // namespace layout
