#include "fbdraw/model/carousel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fbdraw {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Bounds how long a broken carousel can hang a test; never a measure of speed.
constexpr auto kTimeout = 20s;
constexpr double kVerySlow = 0.001;  // one frame per 1000 s: only first frames are drawn

// A display that keeps the first three characters of every frame and when it came.
class FakeDisplay : public FramebufferDisplay {
 public:
  struct Frame {
    std::string text;
    Clock::time_point at;
  };

  base::Status Close() override {
    std::lock_guard lock(mu_);
    ++closes_;
    return base::Ok();
  }
  std::pair<int, int> PixelSize() override { return {1920, 1080}; }
  std::pair<int, int> Size() override { return {0, 0}; }
  base::Status Write(CharGrid& grid) override {
    std::lock_guard lock(mu_);
    if (closes_ > 0) ++writesAfterClose_;
    frames_.push_back({grid.ToText().substr(0, 3), Clock::now()});
    cv_.notify_all();
    return base::Ok();
  }

  bool WaitForFrames(std::size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kTimeout, [&] { return frames_.size() >= n; });
  }
  // Waits until pred holds for the frames so far.
  bool WaitUntil(const std::function<bool(const std::vector<Frame>&)>& pred) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kTimeout, [&] { return pred(frames_); });
  }
  std::vector<Frame> Frames() {
    std::lock_guard lock(mu_);
    return frames_;
  }
  int Closes() {
    std::lock_guard lock(mu_);
    return closes_;
  }
  int WritesAfterClose() {
    std::lock_guard lock(mu_);
    return writesAfterClose_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Frame> frames_;
  int closes_ = 0;
  int writesAfterClose_ = 0;
};

class SizeKeepingDisplay : public FakeDisplay, public CharSizeReceiver {
 public:
  void SetCharSize(int charWidth, int charHeight) override {
    width = charWidth;
    height = charHeight;
  }
  int width = 0;
  int height = 0;
};

// What a fake screen was asked and what it saw, shared with the test.
struct ScreenLog {
  std::mutex mu;
  std::condition_variable cv;
  int initWidth = -1;
  int initHeight = -1;
  int calls = 0;
  // The render grid as the first frame found it.
  int gridWidth = -1, gridHeight = -1, charWidth = -1, charHeight = -1;
  double fontSize = -1;

  bool WaitForCalls(int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, kTimeout, [&] { return calls >= n; });
  }
};

// Draws "<name> <k>" where k counts the frames drawn on this grid: 1 on a fresh grid, more
// on a grid that any screen drew on before.
class FakeScreen : public FrameGenerator {
 public:
  FakeScreen(char name, double fps, std::shared_ptr<ScreenLog> log)
      : name_(name), fps_(fps), log_(std::move(log)) {}

  bool failInit = false;
  bool failFrames = false;
  std::function<void(int call)> during;  // runs inside GenerateFrame

  double FramesPerSecond() override { return fps_; }
  base::Status Init(int width, int height) override {
    std::lock_guard lock(log_->mu);
    log_->initWidth = width;
    log_->initHeight = height;
    if (failInit) return base::Error("boom");
    return base::Ok();
  }
  base::Status GenerateFrame(CharGrid& grid) override {
    int call;
    {
      std::lock_guard lock(log_->mu);
      call = ++log_->calls;
      if (call == 1) {
        log_->gridWidth = grid.Width;
        log_->gridHeight = grid.Height;
        log_->charWidth = grid.CharWidth;
        log_->charHeight = grid.CharHeight;
        log_->fontSize = grid.FontSize;
      }
    }
    log_->cv.notify_all();
    if (during) during(call);
    if (failFrames) return base::Error("no frame");
    const std::int32_t seen = grid.At(2, 0).Rune;
    const int k = seen >= '1' && seen <= '9' ? seen - '0' + 1 : 1;
    grid.SetCell(0, 0, name_, White, Black, "regular", false);
    grid.SetCell(2, 0, '0' + std::min(k, 9), White, Black, "regular", false);
    return base::Ok();
  }

 private:
  char name_;
  double fps_;
  std::shared_ptr<ScreenLog> log_;
};

