// /proc/meminfo: the parser and the reader; used memory never exceeds the total and its
// percentage stays within 0 to 100.

#include <cmath>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "sysstat/sysstat.h"

// Parses the whole input as one text, checks the arithmetic of the result, then has LinuxReader
// read the same bytes from a scratch tree and compares the two outcomes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  base::Result<sysstat::VirtualMemoryStat> parsed = sysstat::ParseMemInfo(text);
  if (parsed.ok()) {
    fuzz::Check(parsed->Used <= parsed->Total, "used beyond total");
    // With a total of 100 and 30 available, used must be 70 or 0; zero passes whatever the other
    // two are.
    fuzz::Check(parsed->Used == 0 || parsed->Used == parsed->Total - parsed->Available,
                "used is not total less available");
    fuzz::Check(parsed->UsedPercent >= 0 && parsed->UsedPercent <= 100, "percentage",
                std::to_string(parsed->UsedPercent));
  }

  fuzz::ScratchRoot& root = fuzz::ScratchRoot::Get();
  root.Write("proc/meminfo", text);
  sysstat::LinuxReader reader(root.Path());
  base::Result<sysstat::VirtualMemoryStat> read = reader.VirtualMemory();
  // Success must match on both sides, so testing read alone below also guarantees that parsed
  // holds a value.
  fuzz::Check(read.ok() == parsed.ok(), "reader and parser disagree");
  if (read.ok()) {
    fuzz::Check(read->Total == parsed->Total && read->Used == parsed->Used,
                "reader and parser disagree");
  }
  return 0;
}
