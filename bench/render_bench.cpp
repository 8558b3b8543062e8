// Rendering one statistics frame of a 1920 x 1080 display (147 x 40 cells of 13 x 27 at
// 24 points), against a memset of a buffer as large as the image, measured in the same
// run. The report ends with the ratio of the two.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fastest_reporter.h"
#include "fbdraw/model/grid.h"
#include "fbdraw/raster/grid_render.h"
#include "font/font.h"

namespace {

using fbdraw::CharGrid;
using fbdraw::RGBA;

constexpr int kColumns = 147, kRows = 40, kCellWidth = 13, kCellHeight = 27;
constexpr std::size_t kImageBytes = std::size_t{kColumns} * kCellWidth * kRows * kCellHeight * 4;

constexpr RGBA kCyan{0, 255, 255, 255};

void Text(CharGrid& g, int x, int y, const std::string& s, RGBA fg,
          const char* weight = "regular") {
  g.WriteString(x, y, s, fg, fbdraw::Black, weight, font::Slant::kUpright);
}

void Meter(CharGrid& g, int x, int y, double percent, RGBA colour) {
  const int filled = static_cast<int>(percent / 2);
  for (int i = 0; i < 50; ++i) {
    if (i < filled) {
      g.SetCell(x + i, y, U'█', colour, fbdraw::Black, "regular", font::Slant::kUpright);
    } else {
      g.SetCell(x + i, y, U'▒', fbdraw::Gray30, fbdraw::Black, "regular", font::Slant::kUpright);
    }
  }
}

// What the statistics screen shows under its three header rows.
CharGrid StatisticsFrame() {
  CharGrid g(kColumns, kRows);
  g.FontFamily = "ibmplexmono";
  g.FontSize = 24;
  g.CharWidth = kCellWidth;
  g.CharHeight = kCellHeight;
  Text(g, 0, 0,
       "Linux glancer-host 6.1.0-18-amd64 x86_64 Debian GNU/Linux 12 (bookworm)"
       "                          2024-05-01 12:00:00 UTC",
       fbdraw::Gray60);
  Text(g, 0, 1,
       " 14:00:00 up 3 days,  4:05,  1 user,  load average: 0.15, 0.10, 0.05"
       "                                      Wed May  1 14:00:00 CEST 2024",
       fbdraw::Gray60);
  for (int x = 0; x < kColumns; ++x)
    g.SetCell(x, 2, U'─', fbdraw::Gray30, fbdraw::Black, "regular", font::Slant::kUpright);

  const int top = 5, bottom = kRows - 3, left = 2, right = kColumns - 3;
  for (int x = left + 1; x < right; ++x) {
    g.SetCell(x, top, U'─', fbdraw::Gray30, fbdraw::Black, "regular", font::Slant::kUpright);
    g.SetCell(x, bottom, U'─', fbdraw::Gray30, fbdraw::Black, "regular", font::Slant::kUpright);
  }
  for (int y = top + 1; y < bottom; ++y) {
    g.SetCell(left, y, U'│', fbdraw::Gray30, fbdraw::Black, "regular", font::Slant::kUpright);
    g.SetCell(right, y, U'│', fbdraw::Gray30, fbdraw::Black, "regular", font::Slant::kUpright);
  }
  g.SetCell(left, top, U'┌', fbdraw::Gray30, fbdraw::Black, "regular", font::Slant::kUpright);
  g.SetCell(right, top, U'┐', fbdraw::Gray30, fbdraw::Black, "regular", font::Slant::kUpright);
  g.SetCell(left, bottom, U'└', fbdraw::Gray30, fbdraw::Black, "regular", font::Slant::kUpright);
  g.SetCell(right, bottom, U'┘', fbdraw::Gray30, fbdraw::Black, "regular", font::Slant::kUpright);

  Text(g, 62, 6, "glancer-host: info", kCyan, "bold");
  Text(g, 59, 7, "Uptime: 76h05m12s", fbdraw::Gray60);
  struct Stat {
    const char* label;
    double percent;
    RGBA colour;
    const char* detail;
  } stats[] = {
      {"CPU Usage:", 42.0, fbdraw::Green, "8 cores, 16 threads @ 3.20 GHz"},
      {"Memory:", 63.4, fbdraw::Yellow, "10.1 GiB / 15.9 GiB"},
      {"Filesystem:", 87.9, fbdraw::Red, "/: 410.3 GiB / 466.7 GiB"},
      {"Swap:", 3.5, fbdraw::Green, "144.0 MiB / 4.0 GiB"},
  };
  int y = 10;
  for (const Stat& s : stats) {
    Text(g, 10, y, s.label, fbdraw::White, "bold");
    char number[16];
    std::snprintf(number, sizeof number, "%6.1f%%", s.percent);
    Text(g, 24, y, number, fbdraw::White);
    Meter(g, 40, y, s.percent, s.colour);
    Text(g, 12, y + 1, s.detail, fbdraw::Gray60);
    y += 4;
  }
  return g;
}

void BM_Memset(benchmark::State& state) {
  std::vector<std::uint8_t> buffer(kImageBytes);
  int value = 0;
  for (auto _ : state) {
    std::memset(buffer.data(), value++ & 0xFF, buffer.size());
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageBytes));
}
BENCHMARK(BM_Memset);