// Run on a thread of its own, as the programs call it.
class RunThread {
 public:
  explicit RunThread(Carousel& c) : carousel_(c) {
    thread_ = std::thread([this] {
      base::Status s = carousel_.Run();
      std::lock_guard lock(mu_);
      result_ = s.ok() ? "ok" : s.error().Message();
      done_ = true;
      cv_.notify_all();
    });
  }
  ~RunThread() {
    carousel_.Stop();  // a failed test must not hang on the join
    thread_.join();
  }
  bool Returned() {
    std::lock_guard lock(mu_);
    return done_;
  }
  std::string Result() {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, kTimeout, [&] { return done_; })) return "Run did not return";
    return result_;
  }

 private:
  Carousel& carousel_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::string result_;
};

class CarouselTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(display_.WritesAfterClose(), 0); }

  std::unique_ptr<Carousel> Make(std::chrono::nanoseconds rotation = 0ns) {
    testing::internal::CaptureStdout();  // the size diagnostics
    auto c = NewCarousel(display_, rotation, Leading::kThreePixels);
    testing::internal::GetCapturedStdout();
    return c;
  }
  // Adds a screen and returns its log.
  std::shared_ptr<ScreenLog> Add(Carousel& c, char name, double fps,
                                 const std::function<void(FakeScreen&)>& setup = {}) {
    auto log = std::make_shared<ScreenLog>();
    auto screen = std::make_unique<FakeScreen>(name, fps, log);
    if (setup) setup(*screen);
    EXPECT_TRUE(c.AddScreen(std::string(1, name), std::move(screen)).ok());
    return log;
  }

  FakeDisplay display_;
};

TEST(CarouselSizes, DiagnosticsAndInitSizeFollowTheLeadingAndTheFontSize) {
  struct Case {
    Leading leading;
    double fontSize;
    std::string cellLine, gridLine;
    int width, height, cellWidth, cellHeight;
  } cases[] = {
      {Leading::kThreePixels, 24, "Font size: 24, Char dimensions: 13x27 pixels\n",
       "Display: 1920x1080 pixels, Grid: 147x40 chars\n", 147, 40, 13, 27},
      {Leading::kNone, 24, "Font size: 24, Char dimensions: 13x24 pixels\n",
       "Display: 1920x1080 pixels, Grid: 147x45 chars\n", 147, 45, 13, 24},
      // A size given at construction is the only one the lines report.
      {Leading::kThreePixels, 15, "Font size: 15, Char dimensions: 8x18 pixels\n",
       "Display: 1920x1080 pixels, Grid: 240x60 chars\n", 240, 60, 8, 18},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cellLine);
    SizeKeepingDisplay display;
    testing::internal::CaptureStdout();
    auto carousel = c.fontSize == 24 ? NewCarousel(display, 0ns, c.leading)
                                     : NewCarousel(display, 0ns, c.leading, c.fontSize);
    const std::string out = testing::internal::GetCapturedStdout();
    const auto cellAt = out.find(c.cellLine);
    ASSERT_NE(cellAt, std::string::npos) << out;
    EXPECT_NE(out.find(c.gridLine, cellAt), std::string::npos) << out;
    EXPECT_EQ(out.find("Font size: ", cellAt + 1), std::string::npos) << out;
    EXPECT_EQ(out.find("Font metrics: "), out.rfind("Font metrics: ")) << out;
    // Setting the size the lines were printed for prints nothing again.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(carousel->SetFontSize(c.fontSize).ok());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(display.width, c.cellWidth);
    EXPECT_EQ(display.height, c.cellHeight);

    auto log = std::make_shared<ScreenLog>();
    ASSERT_TRUE(carousel->AddScreen("s", std::make_unique<FakeScreen>('s', 1, log)).ok());
    EXPECT_EQ(log->initWidth, c.width);
    EXPECT_EQ(log->initHeight, c.height);
  }
}

// A leading set with the size applies to the grid and the cells the display keeps.
TEST(CarouselSizes, LeadingSetWithTheSize) {
  SizeKeepingDisplay display;
  testing::internal::CaptureStdout();
  auto carousel = NewCarousel(display, 0ns, Leading::kThreePixels, 8);
  ASSERT_TRUE(carousel->SetFontSize(8, Leading::kNone).ok());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Font size: 8, Char dimensions: 4x8 pixels\n"), std::string::npos) << out;
  EXPECT_EQ(display.height, 8);
  auto log = std::make_shared<ScreenLog>();
  ASSERT_TRUE(carousel->AddScreen("s", std::make_unique<FakeScreen>('s', 1, log)).ok());
  EXPECT_EQ(log->initHeight, 1080 / 8);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(carousel->Reconfigure(8, Leading::kThreePixels).ok());
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(display.height, 11);
  EXPECT_EQ(log->initHeight, 1080 / 11);
}

