#include "app/terminal_switch.h"

#include <fcntl.h>
#include <linux/kd.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "fbdraw/bytes_diff.h"
#include "fbdraw/display/fb/fb_display.h"
#include "support/display/fb_device_memory.h"
#include "support/pipe_console.h"

namespace app {
namespace {

using fbdraw::Bytes;
using fbdraw::CharGrid;
using fbdraw::FirstDifference;

constexpr base::SwitchSignals kSignals{40, 41};

// The one display of these tests, handed over as the screens' owner hands over all of them.
class DisplayHandover final : public fbdraw::ScreenHandover {
 public:
  explicit DisplayHandover(fbdraw::ScreenDisplay& display) : display_(display) {}
  base::Status ReleaseAll() override { return display_.ReleaseScreen(); }
  base::Status AcquireAll() override { return display_.AcquireScreen(); }

 private:
  fbdraw::ScreenDisplay& display_;
};

CharGrid NewGrid(const char* text) {
  CharGrid g(10, 3);
  g.FontSize = 24;
  g.CharWidth = 13;
  g.CharHeight = 27;
  g.WriteString(0, 0, text, fbdraw::White, fbdraw::Black, "regular", font::Slant::kUpright);
  g.WriteString(0, 2, "gjW", fbdraw::Green, fbdraw::Gray30, "bold", font::Slant::kUpright);
  return g;
}

// The dashboard on terminal 2 with an exclusive display on an in-memory device, the pseudo
// console guarded with switches, and a device beside it that shows what a whole frame of
// a grid leaves.
class TerminalSwitchTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::pipe2(fds_, O_CLOEXEC | O_NONBLOCK), 0);
    const auto dev = fbdraw::NewMemoryFbDevice(140, 90, 32);
    device_ = ops_.Add("/dev/fb0", dev);
    referenceDevice_ = ops_.Add("/dev/fb1", dev);
    auto display = fbdraw::NewFBDisplay("/dev/fb0", ops_);
    ASSERT_TRUE(display.ok());
    display_ = std::move(*display);
    display_->SetExclusive(true);
    handover_ = std::make_unique<DisplayHandover>(*display_);
    auto ops = std::make_unique<fbtest::PipeConsole>(fds_[1], KD_TEXT);
    console_ = ops.get();
    guard_ = base::ConsoleGuard::Acquire(std::move(ops), kSignals);
    ASSERT_NE(guard_, nullptr);
    ASSERT_EQ(Drain(), "uPG");
    terminal_.SetDrawNow([this] { ++drawNow_; });
  }
  void TearDown() override {
    terminal_.Detach();
    guard_.reset();
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  std::string Drain() { return fbtest::DrainPipe(fds_[0]); }
  // What a freshly opened display leaves on the device for the grid.
  Bytes WholeFrame(CharGrid& g) {
    auto d = fbdraw::NewFBDisplay("/dev/fb1", ops_);
    EXPECT_TRUE(d.ok() && (*d)->Write(g).ok());
    return referenceDevice_->memory;
  }
  void Scribble() { std::fill(device_->memory.begin(), device_->memory.end(), 0x5A); }
  bool Untouched() {
    return std::all_of(device_->memory.begin(), device_->memory.end(),
                       [](std::uint8_t b) { return b == 0x5A; });
  }

  int fds_[2];
  fbdraw::MemoryFbDeviceOps ops_;
  std::shared_ptr<fbdraw::MemoryFbDevice> device_, referenceDevice_;
  std::unique_ptr<fbdraw::FBDisplay> display_;
  std::unique_ptr<DisplayHandover> handover_;
  fbtest::PipeConsole* console_ = nullptr;  // owned by guard_
  std::unique_ptr<base::ConsoleGuard> guard_;
  TerminalSwitch terminal_;
  int drawNow_ = 0;
};

