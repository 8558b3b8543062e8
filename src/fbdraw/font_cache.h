#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "fbdraw/glyph_cache.h"
#include "fbdraw/grid.h"
#include "font/font.h"

namespace fbdraw {

// The fonts a grid has loaded, by family, weight and slant. Entries are only added.
struct FontCache {
  std::shared_mutex mu;  // guards fonts and nothing else
  std::map<fontKey, std::shared_ptr<const font::ParsedFont>> fonts;

  // Rasterised glyphs reused from frame to frame. Only Render uses them, holding renderMu
  // for the whole frame (renderMu before mu, never the other way round).
  std::mutex renderMu;  // guards glyphs
  GlyphCache glyphs;
};

}  // namespace fbdraw
