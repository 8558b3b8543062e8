// Placeholder rasteriser: backgrounds only. Replaced by the full glyph rasteriser.
#include "fbdraw/grid.h"

namespace fbdraw {

base::Result<Image> CharGrid::Render() {
  Image img;
  img.Width = Width * CharWidth;
  img.Height = Height * CharHeight;
  img.Pix.assign(static_cast<std::size_t>(img.Width) * img.Height * 4, 0);
  for (int y = 0; y < img.Height; ++y) {
    for (int x = 0; x < img.Width; ++x) {
      const Cell& c = At(x / CharWidth, y / CharHeight);
      std::uint8_t* p = img.PixelAt(x, y);
      p[0] = c.Background.R, p[1] = c.Background.G, p[2] = c.Background.B, p[3] = c.Background.A;
    }
  }
  return img;
}

}  // namespace fbdraw
