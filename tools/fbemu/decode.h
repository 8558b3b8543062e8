#pragma once

#include <linux/fb.h>

#include <cstddef>
#include <cstdint>

#include "image.h"

namespace fbemu {

// Expands a colour component of `length` bits to 8 bits by repeating its bits, so that
// all ones stays 255 (RGB565 red 0x1f becomes 0xff, 0x10 becomes 0x84). Longer components
// keep their top 8 bits; a component of length 0 is 0.
std::uint8_t ExpandComponent(std::uint32_t value, std::uint32_t length);

// What a monitor shows: the visible xres × yres window at (xoffset, yoffset) of the virtual
// screen, each pixel read little-endian from `bits_per_pixel / 8` bytes at
// y × line_length + x × bytes per pixel and split through the red, green and blue fields.
// Pixels whose bytes lie beyond `length` are black. Depths that are not a whole number of
// bytes give a black image. The program may be drawing meanwhile, as it may while a
// monitor scans a real device, so the reads are not checked for races.
__attribute__((no_sanitize("thread"))) Image DecodeScreen(const fb_var_screeninfo& var,
                                                          const fb_fix_screeninfo& fix,
                                                          const std::uint8_t* memory,
                                                          std::size_t length);

}  // namespace fbemu
