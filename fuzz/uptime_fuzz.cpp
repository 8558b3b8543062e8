// /proc/uptime: the parser, the reader's file path and the duration text of whatever it
// gives (any count of nanoseconds, the most negative one too).

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "sysstat/sysstat.h"

namespace {

// "1h2m5s", "5m0s", "45s", optionally after a minus sign.
bool IsDurationText(const std::string& s) {
  std::size_t i = s.rfind('-', 0) == 0 ? 1 : 0;
  if (i == s.size()) return false;
  const char* units = "hms";
  bool digits = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      digits = true;
      continue;
    }
    const char* u = std::strchr(units, c);
    if (u == nullptr || c == '\0' || !digits) return false;
    units = u + 1;
    digits = false;
  }
  return !digits && s.back() == 's';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  base::Result<std::chrono::nanoseconds> parsed = sysstat::ParseUptime(text);
  if (parsed.ok()) {
    const std::string shown = sysstat::FormatDuration(*parsed);
    fuzz::Check(IsDurationText(shown), "duration text", shown);
  }

  fuzz::ScratchRoot& root = fuzz::ScratchRoot::Get();
  root.Write("proc/uptime", text);
  sysstat::LinuxReader reader(root.Path());
  base::Result<std::chrono::nanoseconds> read = reader.Uptime();
  fuzz::Check(read.ok() == parsed.ok(), "the reader and the parser disagree");
  if (read.ok()) fuzz::Check(*read == *parsed, "the reader and the parser disagree");

  // The input's first eight bytes as a duration, so that every count is tried.
  if (size >= 8) {
    std::int64_t ns;
    std::memcpy(&ns, data, sizeof ns);
    const std::string shown = sysstat::FormatDuration(std::chrono::nanoseconds(ns));
    fuzz::Check(IsDurationText(shown), "duration text", shown);
  }
  return 0;
}