// The largest size whose cells fit, down to the smallest legible one, passing over sizes
// whose cell is narrower than half the size.
TEST(LargestLegibleFontSize, PassesOverSqueezedCells) {
  const struct {
    int w, h, cols, rows;
    double want;
  } cases[] = {
      {80, 160, 20, 4, 8},    // 9 points has the same 4-pixel cell as 8, squeezed
      {100, 160, 20, 4, 10},  // 5-pixel cells at 10 points
      {128, 64, 20, 4, 12},  {128, 32, 20, 4, 8},  // 8-pixel rows: 8 points, no leading
      {60, 20, 20, 4, 8},                          // nothing fits: the smallest legible size
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LargestLegibleFontSize(c.w, c.h, c.cols, c.rows, Leading::kNone), c.want)
        << c.w << "x" << c.h;
  }
  EXPECT_EQ(LargestFittingFontSize(80, 160, 20, 4, Leading::kNone), 9);
}

// A cell that comes out 0 or less wide fails and leaves the grid size as it was.
TEST_F(CarouselTest, UnusableFontSizeFailsAndKeepsTheGridSize) {
  auto c = Make();
  testing::internal::CaptureStdout();
  base::Status s = c->SetFontSize(0.01);
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Message().rfind("invalid character cell size ", 0), 0u)
      << s.error().Message();
  auto log = Add(*c, 'A', 1);
  EXPECT_EQ(log->initWidth, 147);
  EXPECT_EQ(log->initHeight, 40);
}

TEST_F(CarouselTest, FailedInitAddsNothing) {
  auto c = Make();
  auto log = std::make_shared<ScreenLog>();
  auto screen = std::make_unique<FakeScreen>('A', 1, log);
  screen->failInit = true;
  base::Status s = c->AddScreen("clock", std::move(screen));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Message(), "failed to initialize clock: boom");
  base::Status run = c->Run();
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error().Message(), "no screens added to carousel");
  EXPECT_TRUE(display_.Frames().empty());
  EXPECT_EQ(display_.Closes(), 0);
}

TEST_F(CarouselTest, FirstFrameAtOnceThenRunUntilStop) {
  auto c = Make();
  auto log = Add(*c, 'A', kVerySlow);
  RunThread run(*c);
  ASSERT_TRUE(display_.WaitForFrames(1));  // long before the first tick
  EXPECT_EQ(display_.Frames()[0].text, "A 1");
  {
    std::lock_guard lock(log->mu);
    EXPECT_EQ(log->gridWidth, 147);
    EXPECT_EQ(log->gridHeight, 40);
    EXPECT_EQ(log->fontSize, 24);
    EXPECT_EQ(log->charWidth, 13);
    EXPECT_EQ(log->charHeight, 27);
  }
  EXPECT_FALSE(run.Returned());
  c->Stop();
  EXPECT_EQ(run.Result(), "context canceled");
  EXPECT_EQ(display_.Closes(), 1);
}

// DrawNow brings a frame at once to a screen whose next tick is 1000 s away; before Run
// and after Stop it does nothing.
TEST_F(CarouselTest, DrawNowDrawsAtOnce) {
  auto c = Make();
  c->DrawNow();
  Add(*c, 'A', kVerySlow);
  RunThread run(*c);
  ASSERT_TRUE(display_.WaitForFrames(1));
  c->DrawNow();
  ASSERT_TRUE(display_.WaitForFrames(2));
  c->DrawNow();
  ASSERT_TRUE(display_.WaitForFrames(3));
  EXPECT_EQ(display_.Frames()[2].text, "A 3");
  c->Stop();
  c->DrawNow();
  EXPECT_EQ(display_.Frames().size(), 3u);
  EXPECT_EQ(run.Result(), "context canceled");
}

