#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace font {

// A weight name ("thin" ... "black"; any other text is kept too and selects no face), held
// as a small number: a cell that names its weight copies and compares as plain words, where
// a string would cost a compare of text in every frame's look for changed cells. Equal
// names have equal numbers, so comparing numbers is comparing names exactly.
//
// The names live in one table for the whole process. "" and the nine weights the catalogue
// knows are there from the start; other names are added when first named, up to
// kMaxAddedNames names or kMaxAddedBytes of text. Past that a new name is not kept: it
// reads back as kUnlistedName, which like any unknown weight selects no face.
class FontWeight {
 public:
  static constexpr std::size_t kMaxAddedNames = 4096;
  static constexpr std::size_t kMaxAddedBytes = std::size_t{1} << 20;
  static constexpr std::string_view kUnlistedName = "(unlisted weight)";

  FontWeight() = default;  // ""
  // Implicit, so that weights are given as text.
  FontWeight(std::string_view name);
  FontWeight(const char* name) : FontWeight(std::string_view(name)) {}
  FontWeight(const std::string& name) : FontWeight(std::string_view(name)) {}

  const std::string& Name() const;
  // The number, for tables indexed by weight; the same for equal names in one process.
  std::uint16_t Id() const { return id_; }

  friend bool operator==(const FontWeight&, const FontWeight&) = default;
  friend auto operator<=>(const FontWeight&, const FontWeight&) = default;
  friend bool operator==(const FontWeight& w, std::string_view name) { return w.Name() == name; }
  friend bool operator==(const FontWeight& w, const char* name) { return w.Name() == name; }
  friend bool operator==(const FontWeight& w, const std::string& name) { return w.Name() == name; }

 private:
  std::uint16_t id_ = 0;
};

}  // namespace font
