/*
 * Checks UTF-8 decoding, encoding, prefix cutting and control escaping on in-memory strings,
 * mostly through tables of input and expected output. Decoding and encoding put U+FFFD in place of
 * what is not valid, while escaping passes invalid bytes through unchanged. Each test stands alone
 * and shares no state.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

// Malformed input yields one U+FFFD per rejected byte, not per sequence: E2 96 before an x gives
// two, and the surrogate ED A0 80 gives three.
TEST(Utf8, Decoding) {
  struct Case {
    std::string in;
    std::u32string want;
  } cases[] = {
      {"", U""},
      {"ab", U"ab"},
      {"\xC3\xA9", U"\u00e9"},                            // two-byte
      {"\xE2\x96\x88", U"\u2588"},                        // three-byte
      {"\xF0\x9F\x98\x80", U"\U0001F600"},                // four-byte
      {"\xFF", U"\uFFFD"},                                // invalid byte
      {"\x80x", U"\uFFFDx"},                              // stray continuation
      {"\xC3", U"\uFFFD"},                                // truncated
      {"\xE2\x96x", U"\uFFFD\uFFFDx"},                    // truncated in the middle
      {"\xC0\x80", U"\uFFFD\uFFFD"},                      // overlong
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},            // surrogate
      {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
  };
  for (const auto& c : cases) {
    auto got = DecodeUtf8(c.in);
    EXPECT_EQ(std::u32string(got.begin(), got.end()), c.want) << c.in;
    // The count must agree with the decoder, replacements included, so C0 80 counts as 2.
    EXPECT_EQ(CountCodePoints(c.in), c.want.size());
  }
}

TEST(Utf8, EncodingAndPrefix) {
  std::string s;
  AppendUtf8(s, 0x2500);
  AppendUtf8(s, -1);
  AppendUtf8(s, 0xD800);
  EXPECT_EQ(s, "\u2500\uFFFD\uFFFD");
  EXPECT_EQ(PrefixCodePoints("a\u00e9b", 2), "a\u00e9");
  EXPECT_EQ(PrefixCodePoints("ab", 5), "ab");
  EXPECT_EQ(PrefixCodePoints("ab", 0), "");
}

TEST(Utf8, EscapeControls) {
  // The NUL case passes its length, 7, because a plain literal would end at the NUL.
  const std::pair<std::string, std::string> cases[] = {
      {"/dev/fb0", "/dev/fb0"},
      {"/dev/fb0\n2027/01/01 00:00:00 forged", "/dev/fb0\\n2027/01/01 00:00:00 forged"},
      {"a\rb\tc", "a\\rb\\tc"},
      {"\x1b[2J\x07", "\\x1b[2J\\x07"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"del\x7f", "del\\x7f"},
      {"csi\u009b1m nel\u0085", "csi\\u009b1m nel\\u0085"},    // C1 controls, as UTF-8
      {"m\u00fcll \u00a0 \u2500", "m\u00fcll \u00a0 \u2500"},  // other text as it is
      {"back\\slash \xff\xc2", "back\\slash \xff\xc2"},        // and invalid bytes too
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(EscapeControls(text), want) << text;
}

}  // namespace
}  // namespace base
