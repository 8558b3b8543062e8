// Arbitrary bytes written into a grid at arbitrary positions: through CharGrid::WriteString,
// GridWriter::Write (as an argument and as the format itself) and the meters. Checks the
// decoding against a plain reading of the UTF-8 rules, and that nothing lands outside the
// grid or changes its shape.

#include <fuzzer/FuzzedDataProvider.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "fbdraw/model/grid.h"
#include "fbdraw/model/grid_writer.h"
#include "fuzz_support.h"

namespace {

// One code point at s[i] by the rules: the length its lead byte announces, continuation
// bytes after it, no overlong form, no surrogate, nothing above U+10FFFF; any byte that
// does not start such a sequence is one U+FFFD.
std::size_t ReferenceDecodeOne(std::string_view s, std::size_t i, char32_t& out) {
  const auto u = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  out = base::kReplacementChar;
  const unsigned char lead = u(i);
  if (lead < 0x80) {
    out = lead;
    return 1;
  }
  std::size_t len = 0;
  if ((lead & 0xE0) == 0xC0) len = 2;
  if ((lead & 0xF0) == 0xE0) len = 3;
  if ((lead & 0xF8) == 0xF0) len = 4;
  if (len == 0 || i + len > s.size()) return 1;
  char32_t cp = lead & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    if ((u(i + k) & 0xC0) != 0x80) return 1;
    cp = (cp << 6) | (u(i + k) & 0x3F);
  }
  const char32_t shortest = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
  if (cp < shortest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 1;
  out = cp;
  return len;
}

std::vector<char32_t> ReferenceDecode(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    char32_t c;
    i += ReferenceDecodeOne(s, i, c);
    out.push_back(c);
  }
  return out;
}

void CheckDecoding(std::string_view text, std::size_t prefixLength) {
  const std::vector<char32_t> want = ReferenceDecode(text);
  const std::vector<char32_t> got = base::DecodeUtf8(text);
  fuzz::Check(got == want, "DecodeUtf8 differs from the UTF-8 rules");
  fuzz::Check(base::CountCodePoints(text) == want.size(), "CountCodePoints");

  // Encoding what was decoded gives valid UTF-8 that decodes to the same code points.
  std::string encoded;
  for (char32_t c : got) base::AppendUtf8(encoded, static_cast<std::int32_t>(c));
  fuzz::Check(base::DecodeUtf8(encoded) == got, "re-encoding changes the code points");

  // A prefix of n code points is a prefix of the text that decodes to the first n.
  const std::string_view prefix = base::PrefixCodePoints(text, prefixLength);
  fuzz::Check(text.substr(0, prefix.size()) == prefix, "PrefixCodePoints is not a prefix");
  const std::size_t n = std::min(prefixLength, want.size());
  fuzz::Check(base::DecodeUtf8(prefix) == std::vector<char32_t>(want.begin(), want.begin() + n),
              "PrefixCodePoints cuts a sequence");
}

// The program's formats are constants; the ones made here keep widths and precisions to
// three digits, as a width of a billion would only measure the allocator.
std::string ShortWidths(std::string format) {
  std::string out;
  int digits = 0;
  for (char c : format) {
    digits = c >= '0' && c <= '9' ? digits + 1 : 0;
    if (digits <= 3) out.push_back(c);
  }
  return out;
}

const fbdraw::RGBA kStyles[] = {fbdraw::White, fbdraw::Red, fbdraw::Gray30};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const int width = in.ConsumeIntegralInRange(-2, 40);
  const int height = in.ConsumeIntegralInRange(-2, 6);
  fbdraw::CharGrid grid(width, height);
  const std::size_t cells = grid.Cells.size();
  fuzz::Check(grid.Width >= 0 && grid.Height >= 0 &&
                  cells == static_cast<std::size_t>(grid.Width) * grid.Height,
              "grid shape");

  while (in.remaining_bytes() > 0) {
    const int op = in.ConsumeIntegralInRange(0, 4);
    // Mostly near the grid, sometimes anywhere an int reaches.
    const bool far = in.ConsumeIntegralInRange(0, 7) == 0;
    const int x = far ? in.ConsumeIntegral<int>() : in.ConsumeIntegralInRange(-60, 60);
    const int y = far ? in.ConsumeIntegral<int>() : in.ConsumeIntegralInRange(-3, 9);
    const std::string text = in.ConsumeRandomLengthString(300);
    const fbdraw::RGBA fg = kStyles[in.ConsumeIntegralInRange(0, 2)];
    CheckDecoding(text, in.ConsumeIntegralInRange<std::size_t>(0, 400));

    fbdraw::GridWriter writer(grid);
    writer.MoveAbs(x, y).SetColor(fg).SetItalic(in.ConsumeBool());
    switch (op) {
      case 0: {
        const std::size_t n =
            grid.WriteString(x, y, text, fg, fbdraw::Black, "bold", font::Slant::kUpright);
        fuzz::Check(n == base::CountCodePoints(text), "WriteString count");
        // Each cell of the row that the text covers holds its code point.
        if (y >= 0 && y < grid.Height) {
          const std::vector<char32_t> cps = base::DecodeUtf8(text);
          for (std::size_t i = 0; i < cps.size(); ++i) {
            const long col = static_cast<long>(x) + static_cast<long>(i);
            if (col < 0 || col >= grid.Width) continue;
            fuzz::Check(grid.At(static_cast<int>(col), y).Rune == static_cast<std::int32_t>(cps[i]),
                        "WriteString cell");
          }
        }
        break;
      }
      case 1:
        writer.Write("%s", text);
        break;
      case 2:
        writer.Write(ShortWidths(text));  // the bytes as the format, with no arguments
        break;
      case 3:
        writer.Write(ShortWidths(text), 42, "forty-two", 4.2, 'x');
        break;
      default: {
        const double percent = in.ConsumeFloatingPoint<double>();
        writer.DrawMeter(percent, in.ConsumeIntegralInRange(-5, 120));
        writer.DrawMeterInColor(percent, in.ConsumeIntegralInRange(-5, 120), fbdraw::Yellow);
        break;
      }
    }
    fuzz::Check(grid.Cells.size() == cells, "the grid changed its shape");
  }

  // Every cell holds a Unicode scalar value, and the text form has one per cell.
  for (const fbdraw::Cell& c : grid.Cells) {
    fuzz::Check(base::IsScalarValue(c.Rune), "a cell holds no scalar value");
  }
  const std::string text = grid.ToText();
  const std::size_t lineFeeds = grid.Height > 0 ? static_cast<std::size_t>(grid.Height - 1) : 0;
  fuzz::Check(base::CountCodePoints(text) == cells + lineFeeds, "ToText length");
  return 0;
}
