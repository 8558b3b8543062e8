#pragma once

#include <string_view>

namespace base {

// ASCII white space: space, tab, line feed, carriage return, vertical tab, form feed. Bytes
// of multi-byte UTF-8 sequences are never white space.
bool IsSpace(char c);
// The text without the white space at either end.
std::string_view TrimSpace(std::string_view s);

}  // namespace base
