#pragma once

#include <string>

#include "font/font_weight.h"

namespace font {

using FontFamily = std::string;  // "ibmplexmono", "sourcecodepro"; compared exactly

// Which face of a weight: the upright or the italic one.
enum class Slant { kUpright, kItalic };
constexpr Slant SlantOf(bool italic) { return italic ? Slant::kItalic : Slant::kUpright; }

// A parsed TrueType file (font.h); named here so that headers which only pass fonts around
// do not pull FreeType's headers into every includer.
class ParsedFont;

}  // namespace font
