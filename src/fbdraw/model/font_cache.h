#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "fbdraw/model/grid.h"

namespace fbdraw {

// What a rasteriser keeps in a grid from frame to frame. The grid only owns and destroys
// it, so the character model does not depend on the rasteriser that fills it in.
class GridRenderState {
 public:
  virtual ~GridRenderState() = default;
};

// The fonts a grid has loaded, by family, weight and slant. Entries are only added. Parsing
// a face takes some 7 us (render_bench ParseFont), a third of a steady 1920 x 1080 frame
// (0.017 to 0.022 ms), so a grid parses each face once.
struct FontCache {
  std::shared_mutex mu;  // guards fonts and nothing else
  std::map<fontKey, std::shared_ptr<const font::ParsedFont>> fonts;

  // What CharGrid::Render keeps between calls, made by its first call; held under renderMu
  // for the whole call (renderMu before mu, never the other way round).
  std::mutex renderMu;  // guards render
  std::unique_ptr<GridRenderState> render;
};

}  // namespace fbdraw
