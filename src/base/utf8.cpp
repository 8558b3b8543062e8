/*
 * Converts between UTF-8 bytes and code points, and rewrites control characters in text meant for
 * display. Decoding goes through DecodeOne, which consumes at least one byte per call, so the
 * loops built on it end on any input. The two control filters scan bytes instead, which lets
 * malformed input pass through them unchanged.
 */
#include "base/utf8.h"

namespace base {
namespace internal {

// i must be below text.size(), since the lead byte is read unchecked.
std::size_t DecodeOne(std::string_view text, std::size_t i, char32_t& out) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c0 = b(i);
  if (c0 < 0x80) {
    out = c0;
    return 1;
  }
  std::size_t len;
  char32_t cp;
  char32_t min;
  // C0 and C1 could only begin overlong forms of ASCII, and F5 upwards would exceed U+10FFFF, so
  // they are refused here together with stray continuation bytes.
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    len = 2, cp = c0 & 0x1F, min = 0x80;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    len = 3, cp = c0 & 0x0F, min = 0x800;
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    len = 4, cp = c0 & 0x07, min = 0x10000;
  } else {
    out = kReplacementChar;
    return 1;
  }
  if (i + len > text.size()) {
    out = kReplacementChar;
    return 1;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned char ck = b(i + k);
    // Only the lead byte is consumed on failure, so decoding resumes at the very next byte: E2 82
    // 41 gives U+FFFD, U+FFFD, then 'A'.
    if ((ck & 0xC0) != 0x80) {
      out = kReplacementChar;
      return 1;
    }
    cp = (cp << 6) | (ck & 0x3F);
  }
  // E0 80 80 has a valid shape but yields 0, below min 0x800, so it is overlong; ED A0 80 yields
  // the surrogate 0xD800.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    out = kReplacementChar;
    return 1;
  }
  out = cp;
  return len;
}

}  // namespace internal

std::vector<char32_t> DecodeUtf8(std::string_view text) {
  std::vector<char32_t> out;
  // A byte yields at most one code point, so push_back never reallocates.
  out.reserve(text.size());
  ForEachCodePoint(text, [&](char32_t c) { out.push_back(c); });
  return out;
}

std::size_t CountCodePoints(std::string_view text) {
  return ForEachCodePoint(text, [](char32_t) {});
}

void AppendUtf8(std::string& out, std::int32_t r) {
  if (!IsScalarValue(r)) r = static_cast<std::int32_t>(kReplacementChar);
  const auto u = static_cast<std::uint32_t>(r);
  if (u < 0x80) {
    out.push_back(static_cast<char>(u));
  } else if (u < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (u >> 6)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  } else if (u < 0x10000) {
    // U+20AC becomes E2 82 AC: the top 4 bits, then two groups of 6.
    out.push_back(static_cast<char>(0xE0 | (u >> 12)));
    out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (u >> 18)));
    out.push_back(static_cast<char>(0x80 | ((u >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  }
}

std::string_view PrefixCodePoints(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < text.size(); ++k) {
    char32_t c;
    i += internal::DecodeOne(text, i, c);
  }
  return text.substr(0, i);
}

std::string ControlsToSpaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7f) {
      out += ' ';
    } else if (b == 0xc2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      out += ' ';
      // Skips the pair's second byte, so one control gives one space.
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string EscapeControls(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b == '\n') {
      out += "\\n";
    } else if (b == '\r') {
      out += "\\r";
    } else if (b == '\t') {
      out += "\\t";
    } else if (b < 0x20 || b == 0x7f) {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xf];
    } else if (b == 0xc2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      const auto c = static_cast<unsigned char>(text[++i]);
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace base
