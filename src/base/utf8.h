#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace base {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes UTF-8 into code points. Every byte that is not part of a valid sequence
// (stray continuation bytes, truncated or overlong sequences, surrogates, values above
// U+10FFFF) becomes one U+FFFD.
std::vector<char32_t> DecodeUtf8(std::string_view text);

// Calls fn(code point) for each code point of text, decoded as DecodeUtf8 does, without
// allocating. Returns the number of code points.
template <typename Fn>
std::size_t ForEachCodePoint(std::string_view text, Fn&& fn);

// Number of code points DecodeUtf8 would return.
std::size_t CountCodePoints(std::string_view text);

// Appends the UTF-8 form of r; a value that is not a Unicode scalar value is written as
// U+FFFD.
void AppendUtf8(std::string& out, std::int32_t r);

// True for 0..0x10FFFF except the surrogates.
constexpr bool IsScalarValue(std::int32_t r) {
  return r >= 0 && r <= 0x10FFFF && !(r >= 0xD800 && r <= 0xDFFF);
}

// The longest prefix of text holding at most n code points (never cuts a sequence).
std::string_view PrefixCodePoints(std::string_view text, std::size_t n);

// text with every C0 control (U+0000 to U+001F), DEL and C1 control (U+0080 to U+009F,
// encoded as C2 80 to C2 9F) replaced by one space; everything else, invalid bytes
// included, stays as it is. Output of other programs may hold tabs, line ends or escape
// sequences that a font has no glyph for.
std::string ControlsToSpaces(std::string_view text);

// text with the same controls written as escapes, so that a value put into a line of text
// cannot end the line or steer a terminal: "\n", "\r", "\t", other C0 controls and DEL as
// "\x1b" (two lowercase hex digits), C1 controls as "\u009b". Everything else, backslashes
// and invalid bytes included, stays as it is.
std::string EscapeControls(std::string_view text);

namespace internal {
// Decodes one code point at text[i]; returns its length in bytes (1 for an invalid byte,
// which yields U+FFFD).
std::size_t DecodeOne(std::string_view text, std::size_t i, char32_t& out);
}  // namespace internal

template <typename Fn>
std::size_t ForEachCodePoint(std::string_view text, Fn&& fn) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c;
    i += internal::DecodeOne(text, i, c);
    fn(c);
    ++count;
  }
  return count;
}

}  // namespace base