// Ticks never come faster than the period, so frame n + 1 comes at least n periods after
// Run starts; the later frames reuse the activation's grid.
TEST_F(CarouselTest, FramesFollowAtTheScreensRate) {
  auto c = Make();
  Add(*c, 'A', 50);  // 20 ms
  const auto start = Clock::now();
  RunThread run(*c);
  ASSERT_TRUE(display_.WaitForFrames(11));
  const auto frames = display_.Frames();
  EXPECT_GE(frames[10].at - start, 10 * 20ms);
  EXPECT_EQ(frames[1].text, "A 2");
  EXPECT_EQ(frames[10].text, "A 9");  // the counter stops at 9
  c->Stop();
  EXPECT_EQ(run.Result(), "context canceled");
}

// A frame that takes ten periods is followed by one frame at once, not by ten: frames
// 3 + k still come at least k - 1 periods after the slow one ends.
TEST_F(CarouselTest, SlowFrameCausesNoBurst) {
  auto c = Make();
  std::mutex mu;
  Clock::time_point slowEnd;
  Add(*c, 'A', 100, [&](FakeScreen& s) {
    s.during = [&](int call) {
      if (call != 2) return;
      std::this_thread::sleep_for(100ms);  // the slow frame itself
      std::lock_guard lock(mu);
      slowEnd = Clock::now();
    };
  });
  RunThread run(*c);
  ASSERT_TRUE(display_.WaitForFrames(8));
  const auto frames = display_.Frames();
  std::lock_guard lock(mu);
  EXPECT_GE(frames[7].at - slowEnd, 4 * 10ms);
}

TEST(CarouselFramePeriod, RatesOutsideTheUsableRange) {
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

// The carousel drives a rate of 0 at one frame a second and a huge rate at 1000.
TEST_F(CarouselTest, UnusableRatesAreDrivenWithinRange) {
  struct Case {
    double fps;
    std::chrono::nanoseconds period;
  } cases[] = {{0, 1s}, {1e12, 1ms}};
  for (const auto& rate : cases) {
    FakeDisplay display;
    testing::internal::CaptureStdout();
    auto c = NewCarousel(display, 0ns, Leading::kThreePixels);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(c->AddScreen("A", std::make_unique<FakeScreen>('A', rate.fps,
                                                               std::make_shared<ScreenLog>()))
                    .ok());
    const auto start = Clock::now();
    RunThread run(*c);
    ASSERT_TRUE(display.WaitForFrames(2));
    EXPECT_GE(display.Frames()[1].at - start, rate.period) << rate.fps;
    c->Stop();
    EXPECT_EQ(run.Result(), "context canceled");
  }
}

TEST_F(CarouselTest, FailingScreenNeverWritesAndKeepsRunning) {
  auto c = Make();
  auto log = Add(*c, 'A', 200, [](FakeScreen& s) { s.failFrames = true; });
  RunThread run(*c);
  ASSERT_TRUE(log->WaitForCalls(5));
  EXPECT_TRUE(display_.Frames().empty());
  c->Stop();
  EXPECT_EQ(run.Result(), "context canceled");
  EXPECT_TRUE(display_.Frames().empty());
}

// Each activation draws its first frame at once on a fresh grid ("X 1"); with one screen
// every rotation tick starts it again.
TEST_F(CarouselTest, RotationOrderWithAFreshGridEachTime) {
  struct Case {
    std::string names;
    std::vector<std::string> want;
  } cases[] = {
      {"AB", {"A 1", "B 1", "A 1", "B 1"}},
      {"A", {"A 1", "A 1", "A 1", "A 1"}},
  };
  for (const auto& rotation : cases) {
    FakeDisplay display;
    testing::internal::CaptureStdout();
    auto c = NewCarousel(display, 30ms, Leading::kThreePixels);
    testing::internal::GetCapturedStdout();
    for (char name : rotation.names) {
      ASSERT_TRUE(
          c->AddScreen(std::string(1, name),
                       std::make_unique<FakeScreen>(name, kVerySlow, std::make_shared<ScreenLog>()))
              .ok());
    }
    RunThread run(*c);
    ASSERT_TRUE(display.WaitForFrames(4));
    c->Stop();
    EXPECT_EQ(run.Result(), "context canceled");
    std::vector<std::string> got;
    for (const auto& f : display.Frames()) got.push_back(f.text);
    got.resize(4);
    EXPECT_EQ(got, rotation.want) << rotation.names;
    EXPECT_EQ(display.WritesAfterClose(), 0);
  }
}

TEST_F(CarouselTest, ScreenAddedDuringRunJoinsTheRotation) {
  auto c = Make(20ms);
  Add(*c, 'A', kVerySlow);
  RunThread run(*c);
  ASSERT_TRUE(display_.WaitForFrames(2));
  Add(*c, 'B', kVerySlow);
  EXPECT_TRUE(display_.WaitUntil([](const auto& frames) {
    for (const auto& f : frames) {
      if (f.text == "B 1") return true;
    }
    return false;
  }));
}

TEST_F(CarouselTest, StopBeforeRunStartsNothing) {
  auto c = Make();
  auto log = Add(*c, 'A', 100);
  c->Stop();
  EXPECT_EQ(display_.Closes(), 1);
  base::Status s = c->Run();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Message(), "context canceled");
  std::lock_guard lock(log->mu);
  EXPECT_EQ(log->calls, 0);
  EXPECT_TRUE(display_.Frames().empty());
}

