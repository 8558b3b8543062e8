#pragma once

// The test pattern that fb_probe draws and the tests look for: a black screen with a white
// frame on its outermost pixels, 32 × 32 squares inside the corners (red top left, green
// top right, blue bottom left, yellow bottom right) and a 64 × 64 magenta square in the
// middle. Only full-intensity colours are used, so that every depth shows them exactly.
#include <linux/fb.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace fbprobe {

inline constexpr std::uint32_t kBlack = 0x000000, kWhite = 0xffffff, kRed = 0xff0000,
                               kGreen = 0x00ff00, kBlue = 0x0000ff, kYellow = 0xffff00,
                               kMagenta = 0xff00ff;

// The colour of pixel (x, y) of the pattern on a w × h screen.
inline std::uint32_t PatternColour(int x, int y, int w, int h) {
  if (x == 0 || y == 0 || x == w - 1 || y == h - 1) return kWhite;
  bool left = x >= 1 && x < 33, right = x >= w - 33 && x < w - 1;
  bool top = y >= 1 && y < 33, bottom = y >= h - 33 && y < h - 1;
  if (top && left) return kRed;
  if (top && right) return kGreen;
  if (bottom && left) return kBlue;
  if (bottom && right) return kYellow;
  if (x >= w / 2 - 32 && x < w / 2 + 32 && y >= h / 2 - 32 && y < h / 2 + 32) return kMagenta;
  return kBlack;
}

// A mapped framebuffer as the probe sees it.
struct Screen {
  std::uint8_t* memory = nullptr;
  std::size_t length = 0;
  std::uint32_t line_length = 0;
  fb_var_screeninfo var{};  // offsets zeroed unless drawing at the panning offsets
};

// The byte layouts the probe knows without asking the device.
struct Format {
  const char* name;
  std::uint32_t bpp;
  fb_bitfield red, green, blue;
};
inline constexpr Format kFormats[] = {
    {"rgb565", 16, {11, 5, 0}, {5, 6, 0}, {0, 5, 0}},
    {"rgb555", 16, {10, 5, 0}, {5, 5, 0}, {0, 5, 0}},
    {"rgb24", 24, {16, 8, 0}, {8, 8, 0}, {0, 8, 0}},
    {"bgr24", 24, {0, 8, 0}, {8, 8, 0}, {16, 8, 0}},
    {"xrgb32", 32, {16, 8, 0}, {8, 8, 0}, {0, 8, 0}},
    {"xbgr32", 32, {0, 8, 0}, {8, 8, 0}, {16, 8, 0}},
};

inline const Format* FindFormat(const std::string& name) {
  for (const Format& f : kFormats) {
    if (name == f.name) return &f;
  }
  return nullptr;
}

inline bool SameField(const fb_bitfield& a, const fb_bitfield& b) {
  return a.offset == b.offset && a.length == b.length;
}

inline bool MatchesFormat(const Screen& s, const std::string& name) {
  const Format* f = FindFormat(name);
  return f != nullptr && s.var.bits_per_pixel == f->bpp && SameField(s.var.red, f->red) &&
         SameField(s.var.green, f->green) && SameField(s.var.blue, f->blue);
}

// The pixel value of an 8-bit colour component in a field (top bits kept).
inline std::uint32_t PackComponent(std::uint32_t c, const fb_bitfield& f) {
  if (f.length == 0) return 0;
  std::uint32_t v = f.length >= 8 ? c << (f.length - 8) : c >> (8 - f.length);
  return v << f.offset;
}

// Bytes of one pixel, little-endian, through the device's fields; any alpha field opaque.
inline std::uint32_t PackThroughFields(const fb_var_screeninfo& var, std::uint32_t rgb) {
  std::uint32_t v = PackComponent(rgb >> 16, var.red) |
                    PackComponent((rgb >> 8) & 0xff, var.green) |
                    PackComponent(rgb & 0xff, var.blue);
  if (var.transp.length > 0) v |= PackComponent(0xff, var.transp);
  return v;
}

// The same from the probe's own table; for the 32-bit layouts the fourth byte is 255.
inline std::uint32_t PackKnown(const Format& f, std::uint32_t rgb) {
  std::uint32_t r = rgb >> 16, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
  std::string n = f.name;
  if (n == "rgb565") return ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
  if (n == "rgb555") return ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
  if (n == "rgb24") return (r << 16) | (g << 8) | b;
  if (n == "bgr24") return (b << 16) | (g << 8) | r;
  if (n == "xrgb32") return 0xff000000u | (r << 16) | (g << 8) | b;
  return 0xff000000u | (b << 16) | (g << 8) | r;  // xbgr32
}

inline void PutValue(const Screen& s, std::uint32_t x, std::uint32_t y, std::uint32_t value) {
  std::size_t bytes = s.var.bits_per_pixel / 8;
  std::size_t at =
      (std::size_t{s.var.yoffset} + y) * s.line_length + (std::size_t{s.var.xoffset} + x) * bytes;
  if (bytes == 0 || at + bytes > s.length) return;
  for (std::size_t i = 0; i < bytes; ++i)
    s.memory[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline void PutPixel(const Screen& s, std::uint32_t x, std::uint32_t y, std::uint32_t rgb) {
  PutValue(s, x, y, PackThroughFields(s.var, rgb));
}

// Draws the pattern over the visible screen; with `raw` naming a format, in that layout.
inline void DrawPattern(const Screen& s, const char* raw) {
  const Format* f = raw != nullptr ? FindFormat(raw) : nullptr;
  int w = static_cast<int>(s.var.xres), h = static_cast<int>(s.var.yres);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::uint32_t c = PatternColour(x, y, w, h);
      std::uint32_t v = f != nullptr ? PackKnown(*f, c) : PackThroughFields(s.var, c);
      PutValue(s, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), v);
    }
  }
}

}  // namespace fbprobe
