// Cost of display frames against a plain copy of as many bytes as the screen holds,
// measured in the same run, on in-memory devices of three sizes.
//
// Frames are glancer's dashboard (bench/dashboard.h) in the grid the program makes: 147 x 40
// cells of 13 x 27 pixels on 1920 x 1080, at 70 points 93 x 29 cells of 41 x 73 on 3840 x
// 2160 and, at 8 points, 80 x 21 cells of 4 x 11 on 320 x 240. For each screen:
//   BM_Memcpy       copies width x height x bytes per pixel (8,294,400 bytes at 1920 x 1080
//                   x 32)
//   BM_FullFrame    Write of a whole frame (a display that is not exclusive draws only those)
//   BM_SteadyFrame  Write of the next second's frame on an exclusive display: what glancer's
//                   display does once a second
//   BM_UnchangedFrame  Write of the same frame again on an exclusive display: nothing to
//                   draw, so the least any steady frame costs (the grid compared with the
//                   last one, the device's samples checked)
//   BM_DrmFullFrame, BM_DrmSteadyFrame  the same on the DRM display over an in-memory DRM
//                   device whose driver uploads on DIRTYFB, as virtio-gpu and USB displays
//                   do (their dumb buffers are system memory, as here): one dumb buffer and
//                   DIRTYFB per frame
//   BM_DrmFlipFullFrame, BM_DrmFlipSteadyFrame  the same over a driver that scans its buffers
//                   out (bochs, the GPUs of PCs and boards): two dumb buffers, a page flip and
//                   DIRTYFB per frame; a steady frame also repaints the last frame's changes
//                   into the buffer it draws on
//   BM_TurnedFullFrame, BM_TurnedSteadyFrame, BM_DrmTurnedFullFrame, BM_DrmTurnedSteadyFrame
//                   the same on the screen turned by 90 degrees, the dashboard laid out on the
//                   turned size (1080 x 1920 and so on)
//   BM_PairTurned, BM_PairDrmTurned, BM_PairDrm, BM_PairDrmFlip  the ratios the targets
//                   name, measured with both sides taking turns in blocks of whole frames
//                   (turned against upright on fbdev and on DRM; DRM with one buffer, and
//                   with two buffers and flips, against fbdev),
//                   so that both see the same load of a shared machine: the counter "ratio"
//                   is the second side's time over the first's, printed as min / median /
//                   max over the repetitions
// with the share of the device memory each Write writes ("written") and its heap
// allocations ("allocs", none once the display has drawn its first frames), and on 1920 x 1080 also
// the whole frames of a grid dense with text (every cell of every other row a letter, on coloured
// bands), at 32 and 24 bits per pixel. Generating the frames is not measured. The report ends with
// each time as a multiple of its screen's copy, taking the fastest of the repetitions
// (--benchmark_repetitions=5; the ratios need the single runs, so not with
// --benchmark_report_aggregates_only). The formats beyond true colour (kFormatScreens) have
// their whole and steady frames against the copy of their own bytes and against the whole
// frame of a true-colour screen of their size; 1-bit DRM (ssd130x) at 128 x 64.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <xf86drm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dashboard.h"
#include "fastest_reporter.h"
#include "fbdraw/display/drm/drm_display.h"
#include "fbdraw/display/fb/fb_display.h"
#include "support/allocation_counter.h"
#include "support/display/drm_device_memory.h"
#include "support/display/fb_device_memory.h"

