// The embedded catalogue. The face data is placed in the program image by the generated
// assembler file (cmake/Fonts.cmake): each face is one read-only array with its length.

#include <fmt/format.h>

#include <array>

#include "font/font.h"

#define FBDASH_FACES(X)                                                                         \
  X(ibmPlexMonoThin)                                                                            \
  X(ibmPlexMonoThinItalic) X(ibmPlexMonoExtraLight) X(ibmPlexMonoExtraLightItalic)              \
      X(ibmPlexMonoLight) X(ibmPlexMonoLightItalic) X(ibmPlexMonoRegular) X(ibmPlexMonoItalic)  \
          X(ibmPlexMonoMedium) X(ibmPlexMonoMediumItalic) X(ibmPlexMonoSemiBold)                \
              X(ibmPlexMonoSemiBoldItalic) X(ibmPlexMonoBold) X(ibmPlexMonoBoldItalic)          \
                  X(sourceCodeProExtraLight) X(sourceCodeProExtraLightItalic)                   \
                      X(sourceCodeProLight) X(sourceCodeProLightItalic) X(sourceCodeProRegular) \
                          X(sourceCodeProItalic) X(sourceCodeProMedium)                         \
                              X(sourceCodeProMediumItalic) X(sourceCodeProSemiBold)             \
                                  X(sourceCodeProSemiBoldItalic) X(sourceCodeProBold)           \
                                      X(sourceCodeProBoldItalic) X(sourceCodeProExtraBold)      \
                                          X(sourceCodeProExtraBoldItalic) X(sourceCodeProBlack) \
                                              X(sourceCodeProBlackItalic) X(fallbackSans)

#define FBDASH_DECLARE(name)                      \
  extern const std::uint8_t fbdash_font_##name[]; \
  extern const std::uint64_t fbdash_font_##name##_size;
extern "C" {
FBDASH_FACES(FBDASH_DECLARE)
}

