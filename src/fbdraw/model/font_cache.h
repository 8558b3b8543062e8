#pragma once

#include <map>
#include <memory>
#include <shared_mutex>

#include "fbdraw/model/grid.h"

namespace fbdraw {

// The fonts a grid has loaded, by family, weight and slant. Entries are only added. Parsing
// a face takes some 7 us (render_bench ParseFont), a third of a steady 1920 x 1080 frame
// (0.017 to 0.022 ms), so a grid parses each face once.
struct FontCache {
  std::shared_mutex mu;  // guards fonts and nothing else
  std::map<fontKey, std::shared_ptr<const font::ParsedFont>> fonts;
};

}  // namespace fbdraw
