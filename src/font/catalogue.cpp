// The embedded catalogue. The face data is placed in the program image by the generated
// assembler file, and the table of faces is generated from the same list (cmake/Fonts.cmake):
// each face is one read-only array with its length.

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>

#include "font/font.h"

// font_faces.inc lists FBDASH_FACE(symbol, family, weight, italic, PostScript name) for every
// catalogue row, in catalogue order, and FBDASH_FALLBACK_FACE(symbol) for the fallback face.
#define FBDASH_FACE(sym, ...)                    \
  extern const std::uint8_t fbdash_font_##sym[]; \
  extern const std::uint64_t fbdash_font_##sym##_size;
#define FBDASH_FALLBACK_FACE(sym) FBDASH_FACE(sym)
extern "C" {
#include "font_faces.inc"
}
#undef FBDASH_FACE
#undef FBDASH_FALLBACK_FACE

namespace font {
namespace {

std::span<const std::uint8_t> Bytes(const std::uint8_t* data, std::uint64_t size) {
  return {data, static_cast<std::size_t>(size)};
}

}  // namespace

#define FBDASH_BYTES(sym) Bytes(fbdash_font_##sym, fbdash_font_##sym##_size)

std::span<const std::uint8_t> FallbackFontData() {
#define FBDASH_FACE(...)
#define FBDASH_FALLBACK_FACE(sym) return FBDASH_BYTES(sym);
#include "font_faces.inc"
#undef FBDASH_FACE
#undef FBDASH_FALLBACK_FACE
}

std::span<const CatalogueEntry> Catalogue() {
  static const CatalogueEntry rows[] = {
#define FBDASH_FACE(sym, family, weight, italic, ps) \
  {family, weight, italic, #sym, ps, FBDASH_BYTES(sym)},
#define FBDASH_FALLBACK_FACE(sym)
#include "font_faces.inc"
#undef FBDASH_FACE
#undef FBDASH_FALLBACK_FACE
  };
  return rows;
}

base::Result<std::shared_ptr<const ParsedFont>> LoadFont(const FontFamily& family,
                                                         const FontWeight& weight, Slant slant) {
  const char* familyName;
  if (family == "ibmplexmono") {
    familyName = "IBM Plex Mono";
  } else if (family == "sourcecodepro") {
    familyName = "Source Code Pro";
  } else {
    return base::Error(fmt::format("unsupported font family: {}", family));
  }
  const CatalogueEntry* upright = nullptr;
  const CatalogueEntry* slanted = nullptr;
  for (const CatalogueEntry& row : Catalogue()) {
    if (family != row.family || weight != row.weight) continue;
    (row.italic ? slanted : upright) = &row;
  }
  if (!upright && !slanted) {
    return base::Error(fmt::format("unsupported weight {} for {}", weight.Name(), familyName));
  }
  const bool italic = slant == Slant::kItalic;
  const CatalogueEntry* row = italic ? slanted : upright;
  if (!row || row->data.empty()) {
    return base::Error(
        fmt::format("font data not found for {} {} italic={}", family, weight.Name(), italic));
  }
  return ParsedFont::Parse(row->data);
}

}  // namespace font
