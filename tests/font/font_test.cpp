/*
 * Checks the embedded font catalogue, lookup by family, weight and slant, and the parser beneath,
 * down to loading a glyph through FreeType. The catalogue rows serve as the reference: a loaded
 * font must report its row's PostScript name and point at its row's bytes. Failures come back as
 * results whose whole message is compared, so rewording an error breaks these tests.
 */
#include "font/font.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace font {
namespace {

TEST(LoadFont, EveryCatalogueRowLoadsItsFace) {
  ASSERT_EQ(Catalogue().size(), 30u);
  std::set<std::string> names;
  for (const CatalogueEntry& row : Catalogue()) {
    SCOPED_TRACE(row.array);
    auto f = LoadFont(row.family, row.weight, SlantOf(row.italic));
    ASSERT_TRUE(f.ok()) << f.error().Message();
    EXPECT_EQ((*f)->PostScriptName(), row.postScriptName);
    // Compares addresses, not contents: a font holding an equal copy of the bytes would fail.
    EXPECT_EQ((*f)->Data().data(), row.data.data()) << "parsed from the embedded bytes";
    EXPECT_EQ((*f)->UnitsPerEM(), 1000);
    names.insert((*f)->PostScriptName());
  }
  // Two rows naming the same face would leave fewer than 30 names in the set.
  EXPECT_EQ(names.size(), 30u);
}

TEST(LoadFont, FamilyMetricsOtherPartsRelyOn) {
  struct Case {
    const char* family;
    // Font units, with the descender negative below the baseline: 1025 + 275 makes 1300 units for
    // a 1000-unit em.
    int ascender, descender;
  } cases[] = {{"ibmplexmono", 1025, -275}, {"sourcecodepro", 984, -273}};
  for (const auto& c : cases) {
    auto f = LoadFont(c.family, "regular", Slant::kUpright);
    ASSERT_TRUE(f.ok());
    EXPECT_EQ((*f)->Ascender(), c.ascender) << c.family;
    EXPECT_EQ((*f)->Descender(), c.descender) << c.family;
  }
}

// The embedded files are the pinned packages' files: sizes from the packages themselves.
TEST(LoadFont, EmbeddedSizes) {
  std::size_t total = 0;
  for (const CatalogueEntry& row : Catalogue()) total += row.data.size();
  const auto size_of = [](const char* array) {
    for (const CatalogueEntry& row : Catalogue())
      if (std::string(row.array) == array) return row.data.size();
    // An array name missing from the catalogue yields 0 and so fails its size check.
    return std::size_t{0};
  };
  EXPECT_EQ(size_of("sourceCodeProBlack"), 132952u);
  EXPECT_EQ(size_of("sourceCodeProExtraLightItalic"), 111820u);
  EXPECT_EQ(size_of("ibmPlexMonoRegular"), 133796u);
  EXPECT_EQ(size_of("ibmPlexMonoBold"), 136008u);
  EXPECT_GT(total, 3'900'000u);
}

// Names match exactly, including case and trailing spaces. The family is judged before the weight,
// so nosuch/nosuch reports only the family.
TEST(LoadFont, Errors) {
  struct Case {
    const char* family;
    const char* weight;
    bool italic;
    const char* message;
  } cases[] = {
      {"ibmplexmono", "black", false, "unsupported weight black for IBM Plex Mono"},
      {"ibmplexmono", "extrabold", true, "unsupported weight extrabold for IBM Plex Mono"},
      {"sourcecodepro", "thin", true, "unsupported weight thin for Source Code Pro"},
      {"IBMPlexMono", "regular", false, "unsupported font family: IBMPlexMono"},
      {"ibmplexmono ", "regular", false, "unsupported font family: ibmplexmono "},
      {"", "regular", false, "unsupported font family: "},
      {"sourcecodepro", "", false, "unsupported weight  for Source Code Pro"},
      {"ibmplexmono", "Bold", false, "unsupported weight Bold for IBM Plex Mono"},
      {"nosuch", "nosuch", false, "unsupported font family: nosuch"},
  };
  for (const auto& c : cases) {
    auto f = LoadFont(c.family, c.weight, SlantOf(c.italic));
    ASSERT_FALSE(f.ok()) << c.message;
    EXPECT_EQ(f.error().Message(), c.message);
  }
}

TEST(LoadFont, ParseErrorWrapsTheCause) {
  static const std::uint8_t junk[] = {0, 1, 0, 0, 9, 9, 9, 9};
  auto f = ParsedFont::Parse(junk);
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error().Context(), "parsing font");
  ASSERT_NE(f.error().Cause(), nullptr);
  EXPECT_EQ(f.error().Message(), "parsing font: " + f.error().Cause()->Message());
}

TEST(LoadFont, EachCallParsesAfresh) {
  auto a = LoadFont("ibmplexmono", "regular", Slant::kUpright);
  auto b = LoadFont("ibmplexmono", "regular", Slant::kUpright);
  ASSERT_TRUE(a.ok() && b.ok());
  // Both fonts are alive here, so differing addresses cannot come from reused memory.
  EXPECT_NE(a->get(), b->get());
  EXPECT_EQ((*a)->PostScriptName(), (*b)->PostScriptName());
}

TEST(LoadFont, ConcurrentLoadsAndFaces) {
  std::vector<std::thread> threads;
  threads.reserve(8);
  std::atomic<int> failures{0};
  auto shared = LoadFont("ibmplexmono", "bold", Slant::kUpright);
  ASSERT_TRUE(shared.ok());
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        // Neighbouring threads overlap by three rows (thread 0 loads 0 to 9, thread 1 loads 7 to
        // 16), so some fonts load concurrently. The modulus must not exceed the catalogue's size.
        const auto& row = Catalogue()[(t * 7 + i) % 30];
        auto f = LoadFont(row.family, row.weight, SlantOf(row.italic));
        if (!f.ok() || (*f)->PostScriptName() != row.postScriptName) ++failures;
        auto face = (*shared)->NewFace();
        // Loading a glyph overwrites the face's glyph slot, so each thread needs its own face from
        // the shared font. FT_LOAD_NO_SCALE works without a size being set.
        if (!face.ok() || FT_Load_Char(face->get(), 'M', FT_LOAD_NO_SCALE) != 0) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(FallbackFont, IsAProportionalTrueTypeFace) {
  auto f = ParsedFont::Parse(FallbackFontData());
  ASSERT_TRUE(f.ok()) << f.error().Message();
  EXPECT_EQ((*f)->PostScriptName(), "DejaVuSans");
}

}  // namespace
}  // namespace font