namespace {

using fbdraw::CharGrid;

struct Screen {
  const char* name;
  std::uint32_t width, height, bits;
  // The formats beyond true colour: a visual of values and greyscale.
  std::uint32_t visual = FB_VISUAL_TRUECOLOR;
  bool grey = false;
  // Bytes of the visible screen (lines just long enough for their pixels).
  std::size_t Bytes() const {
    return bits >= 8 ? std::size_t{width} * height * (bits / 8)
                     : (std::size_t{width} * bits + 7) / 8 * height;
  }
  bool Values() const { return visual != FB_VISUAL_TRUECOLOR || grey || bits < 16; }
};
constexpr Screen kScreens[] = {
    {"1920x1080x32", 1920, 1080, 32},
    {"3840x2160x32", 3840, 2160, 32},
    {"320x240x16", 320, 240, 16},
};
// The formats of small panels and old cards, each beside a true-colour screen of its size:
// 1-bit monochrome in both polarities, 8-bit pseudo colour (the colour map the display
// sets), 8- and 4-bit greyscale.
constexpr Screen kFormatScreens[] = {
    {"128x64x1-mono10", 128, 64, 1, FB_VISUAL_MONO10},
    {"128x32x1-mono01", 128, 32, 1, FB_VISUAL_MONO01},
    {"128x64x32", 128, 64, 32},
    {"800x600x8-pseudocolour", 800, 600, 8, FB_VISUAL_PSEUDOCOLOR},
    {"800x600x32", 800, 600, 32},
    {"320x240x8-grey", 320, 240, 8, FB_VISUAL_PSEUDOCOLOR, true},
    {"320x240x4-grey", 320, 240, 4, FB_VISUAL_STATIC_PSEUDOCOLOR, true},
    {"320x240x32", 320, 240, 32},
};

void BM_Memcpy(benchmark::State& state, Screen s) {
  std::vector<std::uint8_t> src(s.Bytes(), 0x5A), dst(s.Bytes());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * src.size()));
}

// A display on an in-memory device of the screen's size and depth.
struct Device {
  fbdraw::MemoryFbDeviceOps ops;
  std::unique_ptr<fbdraw::FBDisplay> display;
  std::size_t bytes = 0;

  explicit Device(Screen s) {
    auto dev = ops.Add(
        "/dev/fb0",
        s.Values() ? fbdraw::NewMemoryValuesFbDevice(s.width, s.height, s.bits, s.visual, s.grey)
                   : fbdraw::NewMemoryFbDevice(s.width, s.height, s.bits));
    auto d = fbdraw::NewFBDisplay("/dev/fb0", ops);
    if (d.ok()) display = std::move(*d);
    bytes = dev->memory.size();
  }
};

// The DRM display on an in-memory DRM device of the screen's size (16 bits where the screen
// has them) and the named driver: one dumb buffer for a driver that uploads on DIRTYFB, two
// and a page flip per frame for one that scans out; a DIRTYFB call per frame.
template <const char* Driver>
struct DrmDeviceOf {
  fbdraw::MemoryDrmDeviceOps ops;
  std::unique_ptr<fbdraw::DrmDisplay> display;
  std::size_t bytes = 0;

  explicit DrmDeviceOf(Screen s) {
    fbdraw::MemoryDrmDevice mem = fbdraw::NewMemoryDrmDevice(s.width, s.height);
    mem.driver = Driver;
    if (s.bits == 16) mem.caps[DRM_CAP_DUMB_PREFERRED_DEPTH] = 16;
    mem.keepDirties = false;
    ops.Add("/dev/dri/card0", std::move(mem));
    auto d = fbdraw::NewDrmDisplay("/dev/dri/card0", ops);
    if (d.ok()) display = std::move(*d);
    if (display) bytes = display->BufferBytes();
  }
};
constexpr char kUploading[] = "virtio_gpu";
constexpr char kScanningOut[] = "bochs-drm";
constexpr char kOneBit[] = "ssd130x";  // thresholds to 1 bit: black-and-white frames
using DrmDevice = DrmDeviceOf<kUploading>;
using DrmFlipDevice = DrmDeviceOf<kScanningOut>;
using DrmOneBitDevice = DrmDeviceOf<kOneBit>;

// A display of type D drawing the dashboard laid out on its size (turned by rotation), the
// next second's frame before each Write; the first frame is written when it is made.
template <typename D>
struct DashboardOn {
  D dev;
  std::unique_ptr<bench::Dashboard> dashboard;
  std::string error;  // why it cannot draw, when it cannot

  DashboardOn(Screen s, bool exclusive, fbdraw::Rotation rotation) : dev(s) {
    if (!dev.display) {
      error = "cannot open the device";
      return;
    }
    dev.display->SetExclusive(exclusive);
    dev.display->SetRotation(rotation);
    const auto [width, height] = dev.display->PixelSize();
    dashboard = std::make_unique<bench::Dashboard>(width, height);
    if (auto st = dev.display->Write(dashboard->Grid()); !st.ok()) error = st.error().Message();
  }

