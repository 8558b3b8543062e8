#pragma once

#include <string_view>

namespace base {

// Writes "YYYY/MM/DD HH:MM:SS message\n" (local time) to standard error with a single
// write, so lines from different threads never mix.
void Log(std::string_view message);

// Logs the message, flushes standard output and ends the process with status 1.
[[noreturn]] void Fatal(std::string_view message);

// Writes text to standard output with a single write (diagnostic lines, no prefix).
void Print(std::string_view text);

}  // namespace base
