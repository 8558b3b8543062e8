#pragma once

#include <linux/fb.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image.h"

namespace fbemu {

// Expands a colour component of `length` bits to 8 bits by repeating its bits, so that
// all ones stays 255 (RGB565 red 0x1f becomes 0xff, 0x10 becomes 0x84). Longer components
// keep their top 8 bits; a component of length 0 is 0.
std::uint8_t ExpandComponent(std::uint32_t value, std::uint32_t length);

// A colour map of 16-bit components, as FBIOGETCMAP and FBIOPUTCMAP carry them.
struct ColourMap {
  std::vector<std::uint16_t> red, green, blue;
  std::size_t size() const { return red.size(); }
};

// Whether the pixels of the mode are indices into a colour map (pseudo colour and static
// pseudo colour at 1 to 8 bits).
bool UsesColourMap(const fb_var_screeninfo& var, const fb_fix_screeninfo& fix);

// The colour map of a device before a program sets one, 2^bits entries: grey levels from
// black on a greyscale mode; on a static pseudo-colour one at 8 bits, red 3 bits, green 3,
// blue 2 (RRRGGGBB); otherwise the console's 16 colours (the VGA text palette) and black.
ColourMap InitialColourMap(const fb_var_screeninfo& var, const fb_fix_screeninfo& fix);

// What a monitor shows: the visible xres × yres window at (xoffset, yoffset) of the virtual
// screen, each pixel read little-endian from `bits_per_pixel / 8` bytes at
// y × line_length + x × bytes per pixel and split through the red, green and blue fields.
// Pixels whose bytes lie beyond `length` are black. Below 8 bits several pixels share a
// byte, the leftmost in its lowest bits on a little-endian machine and in its highest on a
// big-endian one (the kernel's order).
// Monochrome visuals show a set bit white (MONO10) or black (MONO01); a mode that uses a
// colour map shows each value's entry in `cmap` (black beyond it); a greyscale mode that does
// not shows the value as a grey level of its bits. Other depths give a black image. The program may
// be drawing meanwhile, as it may while a monitor scans a real device, so the reads are not checked
// for races.
__attribute__((no_sanitize("thread"))) Image DecodeScreen(const fb_var_screeninfo& var,
                                                          const fb_fix_screeninfo& fix,
                                                          const std::uint8_t* memory,
                                                          std::size_t length,
                                                          const ColourMap& cmap = {});

}  // namespace fbemu