  // Generates the next frame (neither timed nor counted; unless advance is false, which
  // writes the last one again) and writes it, counting the Write's heap allocations; the
  // seconds the Write took, or a negative number with error set.
  double Next(bool advance = true) {
    if (advance) dashboard->Next();
    testsupport::countingHeap = true;
    const auto start = std::chrono::steady_clock::now();
    const base::Status st = dev.display->Write(dashboard->Grid());
    benchmark::ClobberMemory();
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    testsupport::countingHeap = false;
    if (!st.ok()) {
      error = st.error().Message();
      return -1;
    }
    return took;
  }
};

// Writes frames of the dashboard, the next second's before each Write, laid out on the
// screen turned by rotation.
template <typename D>
void WriteDashboard(benchmark::State& state, Screen s, bool exclusive,
                    fbdraw::Rotation rotation = fbdraw::Rotation::k0, bool advance = true) {
  DashboardOn<D> side(s, exclusive, rotation);
  if (!side.error.empty()) return state.SkipWithError(side.error.c_str());
  double written = 0;
  const std::uint64_t allocated = testsupport::heapAllocations.load();
  for (auto _ : state) {
    // Only the Write is timed: pausing the benchmark's clock costs more than a small frame.
    const double took = side.Next(advance);
    if (took < 0) return state.SkipWithError(side.error.c_str());
    state.SetIterationTime(took);
    written += static_cast<double>(side.dev.display->LastWriteBytes());
  }
  state.counters["written"] = benchmark::Counter(written / static_cast<double>(side.dev.bytes),
                                                 benchmark::Counter::kAvgIterations);
  state.counters["allocs"] =
      benchmark::Counter(static_cast<double>(testsupport::heapAllocations.load() - allocated),
                         benchmark::Counter::kAvgIterations);
}

// Whole frames of two displays of one screen taking turns, kBlock timed frames each, each
// block after one untimed frame that brings its device's memory back into the caches. Both
// sides then see the same load of a shared machine, which separate benchmarks a second
// apart do not; "ratio" is B's time over A's, summed over the repetition's blocks.
constexpr int kBlock = 8;
template <typename A, typename B>
void CompareWholeFrames(benchmark::State& state, Screen s, fbdraw::Rotation rotationA,
                        fbdraw::Rotation rotationB) {
  DashboardOn<A> a(s, false, rotationA);
  if (!a.error.empty()) return state.SkipWithError(a.error.c_str());
  DashboardOn<B> b(s, false, rotationB);
  if (!b.error.empty()) return state.SkipWithError(b.error.c_str());
  double sumA = 0, sumB = 0;
  auto block = [](auto& side, double& sum) {
    if (side.Next() < 0) return false;
    for (int i = 0; i < kBlock; ++i) {
      const double took = side.Next();
      if (took < 0) return false;
      sum += took;
    }
    return true;
  };
  for (auto _ : state) {
    const double beforeA = sumA, beforeB = sumB;
    if (!block(a, sumA)) return state.SkipWithError(a.error.c_str());
    if (!block(b, sumB)) return state.SkipWithError(b.error.c_str());
    state.SetIterationTime(sumA - beforeA + sumB - beforeB);
  }
  if (sumA > 0) state.counters["ratio"] = sumB / sumA;
}

void BM_FullFrame(benchmark::State& state, Screen s) { WriteDashboard<Device>(state, s, false); }
void BM_DrmOneBitFullFrame(benchmark::State& state, Screen s) {
  WriteDashboard<DrmOneBitDevice>(state, s, false);
}
void BM_DrmOneBitSteadyFrame(benchmark::State& state, Screen s) {
  WriteDashboard<DrmOneBitDevice>(state, s, true);
}
void BM_SteadyFrame(benchmark::State& state, Screen s) { WriteDashboard<Device>(state, s, true); }
void BM_UnchangedFrame(benchmark::State& state, Screen s) {
  WriteDashboard<Device>(state, s, true, fbdraw::Rotation::k0, false);
}
void BM_DrmFullFrame(benchmark::State& state, Screen s) {
  WriteDashboard<DrmDevice>(state, s, false);
}
void BM_DrmSteadyFrame(benchmark::State& state, Screen s) {
  WriteDashboard<DrmDevice>(state, s, true);
}
void BM_DrmFlipFullFrame(benchmark::State& state, Screen s) {
  WriteDashboard<DrmFlipDevice>(state, s, false);
}
void BM_DrmFlipSteadyFrame(benchmark::State& state, Screen s) {
  WriteDashboard<DrmFlipDevice>(state, s, true);
}
// Turned by 90 degrees, the writer's costliest turn: each band's columns become short rows.
void BM_TurnedFullFrame(benchmark::State& state, Screen s) {
  WriteDashboard<Device>(state, s, false, fbdraw::Rotation::k90);
}
void BM_TurnedSteadyFrame(benchmark::State& state, Screen s) {
  WriteDashboard<Device>(state, s, true, fbdraw::Rotation::k90);
}
void BM_DrmTurnedFullFrame(benchmark::State& state, Screen s) {
  WriteDashboard<DrmDevice>(state, s, false, fbdraw::Rotation::k90);
}
void BM_DrmTurnedSteadyFrame(benchmark::State& state, Screen s) {
  WriteDashboard<DrmDevice>(state, s, true, fbdraw::Rotation::k90);
}

