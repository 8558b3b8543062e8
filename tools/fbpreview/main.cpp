// fbpreview [DEVICE]: opens DEVICE (by default the first usable standard framebuffer),
// prints what the device reports, writes one sample frame and closes the display.
// Exit status 0 when the frame was written, 1 otherwise.
#include <fmt/format.h>

#include <cstdio>
#include <string>

#include "fbdraw/display.h"
#include "fbdraw/grid.h"

namespace {

std::string Describe(const fbdraw::FBDisplay& d) {
  const fb_var_screeninfo& v = d.Info();
  const fb_fix_screeninfo& f = d.FixInfo();
  return fmt::format(
      "{}: {}x{} of {}x{} at {},{}, {} bits per pixel, visual {}, red {}/{} green {}/{} blue "
      "{}/{} transp {}/{}, line length {}, memory {} bytes\n",
      d.Device(), v.xres, v.yres, v.xres_virtual, v.yres_virtual, v.xoffset, v.yoffset,
      v.bits_per_pixel, f.visual, v.red.offset, v.red.length, v.green.offset, v.green.length,
      v.blue.offset, v.blue.length, v.transp.offset, v.transp.length, f.line_length, f.smem_len);
}

// Colour bands, the primaries and a line of text per row.
fbdraw::CharGrid SampleGrid(int width, int height) {
  fbdraw::CharGrid g(width, height);
  g.FontSize = 24;
  g.CharWidth = 13;
  g.CharHeight = 27;
  const fbdraw::RGBA swatches[] = {fbdraw::Red,    fbdraw::Green,  fbdraw::RGBA{0, 0, 255, 255},
                                   fbdraw::Yellow, fbdraw::Gray30, fbdraw::Gray60,
                                   fbdraw::White};
  for (int y = 0; y < height; ++y) {
    const std::string text = fmt::format("row {} of {}: The quick brown fox", y + 1, height);
    g.WriteString(1, y, text, fbdraw::White, fbdraw::Black, y % 2 ? "bold" : "regular", y % 3 == 2);
    for (int x = 0; x < 14 && width - 15 + x >= 0; ++x) {
      g.At(width - 15 + x, y).Background = swatches[(x / 2 + y) % 7];
    }
  }
  return g;
}

}  // namespace

int main(int argc, char** argv) {
  auto opened = argc > 1 ? fbdraw::NewFBDisplay(argv[1]) : fbdraw::NewFBDisplayAuto();
  if (!opened.ok()) {
    std::fprintf(stderr, "fbpreview: %s\n", opened.error().Message().c_str());
    return 1;
  }
  fbdraw::FBDisplay& display = **opened;
  std::fputs(Describe(display).c_str(), stdout);
  if (auto st = display.CheckPixelFormat(); !st.ok()) {
    std::fprintf(stderr, "fbpreview: %s\n", st.error().Message().c_str());
    return 1;
  }
  const auto [w, h] = display.PixelSize();
  fbdraw::CharGrid grid = SampleGrid(w / 13, h / 27);
  int status = 0;
  if (auto st = display.Write(grid); !st.ok()) {
    std::fprintf(stderr, "fbpreview: %s\n", st.error().Message().c_str());
    status = 1;
  }
  if (auto st = display.Close(); !st.ok()) {
    std::fprintf(stderr, "fbpreview: closing: %s\n", st.error().Message().c_str());
    status = 1;
  }
  return status;
}