TEST_F(CarouselTest, StopTwiceClosesTwice) {
  auto c = Make();
  Add(*c, 'A', 100);
  RunThread run(*c);
  ASSERT_TRUE(display_.WaitForFrames(1));
  c->Stop();
  c->Stop();
  EXPECT_EQ(display_.Closes(), 2);
  EXPECT_EQ(run.Result(), "context canceled");
}

// Stop lands at every phase of fast rotations and frames, also on a rotation tick taken
// together with the cancellation; no render thread may outlive it, so nothing is written
// after the close.
TEST(CarouselStop, DuringFastRotationLeavesNothingRunning) {
  for (int round = 0; round < 20; ++round) {
    FakeDisplay display;
    testing::internal::CaptureStdout();
    auto c = NewCarousel(display, 1ms, Leading::kThreePixels);
    testing::internal::GetCapturedStdout();
    for (char name : {'A', 'B'}) {
      ASSERT_TRUE(c->AddScreen(std::string(1, name), std::make_unique<FakeScreen>(
                                                         name, 1000, std::make_shared<ScreenLog>()))
                      .ok());
    }
    {
      RunThread run(*c);
      ASSERT_TRUE(display.WaitForFrames(1 + round % 3));
      c->Stop();
      EXPECT_EQ(run.Result(), "context canceled");
    }
    EXPECT_EQ(display.WritesAfterClose(), 0) << round;
  }
}

// A display that came back at another size.
class ResizedDisplay : public FakeDisplay {
 public:
  std::pair<int, int> PixelSize() override { return {width.load(), height.load()}; }
  std::atomic<int> width{1920}, height{1080};
};

// Reconfigure sets the screens up for the new size and starts the active one again on a
// fresh grid of that size, at once; before Run it only sets the size.
TEST(CarouselReconfigure, NewSizeNewGridFreshFrame) {
  ResizedDisplay display;
  testing::internal::CaptureStdout();
  auto c = NewCarousel(display, 0ns, Leading::kThreePixels);
  auto log = std::make_shared<ScreenLog>();
  ASSERT_TRUE(c->AddScreen("A", std::make_unique<FakeScreen>('A', kVerySlow, log)).ok());
  display.width = 1024;
  display.height = 768;
  ASSERT_TRUE(c->Reconfigure(18).ok());
  const auto first = CalculateGridSize(1024, 768, "ibmplexmono", 18, Leading::kThreePixels);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(log->initWidth, first->first);
  EXPECT_TRUE(display.Frames().empty()) << "nothing runs before Run";

  RunThread run(*c);
  ASSERT_TRUE(display.WaitForFrames(1));
  display.width = 800;
  display.height = 600;
  ASSERT_TRUE(c->Reconfigure(12).ok());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Display: 800x600 pixels"), std::string::npos) << out;
  ASSERT_TRUE(display.WaitForFrames(2)) << "the first frame of the new grid comes at once";
  EXPECT_EQ(display.Frames()[1].text, "A 1") << "a fresh grid";
  const auto second = CalculateGridSize(800, 600, "ibmplexmono", 12, Leading::kThreePixels);
  ASSERT_TRUE(second.ok());
  {
    std::lock_guard lock(log->mu);
    EXPECT_EQ(log->initWidth, second->first);
    EXPECT_EQ(log->initHeight, second->second);
  }
  c->Stop();
  EXPECT_EQ(run.Result(), "context canceled");
  EXPECT_FALSE(c->Reconfigure(12).ok()) << "nothing starts after Stop";
  EXPECT_EQ(display.WritesAfterClose(), 0);
}

}  // namespace
}  // namespace fbdraw
