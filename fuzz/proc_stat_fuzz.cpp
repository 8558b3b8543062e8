// /proc/stat: two readings (the input's parts before and after its first NUL byte) through
// the parser, the processor count, the busy percentage and the reader, whose sleeper
// swaps the file between the two readings of its first call; a second call measures from
// the last reading back to the first.

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "sysstat/sysstat.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [first, second] =
      fuzz::SplitAtNul(std::string_view(reinterpret_cast<const char*>(data), size));

  base::Result<sysstat::CPUTimes> before = sysstat::ParseProcStat(first);
  base::Result<sysstat::CPUTimes> after = sysstat::ParseProcStat(second);
  fuzz::Check(sysstat::CountProcStatCPUs(first) >= 0, "negative processor count");
  if (before.ok()) {
    fuzz::Check(before->Busy() <= before->Total(), "busy beyond total");
    fuzz::Check(sysstat::BusyPercent(*before, *before) == 0, "no change is not 0 %");
  }
  if (before.ok() && after.ok()) {
    const double p = sysstat::BusyPercent(*before, *after);
    fuzz::Check(p >= 0 && p <= 100, "busy percentage out of range", std::to_string(p));
  }

  fuzz::ScratchRoot& root = fuzz::ScratchRoot::Get();
  root.Write("proc/stat", first);
  root.Remove("proc/cpuinfo");
  const std::string secondText(second);
  sysstat::LinuxReader reader(
      root.Path(), [&](std::chrono::nanoseconds) { root.Write("proc/stat", secondText); });
  base::Result<std::vector<double>> busy = reader.CPUPercent(std::chrono::milliseconds(100));
  fuzz::Check(busy.ok() == (before.ok() && after.ok()), "reader and parser disagree");
  if (busy.ok()) {
    fuzz::Check(busy->size() == 1, "one value for the machine");
    fuzz::Check(busy->front() >= 0 && busy->front() <= 100, "busy percentage out of range");
  }

  // The next call measures from the last reading, without a sleep, when there is one.
  root.Write("proc/stat", first);
  base::Result<std::vector<double>> again = reader.CPUPercent(std::chrono::milliseconds(100));
  fuzz::Check(again.ok() == (busy.ok() ? before.ok() : before.ok() && after.ok()),
              "reader and parser disagree on the next call");
  if (again.ok()) {
    fuzz::Check(again->size() == 1, "one value for the machine");
    fuzz::Check(again->front() >= 0 && again->front() <= 100, "busy percentage out of range");
  }

  // Without /proc/cpuinfo the processors are counted from /proc/stat.
  root.Write("proc/stat", secondText);
  base::Result<int> counted = reader.Counts(sysstat::CpuUnit::kLogical);
  const int want = sysstat::CountProcStatCPUs(secondText);
  fuzz::Check(counted.ok() == (want > 0), "count from /proc/stat");
  if (counted.ok()) fuzz::Check(*counted == want, "count from /proc/stat");
  return 0;
}
