#pragma once

// Small text helpers of the sysstat parsers (internal to the component).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sysstat::text {

// The text split at runs of white space (base::IsSpace), empty fields dropped.
std::vector<std::string_view> Fields(std::string_view s);
// The text split at line feeds; no empty last line for a final line feed.
std::vector<std::string_view> Lines(std::string_view s);
// A whole text as a decimal unsigned number; nullopt on anything else.
std::optional<std::uint64_t> ParseUint(std::string_view s);
// A whole text as a decimal floating-point number (an optional sign, "inf" and "nan"
// accepted, no hexadecimal); nullopt on anything else. Independent of the locale.
std::optional<double> ParseDouble(std::string_view s);
// The text in double quotes, with quotes, backslashes and control bytes escaped.
std::string Quote(std::string_view s);
// a * b, or the largest value when that overflows.
std::uint64_t MulSat(std::uint64_t a, std::uint64_t b);

}  // namespace sysstat::text
