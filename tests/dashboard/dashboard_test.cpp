#include "dashboard/dashboard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "dashboard/font_choice.h"
#include "dashboard/header_wrapper.h"
#include "support/fixed_clock.h"
#include "support/screen_frames_memory.h"
#include "support/scripted_runner.h"

namespace dashboard {
namespace {

using namespace std::chrono_literals;
using testsupport::MemoryScreenFrames;

constexpr double kVerySlow = 0.001;  // one frame per 1000 s: only asked-for frames come
constexpr double kFast = 200;

// Counts its samples and writes the number of the last one, and the grid's size, on its
// first row.
class CountingScreen : public Screen {
 public:
  explicit CountingScreen(double fps) : fps_(fps) {}
  double FramesPerSecond() const override { return fps_; }
  ScreenNeeds Needs() const override {
    return {.standard = {40, 10},
            .standardMinimum = {20, 5},
            .standardLeading = fbdraw::Leading::kThreePixels,
            .compact = {12, 3},
            .compactMinimum = {10, 3},
            .compactLeading = fbdraw::Leading::kNone};
  }
  base::Status Sample(std::span<const GridSize> grids) override {
    std::lock_guard lock(mu_);
    ++samples_;
    lastGrids_.assign(grids.begin(), grids.end());
    cv_.notify_all();
    if (fail) return base::Error("no readings");
    return base::Ok();
  }
  void Draw(fbdraw::CharGrid& grid) const override {
    grid.Clear(fbdraw::Black);
    int samples = 0;
    {
      std::lock_guard lock(mu_);
      samples = samples_;
    }
    grid.WriteString(0, 0,
                     std::to_string(samples) + " " + std::to_string(grid.Width) + "x" +
                         std::to_string(grid.Height),
                     fbdraw::White, fbdraw::Black, "regular", font::Slant::kUpright);
  }
  int Samples() const {
    std::lock_guard lock(mu_);
    return samples_;
  }
  std::vector<GridSize> LastGrids() const {
    std::lock_guard lock(mu_);
    return lastGrids_;
  }
  bool WaitForSamples(int n) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 20s, [&] { return samples_ >= n; });
  }
  std::atomic<bool> fail{false};

 private:
  const double fps_;
  mutable std::mutex mu_;  // guards samples_ and lastGrids_
  mutable std::condition_variable cv_;
  int samples_ = 0;
  std::vector<GridSize> lastGrids_;
};

const fbdraw::ScreenId kLeft{"/sys/devices/pci0000:00/0000:00:02.0", "HDMI-A-1", "/dev/dri/card0"};
const fbdraw::ScreenId kRight{"/sys/devices/pci0000:00/0000:00:02.0", "DP-1", "/dev/dri/card0"};

// The first row below the header, without the blanks that end it.
std::string ContentRow(const std::string& text) {
  std::size_t at = 0;
  for (int row = 0; row < HeaderWrapper::kHeaderRows; ++row) at = text.find('\n', at) + 1;
  std::string row = text.substr(at, text.find('\n', at) - at);
  return row.substr(0, row.find_last_not_of(' ') + 1);
}

TEST(FramePeriod, RatesOutsideTheUsableRange) {
  struct Case {
    double fps;
    std::chrono::nanoseconds period;
  } cases[] = {
      {1, 1s},
      {4, 250ms},
      {3, 333333333ns},
      {0, 1s},
      {-5, 1s},
      {std::nan(""), 1s},
      {1000, 1ms},
      {1e12, 1ms},
      {std::numeric_limits<double>::infinity(), 1ms},
      {1e-30, base::Ticker::kMaxPeriod},
  };
  for (const auto& c : cases) EXPECT_EQ(FramePeriod(c.fps), c.period) << c.fps;
}

