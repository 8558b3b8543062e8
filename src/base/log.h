#pragma once

#include <string_view>

namespace base {

// Writes "YYYY/MM/DD HH:MM:SS message\n" (local time) to standard error with a single
// write, so lines from different threads never mix. A line that cannot be written within
// about 100 ms (a full pipe whose reader stopped reading) is dropped, and so is one that
// fails (EPIPE, EIO): logging never blocks the program for long and never ends it.
void Log(std::string_view message);

// Logs the message, flushes standard output and ends the process with status 1.
[[noreturn]] void Fatal(std::string_view message);

// Writes text to standard output with a single write (diagnostic lines, no prefix), with
// the same deadline as Log.
void Print(std::string_view text);

}  // namespace base
