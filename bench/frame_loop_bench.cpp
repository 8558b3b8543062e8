// What a second screen costs the frame loop: glancer's frames (one sample, then the header
// and the statistics drawn on each screen's grid and written to its display) for one screen
// of 1920 x 1080 against two, 1920 x 1080 and 1280 x 720, on in-memory framebuffers, the
// displays exclusive as on a console in graphics mode. The frame is what dashboard::Dashboard
// does each tick, on this thread.
//   BM_PairScreens/machine:1  the running machine's readings (/proc, statvfs) and a real
//                   `uptime` run each frame, as the program takes them
//   BM_PairScreens/machine:0  the fixed readings of bench/dashboard.h, so that drawing and
//                   writing are all there is: the most a second screen can cost
// Both sides take turns in blocks of whole frames, so that they see the same load of a shared
// machine; the counter "ratio" is the CPU time (the process's and its reaped children's) of a
// two-screen frame over a one-screen frame.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "dashboard.h"
#include "dashboard/font_choice.h"
#include "dashboard/header_wrapper.h"
#include "fastest_reporter.h"
#include "fbdraw/display/fb/fb_display.h"
#include "stat_screen.h"
#include "support/display/fb_device_memory.h"

namespace {

// The process's CPU seconds so far, with those of the children it has reaped.
double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  rusage children{};
  getrusage(RUSAGE_CHILDREN, &children);
  const auto seconds = [](const timeval& v) {
    return static_cast<double>(v.tv_sec) + static_cast<double>(v.tv_usec) * 1e-6;
  };
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9 +
         seconds(children.ru_utime) + seconds(children.ru_stime);
}

// One screen of the loop: an in-memory framebuffer and the grid chosen for its size.
struct Output {
  fbdraw::MemoryFbDeviceOps ops;
  std::unique_ptr<fbdraw::FBDisplay> display;
  fbdraw::CharGrid grid{0, 0};

  explicit Output(std::pair<int, int> pixels) {
    ops.Add("/dev/fb0", fbdraw::NewMemoryFbDevice(static_cast<std::uint32_t>(pixels.first),
                                                  static_cast<std::uint32_t>(pixels.second), 32));
    auto d = fbdraw::NewFBDisplay("/dev/fb0", ops);
    if (!d.ok()) return;
    display = std::move(*d);
    display->SetExclusive(true);
    const dashboard::ScreenNeeds& needs = glancer::kStatScreenNeeds;
    const double size = dashboard::ChooseFontSize(needs, pixels.first, pixels.second);
    const fbdraw::Leading leading =
        dashboard::ChooseLeading(needs, pixels.first, pixels.second, size);
    auto cell = fbdraw::MeasureCharDimensions(dashboard::kFontFamily, size, leading);
    auto cells = fbdraw::CalculateGridSize(pixels.first, pixels.second, dashboard::kFontFamily,
                                           size, leading);
    if (!cell.ok() || !cells.ok()) {
      display.reset();
      return;
    }
    grid = fbdraw::NewCharGrid(cells->first, cells->second);
    grid.FontSize = size;
    grid.CharWidth = cell->Width;
    grid.CharHeight = cell->Height;
  }
};

// glancer's frame loop over some screens.
class Loop {
 public:
  Loop(bool machine, const std::vector<std::pair<int, int>>& screens) {
    auto second = std::make_shared<bench::Second>();
    second_ = second;
    if (machine) {
      screen_ = dashboard::NewHeaderWrapper(glancer::NewSimpleStatScreen());
    } else {
      screen_ = dashboard::NewHeaderWrapper(
          std::make_unique<glancer::SimpleStatScreen>(std::make_shared<bench::FakeReader>(second)),
          std::make_unique<bench::FakeRunner>(second), std::make_unique<bench::FakeClock>(second),
          [] {
            return base::Result<dashboard::SystemIdentity>(
                dashboard::SystemIdentity{"Linux", "glancer-host", "6.1.0-18-amd64", "x86_64"});
          });
    }
    for (const auto& pixels : screens) {
      outputs_.push_back(std::make_unique<Output>(pixels));
      if (!outputs_.back()->display) ok_ = false;
      sizes_.push_back({outputs_.back()->grid.Width, outputs_.back()->grid.Height});
    }
  }
  bool Ok() const { return ok_; }
  // One tick: a sample, then each screen's grid drawn and written.
  bool Frame() {
    ++second_->value;
    if (!screen_->Sample(sizes_).ok()) return false;
    for (auto& out : outputs_) {
      screen_->Draw(out->grid);
      if (!out->display->Write(out->grid).ok()) return false;
    }
    return true;
  }

 private:
  std::shared_ptr<bench::Second> second_;
  std::unique_ptr<dashboard::Screen> screen_;
  std::vector<std::unique_ptr<Output>> outputs_;
  std::vector<dashboard::GridSize> sizes_;
  bool ok_ = true;
};

constexpr int kBlock = 8;

void BM_PairScreens(benchmark::State& state) {
  const bool machine = state.range(0) != 0;
  Loop one(machine, {{1920, 1080}});
  Loop two(machine, {{1920, 1080}, {1280, 720}});
  if (!one.Ok() || !two.Ok()) return state.SkipWithError("cannot open the devices");
  double cpuOne = 0, cpuTwo = 0;
  // Each block after one untimed frame that brings its devices' memory back into the caches.
  const auto block = [](Loop& loop, double& sum) {
    if (!loop.Frame()) return false;
    const double start = CpuSeconds();
    for (int i = 0; i < kBlock; ++i) {
      if (!loop.Frame()) return false;
    }
    sum += CpuSeconds() - start;
    return true;
  };
  for (auto _ : state) {
    const double before = cpuOne + cpuTwo;
    if (!block(one, cpuOne) || !block(two, cpuTwo)) return state.SkipWithError("a frame failed");
    state.SetIterationTime(cpuOne + cpuTwo - before);
  }
  if (cpuOne > 0) state.counters["ratio"] = cpuTwo / cpuOne;
}
BENCHMARK(BM_PairScreens)->ArgName("machine")->Arg(1)->Arg(0)->UseManualTime();

// The ratio of each repetition, and the median: the target is at most 1.3 on the machine's
// readings.
void PrintRatios(const FastestRunReporter& reporter) {
  for (const char* name : {"BM_PairScreens/machine:1", "BM_PairScreens/machine:0"}) {
    std::vector<double> ratios = reporter.Counters(name, "ratio");
    if (ratios.empty()) continue;
    std::sort(ratios.begin(), ratios.end());
    std::printf("%s: two screens / one screen, CPU time: %.2f (min %.2f, max %.2f)\n", name,
                ratios[ratios.size() / 2], ratios.front(), ratios.back());
  }
}

}  // namespace

int main(int argc, char** argv) { return RunWithRatios(argc, argv, PrintRatios); }
