// Cost of one display frame against a plain copy of a frame's bytes, in the same run.
//
// A frame is a 147 x 40 grid at a 13 x 27 cell (a 1911 x 1080 image) written to an
// in-memory 1920 x 1080 device; the reference copies 1920 x 1080 x 4 = 8,294,400 bytes.
// After the usual table, every benchmark's time is given as a multiple of the reference.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <iomanip>
#include <map>
#include <string>
#include <vector>

#include "fbdraw/display.h"
#include "fbdraw/fb_device_memory.h"

namespace {

using fbdraw::CharGrid;

constexpr std::size_t kFrameBytes = 1920 * 1080 * 4;
constexpr const char* kReference = "BM_Memcpy";

void BM_Memcpy(benchmark::State& state) {
  std::vector<std::uint8_t> src(kFrameBytes, 0x5A), dst(kFrameBytes);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), kFrameBytes);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_Memcpy);

// Coloured bands; with text, every cell of every other row holds a letter.
CharGrid SampleGrid(bool text) {
  CharGrid g(147, 40);
  g.FontSize = 24;
  g.CharWidth = 13;
  g.CharHeight = 27;
  const fbdraw::RGBA bands[] = {fbdraw::Black, fbdraw::Gray30, fbdraw::Red, fbdraw::Gray60};
  for (int y = 0; y < g.Height; ++y) {
    for (int x = 0; x < g.Width; ++x) {
      fbdraw::Cell& c = g.At(x, y);
      c.Background = bands[(x / 10 + y) % 4];
      if (text && y % 2 == 0) c.Rune = U'A' + (x + y) % 26;
    }
  }
  return g;
}

// Write at the depth in range(0) (32: the common layout's fast path; 24: field by field),
// text in range(1).
void BM_Write(benchmark::State& state) {
  const auto bits = static_cast<std::uint32_t>(state.range(0));
  fbdraw::MemoryFbDeviceOps ops;
  ops.Add("/dev/fb0", fbdraw::NewMemoryFbDevice(1920, 1080, bits));
  auto display = fbdraw::NewFBDisplay("/dev/fb0", ops);
  if (!display.ok()) return state.SkipWithError(display.error().Message().c_str());
  CharGrid grid = SampleGrid(state.range(1) != 0);
  for (auto _ : state) {
    if (auto st = (*display)->Write(grid); !st.ok()) {
      return state.SkipWithError(st.error().Message().c_str());
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Write)->ArgNames({"bits", "text"})->Args({32, 0})->Args({24, 0})->Args({32, 1});

// The rendering alone, which Write includes.
void BM_Render(benchmark::State& state) {
  CharGrid grid = SampleGrid(state.range(0) != 0);
  for (auto _ : state) {
    auto image = grid.Render();
    benchmark::DoNotOptimize(image);
  }
}
BENCHMARK(BM_Render)->ArgName("text")->Arg(0)->Arg(1);

// The console table, then each time as a multiple of the reference's.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Colour only on a terminal.
  RatioReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
        times_[r.benchmark_name()] = r.GetAdjustedRealTime();
        order_.push_back(r.benchmark_name());
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto ref = times_.find(kReference);
    if (ref == times_.end() || ref->second <= 0) return;
    std::ostream& out = GetOutputStream();
    out << "\nTime relative to " << kReference << " (" << kFrameBytes << " bytes):\n";
    for (const std::string& name : order_) {
      out << "  " << std::left << std::setw(28) << name << std::right << std::fixed
          << std::setprecision(2) << times_[name] / ref->second << "x\n";
    }
  }

 private:
  std::map<std::string, double> times_;
  std::vector<std::string> order_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
