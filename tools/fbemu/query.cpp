/*
 * Turns a question given as words into text about an image, and compares such text with an
 * expected value. Check splits its line at the operator and hands the left part to Answer, which
 * picks a branch by the first word and parses any colour and rectangle before it reads pixels.
 * Malformed input comes back as false with a message, so a check that merely does not hold still
 * returns true.
 */
#include "query.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <map>
#include <sstream>

namespace fbemu {
namespace {

struct Rect {
  int x0, y0, x1, y1;  // half-open, clipped to the image
};

// Succeeds only if the whole string is consumed: "-3" parses, while "12px", "+3", the empty string
// and a value too large for long fail.
bool ParseInt(const std::string& s, long* out) {
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && end == s.data() + s.size() && !s.empty();
}

bool ParseColour(const std::string& s, std::uint32_t* out) {
  // The '#' is dropped only from a seven-character word, so "#12345" still has six characters here
  // and fails at the '#' in from_chars.
  std::string hex = s.size() == 7 && s[0] == '#' ? s.substr(1) : s;
  if (hex.size() != 6) return false;
  auto [end, ec] = std::from_chars(hex.data(), hex.data() + 6, *out, 16);
  return ec == std::errc() && end == hex.data() + 6;
}

std::string ColourText(std::uint32_t c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%06x", c);
  return buf;
}

// Words [from, from + 4) as a rectangle, or the whole image when there are none.
bool ParseRect(const Image& image, const std::vector<std::string>& w, std::size_t from, Rect* r,
               std::string* error) {
  *r = {0, 0, image.width, image.height};
  if (w.size() == from) return true;
  long v[4];
  if (w.size() != from + 4) {
    *error = "a rectangle is X Y W H";
    return false;
  }
  for (int i = 0; i < 4; ++i) {
    if (!ParseInt(w[from + i], &v[i])) {
      *error = "not a number: " + w[from + i];
      return false;
    }
  }
  // Both edges are clipped separately, so a part outside shortens the rectangle: X -10 with W 30
  // gives columns 0 to 19.
  auto clip = [](long a, int hi) { return static_cast<int>(std::clamp<long>(a, 0, hi)); };
  *r = {clip(v[0], image.width), clip(v[1], image.height), clip(v[0] + v[2], image.width),
        clip(v[1] + v[3], image.height)};
  // A negative W or H would put the end before the start; raising it leaves an empty rectangle,
  // which the pixel loops skip.
  r->x1 = std::max(r->x1, r->x0);
  r->y1 = std::max(r->y1, r->y0);
  return true;
}

// The map keeps colours in ascending order, which decides ties in the histogram answer.
std::map<std::uint32_t, long> Histogram(const Image& image, const Rect& r) {
  std::map<std::uint32_t, long> counts;
  for (int y = r.y0; y < r.y1; ++y) {
    for (int x = r.x0; x < r.x1; ++x) ++counts[image.Colour(x, y)];
  }
  return counts;
}

bool Bbox(const Image& image, const std::vector<std::string>& w, std::string* answer,
          std::string* error) {
  std::uint32_t background = 0;
  if (w.size() > 1 && !ParseColour(w[1], &background)) {
    *error = "not a colour: " + w[1];
    return false;
  }
  Rect r;
  // A rectangle can only follow a colour, because word 1 is taken as the background whenever it is
  // present.
  if (!ParseRect(image, w, w.size() > 1 ? 2 : 1, &r, error)) return false;
  // The bounds start inverted, so the first differing pixel sets all four, and x1 < x0 afterwards
  // means none was found. Pixels at 3,2 and 7,4 give "3 2 5 3", the last two being width and
  // height with both ends included.
  int x0 = r.x1, y0 = r.y1, x1 = r.x0 - 1, y1 = r.y0 - 1;
  for (int y = r.y0; y < r.y1; ++y) {
    for (int x = r.x0; x < r.x1; ++x) {
      if (image.Colour(x, y) == background) continue;
      x0 = std::min(x0, x);
      x1 = std::max(x1, x);
      y0 = std::min(y0, y);
      y1 = std::max(y1, y);
    }
  }
  if (x1 < x0) {
    *answer = "none";
  } else {
    *answer = std::to_string(x0) + " " + std::to_string(y0) + " " + std::to_string(x1 - x0 + 1) +
              " " + std::to_string(y1 - y0 + 1);
  }
  return true;
}

std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

std::string Join(const std::vector<std::string>& words, std::size_t from, std::size_t to) {
  std::string s;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) s += ' ';
    s += words[i];
  }
  return s;
}

}  // namespace