// Two screens of different sizes: each frame takes one sample (and runs `uptime` once) and
// lays it out on each screen's own grid, at the font size chosen for that screen.
TEST(Dashboard, OneSamplePerFrameLaidOutForEachScreensGrid) {
  auto counting = std::make_unique<CountingScreen>(kFast);
  CountingScreen& screen = *counting;
  auto runner = std::make_unique<testsupport::ScriptedRunner>(
      std::map<std::string, std::optional<std::string>>{{"lsb_release -ds", "Debian"},
                                                        {"uptime", "up 1 day"}});
  testsupport::ScriptedRunner& commands = *runner;
  auto header = NewHeaderWrapper(
      std::move(counting), std::move(runner),
      std::make_unique<testsupport::FixedClock>(std::chrono::system_clock::from_time_t(0),
                                                base::ZoneInfo{"UTC", 0}),
      [] {
        return base::Result<SystemIdentity>(SystemIdentity{"Linux", "h", "6.1", "x86_64"});
      });
  MemoryScreenFrames frames;
  Dashboard loop(*header, frames);
  testing::internal::CaptureStdout();
  frames.Show(kLeft, {1920, 1080});
  frames.Show(kRight, {320, 240});
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(loop.Start().ok());
  ASSERT_TRUE(frames.WaitForFrames(4));
  loop.Stop();
  const ScreenNeeds needs = screen.Needs();
  for (const auto& [id, pixels] :
       {std::pair{kLeft, std::pair{1920, 1080}}, std::pair{kRight, std::pair{320, 240}}}) {
    const double size = ChooseFontSize(needs, pixels.first, pixels.second);
    ASSERT_EQ(loop.FontOf(id)->size, size) << id.Name();
    EXPECT_EQ(loop.FontOf(id)->leading, ChooseLeading(needs, pixels.first, pixels.second, size));
  }
  EXPECT_NE(loop.FontOf(kLeft)->size, loop.FontOf(kRight)->size);

  const auto written = frames.Frames();
  ASSERT_GE(written.size(), 4u);
  for (const auto& frame : written) {
    ASSERT_EQ(frame.size(), 2u);
    EXPECT_EQ(frame[0].id, kLeft);
    EXPECT_EQ(frame[1].id, kRight);
    EXPECT_NE(frame[0].width, frame[1].width);
    // Below the header: the one sample's number, and the size of that screen's own rows.
    std::string sample;
    for (const MemoryScreenFrames::Written& w : frame) {
      const std::string row = ContentRow(w.text);
      const std::string number = row.substr(0, row.find(' '));
      if (sample.empty()) sample = number;
      EXPECT_EQ(number, sample);
      EXPECT_EQ(row, number + " " + std::to_string(w.width) + "x" +
                         std::to_string(w.height - HeaderWrapper::kHeaderRows));
    }
  }
  const std::vector<std::string> calls = commands.Calls();
  EXPECT_EQ(screen.Samples(), static_cast<int>(written.size()));
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "uptime"), static_cast<long>(written.size()));
}

// A screen that goes mid-run is no longer drawn; the other goes on, and the samples are
// taken for its grid alone.
TEST(Dashboard, ScreenGoneMidRun) {
  CountingScreen screen(kFast);
  MemoryScreenFrames frames;
  Dashboard loop(screen, frames, 12.0);
  testing::internal::CaptureStdout();
  frames.Show(kLeft, {640, 480});
  frames.Show(kRight, {320, 240});
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(loop.Start().ok());
  ASSERT_TRUE(frames.WaitForFrames(2));
  frames.Remove(kRight);
  EXPECT_FALSE(loop.GridOf(kRight));
  // The first frame not yet written may have begun before the removal; those after it
  // begin once the removal is done.
  const std::size_t before = frames.Frames().size() + 1;
  ASSERT_TRUE(frames.WaitForFrames(before + 3));
  loop.Stop();
  const auto written = frames.Frames();
  EXPECT_EQ(written[0].size(), 2u);
  for (std::size_t i = before; i < written.size(); ++i) {
    ASSERT_EQ(written[i].size(), 1u);
    EXPECT_EQ(written[i][0].id, kLeft);
  }
  const GridSize left = *loop.GridOf(kLeft);
  EXPECT_EQ(screen.LastGrids(), std::vector<GridSize>{left});
}

