#pragma once

#include <optional>
#include <string_view>

namespace fbdraw {

// How a picture is turned on the glass, clockwise: at k90 the picture's top runs down the
// screen's right edge, as on a landscape panel mounted upright with its right side up. A
// display drawing at k90 or k270 lays its frames out on the screen's size with width and
// height swapped.
enum class Rotation { k0, k90, k180, k270 };

// 0, 90, 180 or 270.
constexpr int Degrees(Rotation r) {
  switch (r) {
    case Rotation::k0:
      break;
    case Rotation::k90:
      return 90;
    case Rotation::k180:
      return 180;
    case Rotation::k270:
      return 270;
  }
  return 0;
}

// Whether the picture's width runs along the screen's height.
constexpr bool SwapsSides(Rotation r) { return r == Rotation::k90 || r == Rotation::k270; }

// "0", "90", "180" or "270"; nothing for any other text.
constexpr std::optional<Rotation> ParseRotation(std::string_view text) {
  if (text == "0") return Rotation::k0;
  if (text == "90") return Rotation::k90;
  if (text == "180") return Rotation::k180;
  if (text == "270") return Rotation::k270;
  return std::nullopt;
}

}  // namespace fbdraw
