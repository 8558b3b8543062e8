#pragma once

// A console reporter that also keeps, for every benchmark, its fastest repetition: the one
// least disturbed by other work on a shared machine. The benchmarks print their ratios
// against a reference from these figures.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

class FastestRunReporter : public benchmark::ConsoleReporter {
 public:
  FastestRunReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
      std::string name = r.run_name.function_name;  // without "/manual_time"
      if (!r.run_name.args.empty()) name += "/" + r.run_name.args;
      const double ns = r.real_accumulated_time * 1e9 / static_cast<double>(r.iterations);
      auto [it, inserted] = ns_.try_emplace(name, ns);
      if (!inserted) it->second = std::min(it->second, ns);
      for (const auto& [key, counter] : r.counters) counters_[name][key].push_back(counter.value);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Nanoseconds of the fastest repetition of the benchmark, if it ran.
  std::optional<double> Fastest(const std::string& name) const {
    auto it = ns_.find(name);
    if (it == ns_.end()) return std::nullopt;
    return it->second;
  }

  // A counter of the benchmark's last repetition, if it reported one.
  std::optional<double> Counter(const std::string& name, const std::string& key) const {
    std::vector<double> all = Counters(name, key);
    if (all.empty()) return std::nullopt;
    return all.back();
  }

  // The counter's value in each repetition, in the order they ran.
  std::vector<double> Counters(const std::string& name, const std::string& key) const {
    auto it = counters_.find(name);
    if (it == counters_.end()) return {};
    auto c = it->second.find(key);
    if (c == it->second.end()) return {};
    return c->second;
  }

 private:
  std::map<std::string, double> ns_;
  std::map<std::string, std::map<std::string, std::vector<double>>> counters_;
};

// The main of a benchmark program: runs the benchmarks the command line selects through a
// FastestRunReporter, then prints the program's ratios from its figures.
inline int RunWithRatios(int argc, char** argv, void (*printRatios)(const FastestRunReporter&)) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  FastestRunReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printRatios(reporter);
  benchmark::Shutdown();
  return 0;
}
