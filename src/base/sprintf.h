#pragma once

#include <fmt/printf.h>

#include <exception>
#include <string>
#include <string_view>

namespace base {

// Formats printf-style; a format that fmt rejects is written as it stands.
template <typename... Args>
std::string Sprintf(std::string_view format, const Args&... args) {
  try {
    return fmt::sprintf(format, args...);
  } catch (const std::exception&) {
    return std::string(format);
  }
}

}  // namespace base