bool Answer(const Image& image, const std::vector<std::string>& w, std::string* answer,
            std::string* error) {
  const std::string what = w.empty() ? "" : w[0];
  Rect r;
  if (what == "size" && w.size() == 1) {
    *answer = std::to_string(image.width) + " " + std::to_string(image.height);
    return true;
  }
  if (what == "pixel" && w.size() == 3) {
    long x = 0, y = 0;
    // Range is tested on the long values, before the casts to int below could cut them down.
    if (!ParseInt(w[1], &x) || !ParseInt(w[2], &y) || x < 0 || y < 0 || x >= image.width ||
        y >= image.height) {
      *error = "pixel " + w[1] + " " + w[2] + " is not inside the image";
      return false;
    }
    *answer = ColourText(image.Colour(static_cast<int>(x), static_cast<int>(y)));
    return true;
  }
  if (what == "colours" || what == "histogram") {
    if (!ParseRect(image, w, 1, &r, error)) return false;
    auto counts = Histogram(image, r);
    if (what == "colours") {
      *answer = std::to_string(counts.size());
      return true;
    }
    std::vector<std::pair<std::uint32_t, long>> sorted(counts.begin(), counts.end());
    // Stable, so colours with equal counts stay in ascending order and the output is repeatable.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    answer->clear();
    // Appended piece by piece: a "" or "\n" literal added to the temporary strings makes
    // GCC 12 at -O3 report a (false) overlapping memcpy.
    for (const auto& [colour, n] : sorted) {
      if (!answer->empty()) *answer += '\n';
      *answer += ColourText(colour);
      *answer += ' ';
      *answer += std::to_string(n);
    }
    return true;
  }
  if (what == "count" && w.size() >= 2) {
    std::uint32_t colour = 0;
    if (!ParseColour(w[1], &colour)) {
      *error = "not a colour: " + w[1];
      return false;
    }
    if (!ParseRect(image, w, 2, &r, error)) return false;
    long n = 0;
    for (int y = r.y0; y < r.y1; ++y) {
      for (int x = r.x0; x < r.x1; ++x) n += image.Colour(x, y) == colour;
    }
    *answer = std::to_string(n);
    return true;
  }
  if (what == "bbox") return Bbox(image, w, answer, error);
  if (what == "save" && w.size() == 2) {
    if (!WritePng(w[1], image, error)) return false;
    *answer = "saved";
    return true;
  }
  *error = "unknown question: " + Join(w, 0, w.size());
  // A known question with the wrong number of words ends here too, for instance "size 1".
  return false;
}

bool Check(const Image& image, const std::string& check, bool* passed, std::string* message) {
  static const std::string kOps[] = {"=", "==", "!=", "<", "<=", ">", ">="};
  std::vector<std::string> w = Words(check);
  // The first word that equals an operator splits the check, so operators need spaces around them:
  // "count ff0000 > 10" works, "size=3" has none.
  auto op = std::find_if(w.begin(), w.end(), [](const std::string& s) {
    return std::find(std::begin(kOps), std::end(kOps), s) != std::end(kOps);
  });
  if (op == w.end() || op == w.begin()) {
    *message = "not a check (QUESTION OP EXPECTED): " + check;
    return false;
  }
  std::size_t at = static_cast<std::size_t>(op - w.begin());
  std::vector<std::string> question(w.begin(), op);
  // Joining with single spaces evens out the spacing, so an expected "800   600" matches the
  // answer "800 600".
  std::string expected = Join(w, at + 1, w.size());
  std::string answer, error;
  // The question really runs, so a check on "save" writes its file.
  if (!Answer(image, question, &answer, &error)) {
    *message = error;
    return false;
  }
  // Colours and other words compare as text; sizes of one word as numbers too.
  long a = 0, e = 0;
  // Both sides must be single integers: "7" equals "007", but "800 600" is compared as text. An
  // expected colour with letters therefore has to be written as ColourText prints it, in lower
  // case without '#'.
  bool numeric = ParseInt(answer, &a) && ParseInt(expected, &e);
  const std::string& o = *op;
  if (o == "=" || o == "==") {
    *passed = numeric ? a == e : answer == expected;
  } else if (o == "!=") {
    *passed = numeric ? a != e : answer != expected;
  } else if (!numeric) {
    *message = "'" + o + "' compares numbers: " + check;
    return false;
  } else {
    *passed = o == "<" ? a < e : o == "<=" ? a <= e : o == ">" ? a > e : a >= e;
  }
  *message = std::string(*passed ? "ok: " : "FAILED: ") + Join(question, 0, question.size()) +
             " is " + answer + (*passed ? "" : ", expected " + o + " " + expected);
  return true;
}

}  // namespace fbemu
