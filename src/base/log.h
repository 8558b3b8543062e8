#pragma once

#include <string_view>

namespace base {

// Writes "YYYY/MM/DD HH:MM:SS message\n" (local time) to standard error with a single
// write, so lines from different threads never mix. A line that cannot be written within
// about 100 ms (a full pipe whose reader stopped reading) is dropped, and so is one that
// fails (EPIPE, EIO): logging never blocks the program for long and never ends it. A
// message is one line: its control characters are escaped (EscapeControls: "\n", "\x1b"),
// so that no value in it (a device path from the command line, a text from the machine)
// can end the line and forge another, or steer the terminal that shows it.
void Log(std::string_view message);

// Logs the message, flushes standard output and ends the process with status 1.
[[noreturn]] void Fatal(std::string_view message);

// Writes text to standard output with a single write (diagnostic lines, no prefix), with
// the same deadline as Log.
void Print(std::string_view text);

}  // namespace base
