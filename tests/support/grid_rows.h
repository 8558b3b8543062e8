#pragma once

#include <string>
#include <string_view>

#include "base/utf8.h"
#include "fbdraw/model/grid.h"

namespace testsupport {

// Row y of the grid as text, one code point per cell.
inline std::string Row(const fbdraw::CharGrid& grid, int y) {
  std::string out;
  for (int x = 0; x < grid.Width; ++x) base::AppendUtf8(out, grid.At(x, y).Rune);
  return out;
}

// A golden: the raw literal without its first line feed, each line's closing '|' (which
// keeps trailing spaces visible) removed.
inline std::string Golden(std::string_view raw) {
  if (!raw.empty() && raw.front() == '\n') raw.remove_prefix(1);
  std::string out;
  for (char c : raw) {
    if (c != '|') out.push_back(c);
  }
  return out;
}

}  // namespace testsupport
