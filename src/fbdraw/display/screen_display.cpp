/*
 * Formats Device() and the turned PixelSize() as text, like "/dev/fb1: 800x480".
 */
#include "fbdraw/display/screen_display.h"

#include <fmt/format.h>

namespace fbdraw {

std::string ScreenDisplay::Describe() {
  const auto [w, h] = PixelSize();
  return fmt::format("{}: {}x{}", Device(), w, h);
}

}  // namespace fbdraw