// The targets' ratios, each measured with its two sides taking turns: turned whole frames
// against upright ones on fbdev and on DRM, and DRM whole frames with one buffer and with two
// buffers and flips against fbdev's.
void BM_PairTurned(benchmark::State& state, Screen s) {
  CompareWholeFrames<Device, Device>(state, s, fbdraw::Rotation::k0, fbdraw::Rotation::k90);
}
void BM_PairDrmTurned(benchmark::State& state, Screen s) {
  CompareWholeFrames<DrmDevice, DrmDevice>(state, s, fbdraw::Rotation::k0, fbdraw::Rotation::k90);
}
void BM_PairDrm(benchmark::State& state, Screen s) {
  CompareWholeFrames<Device, DrmDevice>(state, s, fbdraw::Rotation::k0, fbdraw::Rotation::k0);
}
void BM_PairDrmFlip(benchmark::State& state, Screen s) {
  CompareWholeFrames<Device, DrmFlipDevice>(state, s, fbdraw::Rotation::k0, fbdraw::Rotation::k0);
}

// Coloured bands; every cell of every other row holds a letter.
CharGrid DenseGrid() {
  CharGrid g(147, 40);
  g.FontSize = bench::kFontSize;
  g.CharWidth = bench::kCellWidth;
  g.CharHeight = bench::kCellHeight;
  const fbdraw::RGBA bands[] = {fbdraw::Black, fbdraw::Gray30, fbdraw::Red, fbdraw::Gray60};
  for (int y = 0; y < g.Height; ++y) {
    for (int x = 0; x < g.Width; ++x) {
      fbdraw::Cell& c = g.At(x, y);
      c.Background = bands[(x / 10 + y) % 4];
      if (y % 2 == 0) c.Rune = 'A' + (x + y) % 26;
    }
  }
  return g;
}

