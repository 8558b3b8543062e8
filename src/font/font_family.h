#pragma once

#include <string>

namespace font {

using FontFamily = std::string;  // "ibmplexmono", "sourcecodepro"; compared exactly
using FontWeight = std::string;  // "thin" ... "black"; compared exactly

// A parsed TrueType file (font.h); named here so that headers which only pass fonts around
// do not pull FreeType's headers into every includer.
class ParsedFont;

}  // namespace font
