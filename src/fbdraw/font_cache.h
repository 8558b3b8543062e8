#pragma once

#include <map>
#include <memory>
#include <shared_mutex>

#include "fbdraw/grid.h"
#include "font/font.h"

namespace fbdraw {

// The fonts a grid has loaded, by family, weight and slant. Entries are only added.
struct FontCache {
  std::shared_mutex mu;  // guards fonts and nothing else
  std::map<fontKey, std::shared_ptr<const font::ParsedFont>> fonts;
};

}  // namespace fbdraw
