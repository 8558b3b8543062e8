#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace fbdraw {

using Bytes = std::vector<std::uint8_t>;

// Where two memories first differ, or "" when they are equal.
inline std::string FirstDifference(const Bytes& got, const Bytes& want) {
  if (got.size() != want.size()) return "size " + std::to_string(got.size());
  auto [g, w] = std::mismatch(got.begin(), got.end(), want.begin());
  if (g == got.end()) return "";
  return "byte " + std::to_string(g - got.begin()) + " is " + std::to_string(*g) + ", want " +
         std::to_string(*w);
}

}  // namespace fbdraw