TEST_F(TerminalSwitchTest, AwayNothingIsWrittenBackAWholeFrameAtOnce) {
  terminal_.Attach(*guard_, *handover_);
  CharGrid g = NewGrid("before");
  ASSERT_TRUE(display_->Write(g).ok());

  console_->pending = true;
  terminal_.OnRelease();
  EXPECT_EQ(Drain(), "R") << "the switch away is let go";
  EXPECT_EQ(console_->active, 5);

  Scribble();  // the other terminal's text
  g = NewGrid("away");
  ASSERT_TRUE(display_->Write(g).ok());
  EXPECT_TRUE(Untouched()) << "written while away";
  EXPECT_EQ(display_->LastWriteBytes(), 0u);

  terminal_.OnAcquire();  // late: the other terminal is still on the screen
  ASSERT_TRUE(display_->Write(g).ok());
  EXPECT_TRUE(Untouched());
  EXPECT_EQ(Drain(), "");
  EXPECT_EQ(drawNow_, 0);

  console_->active = 2;
  terminal_.OnAcquire();
  EXPECT_EQ(Drain(), "K");
  EXPECT_EQ(drawNow_, 1) << "the next frame is asked for at once";
  ASSERT_TRUE(display_->Write(g).ok());
  EXPECT_EQ(display_->LastWriteBytes(), device_->memory.size());
  EXPECT_EQ(FirstDifference(device_->memory, WholeFrame(g)), "");

  // Stopped while away: both modes are restored and the user stays on the other terminal
  // (the pseudo console would log any other request).
  console_->pending = true;
  terminal_.OnRelease();
  EXPECT_EQ(Drain(), "R");
  terminal_.Detach();
  guard_.reset();
  EXPECT_EQ(Drain(), "rAT");
}

// A release with no switch pending (a stray signal) leaves the dashboard drawing.
TEST_F(TerminalSwitchTest, StrayReleaseKeepsDrawing) {
  terminal_.Attach(*guard_, *handover_);
  CharGrid g = NewGrid("here");
  ASSERT_TRUE(display_->Write(g).ok());
  terminal_.OnRelease();
  EXPECT_EQ(Drain(), "r");
  Scribble();
  ASSERT_TRUE(display_->Write(g).ok());
  EXPECT_EQ(FirstDifference(device_->memory, WholeFrame(g)), "");
}

// Switches before Attach: a release that came first is answered by Attach, and a terminal
// that is already off the screen keeps the display from writing until it is back.
TEST_F(TerminalSwitchTest, SwitchesDuringStartUp) {
  struct Case {
    bool releaseFirst;
    const char* answers;
  } cases[] = {{true, "R"}, {false, ""}};
  for (const Case& c : cases) {
    TerminalSwitch terminal;
    terminal.SetDrawNow([this] { ++drawNow_; });
    console_->active = 2;
    if (c.releaseFirst) {
      console_->pending = true;
      terminal.OnRelease();
      EXPECT_EQ(Drain(), "") << "not attached yet";
    } else {
      console_->active = 5;
    }
    terminal.Attach(*guard_, *handover_);
    EXPECT_EQ(Drain(), c.answers);
    Scribble();
    CharGrid g = NewGrid("start");
    ASSERT_TRUE(display_->Write(g).ok());
    EXPECT_TRUE(Untouched()) << "release first " << c.releaseFirst;
    console_->active = 2;
    terminal.OnAcquire();
    EXPECT_EQ(Drain(), "K");
    ASSERT_TRUE(display_->Write(g).ok());
    EXPECT_EQ(FirstDifference(device_->memory, WholeFrame(g)), "");
    terminal.Detach();
  }
}

TEST_F(TerminalSwitchTest, DetachedSignalsDoNothing) {
  terminal_.Attach(*guard_, *handover_);
  terminal_.Detach();
  console_->pending = true;
  terminal_.OnRelease();
  console_->active = 2;
  terminal_.OnAcquire();
  EXPECT_EQ(Drain(), "");
  EXPECT_EQ(drawNow_, 0);
  CharGrid g = NewGrid("still");
  Scribble();
  ASSERT_TRUE(display_->Write(g).ok());
  EXPECT_FALSE(Untouched());
}

}  // namespace
}  // namespace app
