// /proc/cpuinfo (the input before its first NUL byte) and the cpufreq maximum frequency of
// every processor it names (the rest): the parser, the core count and the reader.

#include <cmath>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "sysstat/sysstat.h"

// Feeds one text to the parser directly and then to a reader over a scratch tree, and aborts when
// the two differ in entry count or a result leaves its bounds. The tree outlives the call, so its
// files are rewritten before each reader is built.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [cpuinfo, khz] =
      fuzz::SplitAtNul(std::string_view(reinterpret_cast<const char*>(data), size));

  const std::vector<sysstat::CPUInfoStat> entries = sysstat::ParseCpuInfo(cpuinfo);
  const int cores = sysstat::PhysicalCoreCount(entries);
  fuzz::Check(cores >= 0 && static_cast<std::size_t>(cores) <= entries.size(),
              "more cores than processors");
  // Together with the bound above, a single entry must give exactly 1 core; only an empty list may
  // give 0.
  fuzz::Check(entries.empty() || cores > 0, "processors but no core");
  for (const sysstat::CPUInfoStat& e : entries) {
    fuzz::Check(e.CPU >= 0, "negative processor number");
    fuzz::Check(std::isfinite(e.Mhz) && e.Mhz >= 0, "frequency", std::to_string(e.Mhz));
  }
  base::Result<double> mhz = sysstat::ParseKhzAsMhz(khz);
  // Text that fails to parse is an accepted outcome.
  if (mhz.ok()) fuzz::Check(*mhz > 0, "a frequency that is not positive");

  fuzz::ScratchRoot& root = fuzz::ScratchRoot::Get();
  root.Write("proc/cpuinfo", cpuinfo);
  root.Write("proc/stat", "cpu 1 2 3 4\ncpu0 1 2 3 4\n");
  // Processors 0 to 3 have the frequency file; others have none.
  for (int cpu = 0; cpu < 4; ++cpu) {
    root.Write("sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/cpufreq/cpuinfo_max_freq",
               khz);
  }
  sysstat::LinuxReader reader(root.Path());
  base::Result<std::vector<sysstat::CPUInfoStat>> info = reader.CPUInfo();
  // Only the number of entries is compared; checking ok() first also guards the dereference below.
  fuzz::Check(info.ok() && info->size() == entries.size(), "reader and parser disagree");
  for (const sysstat::CPUInfoStat& e : *info) {
    // NaN passes this negated test, unlike the finite check on parsed entries.
    fuzz::Check(!(e.Mhz < 0), "negative frequency");
  }
  base::Result<int> logical = reader.Counts(sysstat::CpuUnit::kLogical);
  base::Result<int> physical = reader.Counts(sysstat::CpuUnit::kPhysicalCore);
  fuzz::Check(logical.ok() && physical.ok(), "counts fail with a /proc/stat to fall back on");
  // This also forces at least 1 logical processor, even when cpuinfo yields no entries.
  fuzz::Check(*physical >= 1 && *physical <= *logical, "physical beyond logical",
              std::to_string(*physical) + " > " + std::to_string(*logical));
  return 0;
}
