// Rendering small grids of arbitrary cells: any rune (also beyond Unicode and negative),
// any colour, weights of the catalogue and others, upright and italic, both families, font
// sizes up to 48 points and cell sizes measured or given. Render must fail cleanly or give
// an image of exactly the grid's cells.

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "fbdraw/model/grid.h"
#include "fbdraw/model/image.h"
#include "fbdraw/raster/grid_render.h"
#include "fuzz_support.h"

namespace {

const char* const kWeights[] = {"thin", "extralight", "light", "regular", "medium",  "semibold",
                                "bold", "extrabold",  "black", "",        "Regular", "heavy"};

// Runes worth trying beside arbitrary ones: blank, ASCII, box drawing and blocks (the
// screens' frames and meters), wide and combining characters, emoji, the replacement
// character, control characters.
const std::int32_t kRunes[] = {U' ',   U'M',    U'g',   U'|', 0x2500, 0x2588, 0x2592, 0x4E2D,
                               0x0301, 0x1F600, 0xFFFD, 0,    0x09,   0x7F,   0xD800, 0x10FFFF};

double FontSize(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange(0, 7)) {
    case 0:
      return 0;
    case 1:
      return -in.ConsumeFloatingPointInRange(0.0, 100.0);
    case 2:
      return in.ConsumeFloatingPointInRange(0.0, 1.0);
    case 3:
      return std::numeric_limits<double>::quiet_NaN();
    default:
      return in.ConsumeFloatingPointInRange(1.0, 48.0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  fbdraw::CharGrid grid(in.ConsumeIntegralInRange(0, 6), in.ConsumeIntegralInRange(0, 4));
  grid.FontFamily = in.ConsumeBool() ? "ibmplexmono" : "sourcecodepro";
  grid.FontSize = FontSize(in);
  if (in.ConsumeBool()) {
    grid.CharWidth = 0;  // measured from the font
    grid.CharHeight = 0;
  } else {
    grid.CharWidth = in.ConsumeIntegralInRange(1, 40);
    grid.CharHeight = in.ConsumeIntegralInRange(1, 60);
  }
  for (fbdraw::Cell& c : grid.Cells) {
    if (in.remaining_bytes() == 0) break;
    c.Rune = in.ConsumeBool() ? in.PickValueInArray(kRunes) : in.ConsumeIntegral<std::int32_t>();
    c.Foreground = {in.ConsumeIntegral<std::uint8_t>(), in.ConsumeIntegral<std::uint8_t>(),
                    in.ConsumeIntegral<std::uint8_t>(), in.ConsumeIntegral<std::uint8_t>()};
    c.Background = {in.ConsumeIntegral<std::uint8_t>(), in.ConsumeIntegral<std::uint8_t>(),
                    in.ConsumeIntegral<std::uint8_t>(), in.ConsumeIntegral<std::uint8_t>()};
    c.Weight = in.ConsumeBool() ? std::string(in.PickValueInArray(kWeights))
                                : in.ConsumeRandomLengthString(12);
    c.Italic = in.ConsumeBool();
  }

  // Into a fresh image, then into one that held a frame of another size.
  fbdraw::Image reused;
  reused.Width = 3;
  reused.Height = 2;
  reused.Pix.assign(24, 0x5a);
  for (int pass = 0; pass < 2; ++pass) {
    fbdraw::Image image;
    fbdraw::Image& out = pass == 0 ? image : reused;
    const base::Status st = fbdraw::RenderGridInto(grid, out);
    if (!st.ok()) continue;
    fuzz::Check(grid.CharWidth >= 0 && grid.CharHeight >= 0, "negative cell size");
    fuzz::Check(out.Width == grid.Width * grid.CharWidth, "image width",
                std::to_string(out.Width) + " for " + std::to_string(grid.Width) + " x " +
                    std::to_string(grid.CharWidth));
    fuzz::Check(out.Height == grid.Height * grid.CharHeight, "image height");
    fuzz::Check(out.Pix.size() == static_cast<std::size_t>(out.Width) * out.Height * 4,
                "image buffer size");
  }
  return 0;
}