namespace font {
namespace {

#define FBDASH_SPAN(name)                                      \
  const std::span<const std::uint8_t> name{fbdash_font_##name, \
                                           static_cast<std::size_t>(fbdash_font_##name##_size)};

struct Arrays {
  FBDASH_FACES(FBDASH_SPAN)
};

const Arrays& arrays() {
  static const Arrays a;
  return a;
}

}  // namespace

std::span<const std::uint8_t> FallbackFontData() { return arrays().fallbackSans; }

std::span<const CatalogueEntry> Catalogue() {
  const Arrays& a = arrays();
  static const std::array<CatalogueEntry, 30> rows = {{
      {"ibmplexmono", "thin", false, "ibmPlexMonoThin", "IBMPlexMono-Thin", a.ibmPlexMonoThin},
      {"ibmplexmono", "thin", true, "ibmPlexMonoThinItalic", "IBMPlexMono-ThinItalic",
       a.ibmPlexMonoThinItalic},
      {"ibmplexmono", "extralight", false, "ibmPlexMonoExtraLight", "IBMPlexMono-ExtraLight",
       a.ibmPlexMonoExtraLight},
      {"ibmplexmono", "extralight", true, "ibmPlexMonoExtraLightItalic",
       "IBMPlexMono-ExtraLightItalic", a.ibmPlexMonoExtraLightItalic},
      {"ibmplexmono", "light", false, "ibmPlexMonoLight", "IBMPlexMono-Light", a.ibmPlexMonoLight},
      {"ibmplexmono", "light", true, "ibmPlexMonoLightItalic", "IBMPlexMono-LightItalic",
       a.ibmPlexMonoLightItalic},
      {"ibmplexmono", "regular", false, "ibmPlexMonoRegular", "IBMPlexMono-Regular",
       a.ibmPlexMonoRegular},
      {"ibmplexmono", "regular", true, "ibmPlexMonoItalic", "IBMPlexMono-Italic",
       a.ibmPlexMonoItalic},
      {"ibmplexmono", "medium", false, "ibmPlexMonoMedium", "IBMPlexMono-Medium",
       a.ibmPlexMonoMedium},
      {"ibmplexmono", "medium", true, "ibmPlexMonoMediumItalic", "IBMPlexMono-MediumItalic",
       a.ibmPlexMonoMediumItalic},
      {"ibmplexmono", "semibold", false, "ibmPlexMonoSemiBold", "IBMPlexMono-SemiBold",
       a.ibmPlexMonoSemiBold},
      {"ibmplexmono", "semibold", true, "ibmPlexMonoSemiBoldItalic", "IBMPlexMono-SemiBoldItalic",
       a.ibmPlexMonoSemiBoldItalic},
      {"ibmplexmono", "bold", false, "ibmPlexMonoBold", "IBMPlexMono-Bold", a.ibmPlexMonoBold},
      {"ibmplexmono", "bold", true, "ibmPlexMonoBoldItalic", "IBMPlexMono-BoldItalic",
       a.ibmPlexMonoBoldItalic},
      {"sourcecodepro", "extralight", false, "sourceCodeProExtraLight", "SourceCodePro-ExtraLight",
       a.sourceCodeProExtraLight},
      {"sourcecodepro", "extralight", true, "sourceCodeProExtraLightItalic",
       "SourceCodePro-ExtraLightItalic", a.sourceCodeProExtraLightItalic},
      {"sourcecodepro", "light", false, "sourceCodeProLight", "SourceCodePro-Light",
       a.sourceCodeProLight},
      {"sourcecodepro", "light", true, "sourceCodeProLightItalic", "SourceCodePro-LightItalic",
       a.sourceCodeProLightItalic},
      {"sourcecodepro", "regular", false, "sourceCodeProRegular", "SourceCodePro-Regular",
       a.sourceCodeProRegular},
      {"sourcecodepro", "regular", true, "sourceCodeProItalic", "SourceCodePro-Italic",
       a.sourceCodeProItalic},
      {"sourcecodepro", "medium", false, "sourceCodeProMedium", "SourceCodePro-Medium",
       a.sourceCodeProMedium},
      {"sourcecodepro", "medium", true, "sourceCodeProMediumItalic", "SourceCodePro-MediumItalic",
       a.sourceCodeProMediumItalic},
      {"sourcecodepro", "semibold", false, "sourceCodeProSemiBold", "SourceCodePro-SemiBold",
       a.sourceCodeProSemiBold},
      {"sourcecodepro", "semibold", true, "sourceCodeProSemiBoldItalic",
       "SourceCodePro-SemiBoldItalic", a.sourceCodeProSemiBoldItalic},
      {"sourcecodepro", "bold", false, "sourceCodeProBold", "SourceCodePro-Bold",
       a.sourceCodeProBold},
      {"sourcecodepro", "bold", true, "sourceCodeProBoldItalic", "SourceCodePro-BoldItalic",
       a.sourceCodeProBoldItalic},
      {"sourcecodepro", "extrabold", false, "sourceCodeProExtraBold", "SourceCodePro-ExtraBold",
       a.sourceCodeProExtraBold},
      {"sourcecodepro", "extrabold", true, "sourceCodeProExtraBoldItalic",
       "SourceCodePro-ExtraBoldItalic", a.sourceCodeProExtraBoldItalic},
      {"sourcecodepro", "black", false, "sourceCodeProBlack", "SourceCodePro-Black",
       a.sourceCodeProBlack},
      {"sourcecodepro", "black", true, "sourceCodeProBlackItalic", "SourceCodePro-BlackItalic",
       a.sourceCodeProBlackItalic},
  }};
  return rows;
}

base::Result<std::shared_ptr<const ParsedFont>> LoadFont(const FontFamily& family,
                                                         const FontWeight& weight, bool italic) {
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
    return base::Error(fmt::format("unsupported weight {} for {}", weight, familyName));
  }
  const CatalogueEntry* row = italic ? slanted : upright;
  if (!row || row->data.empty()) {
    return base::Error(
        fmt::format("font data not found for {} {} italic={}", family, weight, italic));
  }
  return ParsedFont::Parse(row->data);
}

}  // namespace font