// One grid rendered again and again into one image (GridImageRenderer::RenderInto). The
// display renders band by band into its device instead; display_bench measures that.
void BM_RenderInto(benchmark::State& state) {
  CharGrid grid = StatisticsFrame();
  fbdraw::GridImageRenderer renderer;
  fbdraw::Image image;
  if (!renderer.RenderInto(grid, image).ok()) state.SkipWithError("render failed");
  for (auto _ : state) {
    benchmark::DoNotOptimize(renderer.RenderInto(grid, image).ok());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageBytes));
}
BENCHMARK(BM_RenderInto);

// A new image every frame (GridImageRenderer::Render).
void BM_Render(benchmark::State& state) {
  CharGrid grid = StatisticsFrame();
  fbdraw::GridImageRenderer renderer;
  for (auto _ : state) {
    auto image = renderer.Render(grid);
    benchmark::DoNotOptimize(image.ok());
  }
}
BENCHMARK(BM_Render);

// A fresh grid's first frame: two fonts parsed, every glyph rasterised.
void BM_FirstFrame(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    CharGrid grid = StatisticsFrame();
    state.ResumeTiming();
    auto image = fbdraw::RenderGrid(grid);
    benchmark::DoNotOptimize(image.ok());
  }
}
BENCHMARK(BM_FirstFrame)->Unit(benchmark::kMillisecond);

// Parsing one embedded face, as a grid does once for each weight and slant it names.
void BM_ParseFont(benchmark::State& state) {
  for (auto _ : state) {
    auto font = font::LoadFont("ibmplexmono", "regular", font::Slant::kUpright);
    benchmark::DoNotOptimize(font.ok());
  }
}
BENCHMARK(BM_ParseFont)->Unit(benchmark::kMillisecond);

// The console report, keeping each benchmark's real time per iteration for the ratios.
// Prints each benchmark's time against the memset of the same bytes.
void PrintRatios(const FastestRunReporter& reporter) {
  auto ref = reporter.Fastest("BM_Memset");
  if (!ref) return;
  struct Line {
    const char* name;
    const char* note;
  } lines[] = {{"BM_RenderInto", "target: at most 2"},
               {"BM_Render", "a new image every frame, for comparison"},
               {"BM_ParseFont", "one face parsed, for comparison"}};
  for (const Line& l : lines) {
    auto ns = reporter.Fastest(l.name);
    if (!ns) continue;
    std::printf("%s / BM_Memset = %.0f ns / %.0f ns = %.2f (%s)\n", l.name, *ns, *ref, *ns / *ref,
                l.note);
  }
}

}  // namespace

int main(int argc, char** argv) { return RunWithRatios(argc, argv, PrintRatios); }