// The first frame comes at Start; DrawNow brings the next one at once, whatever the rate.
TEST(Dashboard, FirstFrameAtStartAndDrawNow) {
  CountingScreen screen(kVerySlow);
  MemoryScreenFrames frames;
  Dashboard loop(screen, frames, 12.0);
  testing::internal::CaptureStdout();
  frames.Show(kLeft, {640, 480});
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(loop.Start().ok());
  ASSERT_TRUE(frames.WaitForFrames(1));
  loop.DrawNow();
  ASSERT_TRUE(frames.WaitForFrames(2));
  loop.DrawNow();
  ASSERT_TRUE(frames.WaitForFrames(3));
  loop.Stop();
  loop.Stop();  // a second stop does nothing
  EXPECT_EQ(frames.Frames().size(), 3u);
  EXPECT_EQ(screen.Samples(), 3);
}

// A failed sample writes nothing; the next one that works does.
TEST(Dashboard, FailedSampleWritesNothing) {
  CountingScreen screen(kVerySlow);
  screen.fail = true;
  MemoryScreenFrames frames;
  Dashboard loop(screen, frames, 12.0);
  testing::internal::CaptureStdout();
  frames.Show(kLeft, {640, 480});
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(loop.Start().ok());
  ASSERT_TRUE(screen.WaitForSamples(1));
  loop.DrawNow();
  ASSERT_TRUE(screen.WaitForSamples(2));
  screen.fail = false;
  loop.DrawNow();
  ASSERT_TRUE(frames.WaitForFrames(1));
  loop.Stop();
  EXPECT_EQ(frames.Frames().size(), 1u);
  EXPECT_GE(screen.Samples(), 3);
}

// The font and grid lines: once for each screen and size, however often it shows again.
TEST(Dashboard, SizeLinesOncePerScreenAndSize) {
  CountingScreen screen(kVerySlow);
  MemoryScreenFrames frames;
  Dashboard loop(screen, frames, 24.0);
  const auto shown = [&](const fbdraw::ScreenId& id, std::pair<int, int> pixels) {
    testing::internal::CaptureStdout();
    frames.Show(id, pixels);
    return testing::internal::GetCapturedStdout();
  };
  const std::string first = shown(kLeft, {1920, 1080});
  EXPECT_NE(first.find("Font size: 24, Char dimensions: 13x27 pixels\n"), std::string::npos)
      << first;
  EXPECT_NE(first.find("Display: 1920x1080 pixels, Grid: 147x40 chars\n"), std::string::npos)
      << first;
  EXPECT_EQ(shown(kLeft, {1920, 1080}), "");
  EXPECT_NE(shown(kRight, {1920, 1080}).find("Grid: 147x40"), std::string::npos);
  EXPECT_NE(shown(kLeft, {1280, 720}).find("Display: 1280x720 pixels, Grid: 98x26 chars"),
            std::string::npos);
  EXPECT_EQ((*loop.GridOf(kLeft)), (GridSize{98, 26}));
  const fbdraw::Leading leading = loop.FontOf(kLeft)->leading;
  EXPECT_EQ(leading, fbdraw::Leading::kThreePixels);
}

// A size whose cell comes out empty leaves that screen without a grid, and nothing is
// drawn on it.
TEST(Dashboard, UnusableFontSizeLeavesTheScreenDark) {
  CountingScreen screen(kVerySlow);
  MemoryScreenFrames frames;
  Dashboard loop(screen, frames, 0.01);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  frames.Show(kLeft, {640, 480});
  testing::internal::GetCapturedStdout();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("No frames on /dev/dri/card0 HDMI-A-1: "), std::string::npos) << log;
  EXPECT_FALSE(loop.GridOf(kLeft));
}

}  // namespace
}  // namespace dashboard
