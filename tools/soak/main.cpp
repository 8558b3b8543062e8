// fbdash-soak [--seconds N] [--fps F] [--mode WxH] [--no-header]
//
// Runs the frame loop with one screen asking for F frames per second (default 200) on an
// in-memory framebuffer of W x H pixels at 32 bits (default 800x600), wrapped in the system
// header with the real commands (so `uptime` runs for every frame) unless --no-header, for
// N seconds (default 0: until SIGINT or SIGTERM). Prints the frames drawn at the end; exit
// status 0 after an orderly stop, 1 when the run failed or drew nothing, 2 on bad usage.
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "app/shutdown_signals.h"
#include "base/log.h"
#include "base/sync.h"
#include "dashboard/dashboard.h"
#include "dashboard/header_wrapper.h"
#include "fbdraw/display/fb/fb_display.h"
#include "fbdraw/display/screen_frames.h"
#include "fbdraw/model/grid_writer.h"
#include "support/display/fb_device_memory.h"

namespace {

struct Options {
  double seconds = 0;
  double fps = 200;
  int width = 800;
  int height = 600;
  bool header = true;
};

bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    char* end = nullptr;
    if (a == "--no-header") {
      o.header = false;
    } else if (a == "--seconds" && v) {
      o.seconds = std::strtod(v, &end);
      ++i;
    } else if (a == "--fps" && v) {
      o.fps = std::strtod(v, &end);
      ++i;
    } else if (a == "--mode" && v) {
      if (std::sscanf(v, "%dx%d", &o.width, &o.height) != 2 || o.width <= 0 || o.height <= 0) {
        return false;
      }
      ++i;
    } else {
      return false;
    }
    if (end != nullptr && *end != '\0') return false;
  }
  return o.seconds >= 0 && o.fps > 0;
}

// A screen that changes every frame: a frame counter, a sweeping meter, text in every
// weight of the family and a moving block of colour, so each frame renders and packs
// fresh pixels and touches every font the grid caches.
class BusyScreen : public dashboard::Screen {
 public:
  explicit BusyScreen(double fps) : fps_(fps) {}
  double FramesPerSecond() const override { return fps_; }
  dashboard::ScreenNeeds Needs() const override { return {}; }
  bool Fits(int, int) const override { return false; }
  base::Status Sample(std::span<const dashboard::GridSize>) override {
    frame_ = frames_.fetch_add(1) + 1;
    return base::Ok();
  }
  void Draw(fbdraw::CharGrid& grid) const override {
    static const char* const kWeights[] = {"thin",   "extralight", "light", "regular",
                                           "medium", "semibold",   "bold"};
    const long n = frame_;
    grid.Clear(fbdraw::Black);
    fbdraw::GridWriter w(grid);
    w.MoveAbs(1, 0).SetColor(fbdraw::White).Write("frame %d", n);
    w.MoveAbs(1, 1).DrawMeter(static_cast<double>(n % 101), grid.Width - 2);
    for (int y = 2; y < grid.Height; ++y) {
      const char* weight = kWeights[(n + y) % 7];
      w.MoveAbs(1, y).SetWeight(weight).SetItalic((n + y) % 2 == 1).SetColor(fbdraw::Gray60);
      w.Write("%s %s \u2500\u2588\u2592 %d", weight, "äöü ✓", y * n);
    }
    const int x = grid.Width > 0 ? static_cast<int>(n % grid.Width) : 0;
    for (int y = 0; y < grid.Height; ++y) {
      if (grid.Contains(x, y)) grid.At(x, y).Background = fbdraw::Gray30;
    }
  }
  long Frames() const { return frames_.load(); }

 private:
  const double fps_;
  std::atomic<long> frames_{0};
  long frame_ = 0;  // the sample's frame number
};

// The one in-memory display as the frame loop's only screen.
class OneDisplay : public fbdraw::ScreenFrames {
 public:
  explicit OneDisplay(fbdraw::FBDisplay& display) : display_(display) {}
  void SetListener(fbdraw::ScreenListener* listener) override { listener_ = listener; }
  int WriteFrame(
      const std::function<fbdraw::CharGrid*(const fbdraw::ScreenId&)>& gridFor) override {
    fbdraw::CharGrid* grid = gridFor(kId);
    if (grid == nullptr) return 0;
    return display_.Write(*grid).ok() ? 1 : 0;
  }
  void Show() {
    if (listener_) listener_->ScreenShown(kId, display_.PixelSize());
  }

 private:
  inline static const fbdraw::ScreenId kId{"/dev/fb0", "", "/dev/fb0"};
  fbdraw::FBDisplay& display_;
  fbdraw::ScreenListener* listener_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (!ParseOptions(argc, argv, opt)) {
    std::fputs("usage: fbdash-soak [--seconds N] [--fps F] [--mode WxH] [--no-header]\n", stderr);
    return 2;
  }
  // The end of the run: a signal or the duration.
  base::StopSignal finish;
  // Before any other thread, so that every thread inherits the blocked signals.
  auto signals = app::ShutdownSignals::Start([&finish] { finish.Raise(); });
  if (!signals.ok()) base::Fatal("soak: " + signals.error().Message());

  fbdraw::MemoryFbDeviceOps ops;
  ops.Add("/dev/fb0", fbdraw::NewMemoryFbDevice(static_cast<std::uint32_t>(opt.width),
                                                static_cast<std::uint32_t>(opt.height), 32));
  auto opened = fbdraw::NewFBDisplay("/dev/fb0", ops);
  if (!opened.ok()) base::Fatal("soak: " + opened.error().Message());
  std::unique_ptr<fbdraw::FBDisplay> display = std::move(*opened);

  std::unique_ptr<dashboard::Screen> shown = std::make_unique<BusyScreen>(opt.fps);
  const BusyScreen& screen = static_cast<const BusyScreen&>(*shown);
  if (opt.header) shown = dashboard::NewHeaderWrapper(std::move(shown));
  OneDisplay screens(*display);
  const auto start = std::chrono::steady_clock::now();
  {
    dashboard::Dashboard loop(*shown, screens, 24.0);
    screens.Show();
    base::Log(fmt::format("soak: {} fps on {}x{} pixels{}", opt.fps, opt.width, opt.height,
                          opt.header ? " below the system header" : ""));
    if (auto st = loop.Start(); !st.ok()) {
      base::Log("soak: " + st.error().Message());
      return 1;
    }
    if (opt.seconds > 0) {
      const auto duration = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(opt.seconds));
      finish.WaitUntil(std::chrono::steady_clock::now() + duration);
    } else {
      finish.Wait();
    }
  }
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  (void)display->Close();

  const long frames = screen.Frames();
  base::Print(fmt::format("frames {} in {:.1f} s: {:.1f} per second\n", frames, elapsed,
                          elapsed > 0 ? static_cast<double>(frames) / elapsed : 0.0));
  return frames > 0 ? 0 : 1;
}
