#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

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

struct NamedColor {
  std::string_view name;
  RGBA color;
};

// The colours the screens name (layout::Color), every one that a screen draws in apart from
// the constants above, which are among them. Grey levels are N percent of 255, rounded half
// up. An 8-bit palette holds each of them exactly.
inline constexpr std::array<NamedColor, 19> kNamedColors{{
    {"black", {0, 0, 0, 255}},        {"white", {255, 255, 255, 255}},
    {"red", {255, 0, 0, 255}},        {"green", {0, 255, 0, 255}},
    {"blue", {0, 0, 255, 255}},       {"yellow", {255, 255, 0, 255}},
    {"cyan", {0, 255, 255, 255}},     {"magenta", {255, 0, 255, 255}},
    {"orange", {255, 165, 0, 255}},   {"purple", {128, 0, 128, 255}},
    {"gray10", {26, 26, 26, 255}},    {"gray20", {51, 51, 51, 255}},
    {"gray30", {77, 77, 77, 255}},    {"gray40", {102, 102, 102, 255}},
    {"gray50", {128, 128, 128, 255}}, {"gray60", {153, 153, 153, 255}},
    {"gray70", {179, 179, 179, 255}}, {"gray80", {204, 204, 204, 255}},
    {"gray90", {230, 230, 230, 255}},
}};

// The luminance of a colour, 0 to 255 (ITU-R BT.601 weights, in 8-bit fixed point).
constexpr std::uint8_t Luminance(RGBA c) {
  return static_cast<std::uint8_t>((77u * c.R + 150u * c.G + 29u * c.B + 128u) >> 8);
}

}  // namespace fbdraw
