#pragma once

#include <cstdint>
#include <string>

namespace fbdraw {

// An 8-bit RGBA colour. Every colour the system uses is opaque.
struct RGBA {
  std::uint8_t R = 0;
  std::uint8_t G = 0;
  std::uint8_t B = 0;
  std::uint8_t A = 255;
  friend constexpr bool operator==(const RGBA&, const RGBA&) = default;
};

// "{R G B A}" in decimal.
std::string ToString(const RGBA& c);

// The fixed palette of the drawing package.
inline constexpr RGBA Black{0, 0, 0, 255};
inline constexpr RGBA White{255, 255, 255, 255};
inline constexpr RGBA Red{255, 0, 0, 255};
inline constexpr RGBA Green{0, 255, 0, 255};
inline constexpr RGBA Yellow{255, 255, 0, 255};
inline constexpr RGBA Gray30{77, 77, 77, 255};
inline constexpr RGBA Gray60{153, 153, 153, 255};

}  // namespace fbdraw
