// fbdash-glyph-strokes [FAMILY [WEIGHT]]: for each pixel size from 5 to 12, renders the
// printable ASCII glyphs of an embedded face (default ibmplexmono regular) with FreeType,
// hinted for 1 bit and anti-aliased (ink where the coverage is at least a quarter), and
// compares each with the same glyph at 64 pixels: a glyph whose ink falls into more pieces
// has a broken stroke, one with fewer holes has a counter filled in, one with fewer pieces
// has strokes run together; two glyphs with the same bitmap cannot be told apart.
// Prints one line per rendering and size. Exit status 1 when the face cannot be loaded.
#include <fmt/format.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "font/font.h"

namespace {

struct Bitmap {
  int width = 0, height = 0, left = 0, top = 0;
  std::vector<bool> ink;  // row-major
};

enum class Rendering { kHintedMono, kAntiAliased };

// The index of pixel (x, y) in a row-major array w pixels wide.
std::size_t At(int x, int y, int w) {
  return static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x);
}

Bitmap Render(FT_Face face, char c, int pixels, Rendering rendering, int threshold = 64) {
  Bitmap b;
  if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixels)) != 0) return b;
  const FT_Int32 flags =
      FT_LOAD_RENDER |
      (rendering == Rendering::kHintedMono ? FT_LOAD_TARGET_MONO : FT_LOAD_NO_HINTING);
  if (FT_Load_Char(face, static_cast<FT_ULong>(c), flags) != 0) return b;
  const FT_GlyphSlot slot = face->glyph;
  const FT_Bitmap& bm = slot->bitmap;
  b.width = static_cast<int>(bm.width);
  b.height = static_cast<int>(bm.rows);
  b.left = slot->bitmap_left;
  b.top = slot->bitmap_top;
  b.ink.resize(At(0, b.height, b.width));
  for (int y = 0; y < b.height; ++y) {
    const unsigned char* row = bm.buffer + static_cast<std::ptrdiff_t>(y) * bm.pitch;
    for (int x = 0; x < b.width; ++x) {
      b.ink[At(x, y, b.width)] = bm.pixel_mode == FT_PIXEL_MODE_MONO
                                     ? ((row[x >> 3] >> (7 - (x & 7))) & 1) != 0
                                     : row[x] >= threshold;
    }
  }
  return b;
}

// Connected regions of ink (eight neighbours) or of background not reaching the border
// (holes, four neighbours), on the bitmap padded by one blank pixel.
int Regions(const Bitmap& b, bool ofInk) {
  const int w = b.width + 2, h = b.height + 2;
  std::vector<char> cell(At(0, h, w), 0), seen(cell.size(), 0);
  for (int y = 0; y < b.height; ++y) {
    for (int x = 0; x < b.width; ++x) {
      cell[At(x + 1, y + 1, w)] = b.ink[At(x, y, b.width)] ? 1 : 0;
    }
  }
  const char want = ofInk ? 1 : 0;
  int count = 0;
  std::vector<int> stack;
  for (int start = 0; start < w * h; ++start) {
    if (seen[static_cast<std::size_t>(start)] || cell[static_cast<std::size_t>(start)] != want) {
      continue;
    }
    bool border = false;
    stack.assign(1, start);
    seen[static_cast<std::size_t>(start)] = 1;
    while (!stack.empty()) {
      const int at = stack.back();
      stack.pop_back();
      const int x = at % w, y = at / w;
      border = border || x == 0 || y == 0 || x == w - 1 || y == h - 1;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          if ((dx == 0 && dy == 0) || (!ofInk && dx != 0 && dy != 0)) continue;
          const int nx = x + dx, ny = y + dy;
          if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
          const std::size_t n = At(nx, ny, w);
          if (!seen[n] && cell[n] == want) {
            seen[n] = 1;
            stack.push_back(ny * w + nx);
          }
        }
      }
    }
    if (ofInk || !border) ++count;
  }
  return count;
}

std::string Key(const Bitmap& b) {
  std::string key = fmt::format("{}x{}@{},{}:", b.width, b.height, b.left, b.top);
  for (bool i : b.ink) key.push_back(i ? '#' : '.');
  return key;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string family = argc > 1 ? argv[1] : "ibmplexmono";
  const std::string weight = argc > 2 ? argv[2] : "regular";
  auto font = font::LoadFont(family, weight, font::Slant::kUpright);
  if (!font) {
    std::fprintf(stderr, "fbdash-glyph-strokes: %s\n", font.error().Message().c_str());
    return 1;
  }
  auto face = (*font)->NewFace();
  if (!face) {
    std::fprintf(stderr, "fbdash-glyph-strokes: %s\n", face.error().Message().c_str());
    return 1;
  }
  std::map<char, std::pair<int, int>> reference;  // pieces and holes at 64 pixels
  for (char c = 33; c < 127; ++c) {
    // Half coverage: at 64 pixels a quarter closes the narrow gaps of "6" and "9" into holes.
    const Bitmap b = Render(face->get(), c, 64, Rendering::kAntiAliased, 128);
    reference[c] = {Regions(b, true), Regions(b, false)};
  }
  std::printf("%s %s (%s)\n", family.c_str(), weight.c_str(), (*font)->PostScriptName().c_str());
  for (const auto& [rendering, name] : {std::pair{Rendering::kHintedMono, "hinted 1-bit"},
                                        {Rendering::kAntiAliased, "anti-aliased"}}) {
    for (int pixels = 5; pixels <= 12; ++pixels) {
      std::string broken, filled, joined, alike;
      std::map<std::string, char> first;
      for (char c = 33; c < 127; ++c) {
        const Bitmap b = Render(face->get(), c, pixels, rendering);
        const int pieces = Regions(b, true), holes = Regions(b, false);
        if (pieces > reference[c].first) broken += c;
        if (pieces < reference[c].first) joined += c;
        if (holes < reference[c].second) filled += c;
        auto [it, fresh] = first.try_emplace(Key(b), c);
        if (!fresh) alike += fmt::format("{}={} ", it->second, c);
      }
      std::printf("%-12s %2d px  broken [%s]  filled [%s]  joined [%s]  alike [%s]\n", name, pixels,
                  broken.c_str(), filled.c_str(), joined.c_str(), alike.c_str());
    }
  }
  return 0;
}