// Whole frames of the dense grid at 1920 x 1080 and the depth in range(0): 32 is the
// common layout, copied as rendered; 24 is packed pixel by pixel.
void BM_DenseFullFrame(benchmark::State& state) {
  const Screen s{"", 1920, 1080, static_cast<std::uint32_t>(state.range(0))};
  Device dev(s);
  if (!dev.display) return state.SkipWithError("cannot open the device");
  CharGrid grid = DenseGrid();
  for (auto _ : state) {
    if (auto st = dev.display->Write(grid); !st.ok()) {
      return state.SkipWithError(st.error().Message().c_str());
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DenseFullFrame)->ArgName("bits")->Arg(32)->Arg(24);

// The console table, keeping each benchmark's fastest real time per iteration over the
// repetitions (the least disturbed by other work on the machine), then the ratios.
// One benchmark's time against a reference, with the share of the device it wrote.
void PrintLine(const FastestRunReporter& reporter, const std::string& name, double ref,
               const char* note) {
  auto ns = reporter.Fastest(name);
  if (!ns) return;
  std::printf("    %-28s %9.1f us  %5.2fx", name.c_str(), *ns / 1e3, *ns / ref);
  if (auto w = reporter.Counter(name, "written")) {
    std::printf("  writes %6.2f%% of the device", 100 * *w);
  }
  std::printf("  (%s)\n", note);
}

// A pair's ratio over the repetitions: min / median / max, after the heading if one is left
// to print (it is then cleared).
void PrintPair(const FastestRunReporter& reporter, const std::string& name, const char* what,
               const char* note, const char*& heading) {
  std::vector<double> r = reporter.Counters(name, "ratio");
  if (r.empty()) return;
  if (heading != nullptr) std::printf("  %s\n", heading);
  heading = nullptr;
  std::sort(r.begin(), r.end());
  std::printf("    %s, taking turns: %.2fx / %.2fx / %.2fx (min / median / max of %zu; %s)\n", what,
              r.front(), r[r.size() / 2], r.back(), r.size(), note);
}

// The pairs of a screen that ran, the first after the heading unless it is null.
void PrintPairs(const FastestRunReporter& reporter, const std::string& screen,
                const char* heading = nullptr) {
  PrintPair(reporter, "BM_PairTurned/" + screen, "turned whole frame / upright, fbdev",
            "target: at most 2", heading);
  PrintPair(reporter, "BM_PairDrmTurned/" + screen, "turned whole frame / upright, DRM",
            "target: at most 2", heading);
  PrintPair(reporter, "BM_PairDrm/" + screen, "DRM whole frame / fbdev whole frame",
            "target: at most 1.2", heading);
  PrintPair(reporter, "BM_PairDrmFlip/" + screen,
            "DRM whole frame with two buffers and flips / fbdev whole frame", "target: at most 1.2",
            heading);
}

void PrintRatios(const FastestRunReporter& reporter) {
  std::printf("\nTime relative to BM_Memcpy of the same screen (fastest repetition):\n");
  for (const Screen& s : kScreens) {
    const std::string screen = s.name;
    auto ref = reporter.Fastest("BM_Memcpy/" + screen);
    if (!ref || *ref <= 0) {
      PrintPairs(reporter, screen, s.name);  // the pairs need no copy to compare with
      continue;
    }
    std::printf("  %-13s BM_Memcpy of %zu bytes: %.1f us\n", s.name, s.Bytes(), *ref / 1e3);
    PrintLine(reporter, "BM_FullFrame/" + screen, *ref, "target: at most 2");
    PrintLine(reporter, "BM_SteadyFrame/" + screen, *ref,
              "target: at most 0.1, writing at most 10%");
    PrintLine(reporter, "BM_UnchangedFrame/" + screen, *ref,
              "the same frame again: the least a steady frame costs");
    PrintLine(reporter, "BM_DrmFullFrame/" + screen, *ref, "target: at most 2");
    PrintLine(reporter, "BM_DrmSteadyFrame/" + screen, *ref, "target: at most 0.1");
    PrintLine(reporter, "BM_DrmFlipFullFrame/" + screen, *ref, "target: at most 2");
    PrintLine(reporter, "BM_DrmFlipSteadyFrame/" + screen, *ref, "target: at most 0.1");
    PrintLine(reporter, "BM_TurnedFullFrame/" + screen, *ref, "target: at most 2 x BM_FullFrame");
    PrintLine(reporter, "BM_TurnedSteadyFrame/" + screen, *ref, "target: at most 0.1");
    PrintLine(reporter, "BM_DrmTurnedFullFrame/" + screen, *ref,
              "target: at most 2 x BM_DrmFullFrame");
    PrintLine(reporter, "BM_DrmTurnedSteadyFrame/" + screen, *ref, "target: at most 0.1");
    const auto full = reporter.Fastest("BM_FullFrame/" + screen);
    const auto turned = reporter.Fastest("BM_TurnedFullFrame/" + screen);
    const auto drmFull = reporter.Fastest("BM_DrmFullFrame/" + screen);
    const auto drmTurned = reporter.Fastest("BM_DrmTurnedFullFrame/" + screen);
    if (full && turned && drmFull && drmTurned) {
      std::printf("    turned whole frame / upright: fbdev %.2fx, DRM %.2fx (target: at most 2)\n",
                  *turned / *full, *drmTurned / *drmFull);
    }
    PrintPairs(reporter, screen);
  }
  std::printf(
      "\nFormats: time relative to BM_Memcpy of the screen's bytes, and to the whole\n"
      "frame of a true-colour screen of its size (fastest repetition):\n");
  for (const Screen& s : kFormatScreens) {
    const std::string screen = s.name;
    auto copy = reporter.Fastest("BM_Memcpy/" + screen);
    if (!copy || *copy <= 0) continue;
    const std::string colour = std::to_string(s.width) + "x" + std::to_string(s.height) + "x32";
    std::printf("  %-22s BM_Memcpy of %zu bytes: %.3f us\n", s.name, s.Bytes(), *copy / 1e3);
    PrintLine(reporter, "BM_FullFrame/" + screen, *copy, "a whole frame");
    PrintLine(reporter, "BM_SteadyFrame/" + screen, *copy, "the next second's frame, exclusive");
    PrintLine(reporter, "BM_DrmOneBitFullFrame/" + screen, *copy, "DRM ssd130x, whole");
    PrintLine(reporter, "BM_DrmOneBitSteadyFrame/" + screen, *copy, "DRM ssd130x, steady");
    const auto full = reporter.Fastest("BM_FullFrame/" + screen);
    const auto same = reporter.Fastest("BM_FullFrame/" + colour);
    if (full && same && colour != screen) {
      std::printf("    whole frame / the %s one: %.2fx\n", colour.c_str(), *full / *same);
    }
  }
  auto ref = reporter.Fastest("BM_Memcpy/1920x1080x32");
  if (!ref) return;
  for (const char* name : {"BM_DenseFullFrame/bits:32", "BM_DenseFullFrame/bits:24"}) {
    PrintLine(reporter, name, *ref, "dense text, against the 1920x1080x32 copy");
  }
}

}  // namespace

int main(int argc, char** argv) {
  using Function = void (*)(benchmark::State&, Screen);
  const std::pair<const char*, Function> timed[] = {
      {"BM_FullFrame", BM_FullFrame},
      {"BM_SteadyFrame", BM_SteadyFrame},
      {"BM_UnchangedFrame", BM_UnchangedFrame},
      {"BM_DrmFullFrame", BM_DrmFullFrame},
      {"BM_DrmSteadyFrame", BM_DrmSteadyFrame},
      {"BM_DrmFlipFullFrame", BM_DrmFlipFullFrame},
      {"BM_DrmFlipSteadyFrame", BM_DrmFlipSteadyFrame},
      {"BM_TurnedFullFrame", BM_TurnedFullFrame},
      {"BM_TurnedSteadyFrame", BM_TurnedSteadyFrame},
      {"BM_DrmTurnedFullFrame", BM_DrmTurnedFullFrame},
      {"BM_DrmTurnedSteadyFrame", BM_DrmTurnedSteadyFrame},
      {"BM_PairTurned", BM_PairTurned},
      {"BM_PairDrmTurned", BM_PairDrmTurned},
      {"BM_PairDrm", BM_PairDrm},
      {"BM_PairDrmFlip", BM_PairDrmFlip},
  };
  for (const Screen& s : kScreens) {
    benchmark::RegisterBenchmark((std::string("BM_Memcpy/") + s.name).c_str(), BM_Memcpy, s);
    for (const auto& [name, function] : timed) {
      benchmark::RegisterBenchmark((std::string(name) + "/" + s.name).c_str(), function, s)
          ->UseManualTime();
    }
  }
  for (const Screen& s : kFormatScreens) {
    benchmark::RegisterBenchmark((std::string("BM_Memcpy/") + s.name).c_str(), BM_Memcpy, s);
    for (const auto& [name, function] :
         {std::pair<const char*, Function>{"BM_FullFrame", BM_FullFrame},
          {"BM_SteadyFrame", BM_SteadyFrame}}) {
      benchmark::RegisterBenchmark((std::string(name) + "/" + s.name).c_str(), function, s)
          ->UseManualTime();
    }
    if (std::string(s.name) == "128x64x32") {
      for (const auto& [name, function] :
           {std::pair<const char*, Function>{"BM_DrmOneBitFullFrame", BM_DrmOneBitFullFrame},
            {"BM_DrmOneBitSteadyFrame", BM_DrmOneBitSteadyFrame}}) {
        benchmark::RegisterBenchmark((std::string(name) + "/" + s.name).c_str(), function, s)
            ->UseManualTime();
      }
    }
  }
  return RunWithRatios(argc, argv, PrintRatios);
}
