// The display's life on in-memory devices: a framebuffer or DRM card lost at each step or
// changed under the program, the wait (what it logs, and only once), the return at another
// size with a whole first frame, connectors that go and come, the lock of another instance,
// and the watching thread woken by device events or by its slow re-probe.
#include "fbdraw/display/display_supervisor.h"

#include "base/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "fbdraw/bytes_diff.h"
#include "fbdraw/display/fb_display.h"
#include "fbdraw/display/screen_display_auto.h"
#include "fbdraw/new_grid.h"
#include "support/display/device_events_memory.h"
#include "support/display/drm_device_memory.h"
#include "support/display/fb_device_memory.h"

namespace fbdraw {
namespace {

using testing::HasSubstr;
using testing::Not;

// A grid of the display tests' cell with two lines of text written on it.
CharGrid WrittenGrid(int w, int h) {
  CharGrid g = NewGrid(w, h);
  g.WriteString(0, 0, "gjyWMQ_f", White, Black, "regular", false);
  g.WriteString(0, 1, "WM|/A", Gray60, Gray30, "bold", true);
  return g;
}

// What a device of that size holds after a whole frame of the grid.
Bytes WholeFrame(CharGrid& g, const MemoryFbDevice& like) {
  MemoryFbDeviceOps ops;
  auto dev = ops.Add("/dev/fb0", like);
  dev->memory.assign(dev->memory.size(), 0);
  auto d = NewFBDisplay("/dev/fb0", ops);
  if (!d.ok() || !(*d)->Write(g).ok()) return {};
  return dev->memory;
}

// How often a line occurs in captured standard error.
int Count(const std::string& text, const std::string& line) {
  int n = 0;
  for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
    ++n;
  }
  return n;
}

class Supervisor : public testing::Test {
 protected:
  // The framebuffer paths, then two DRM cards, as the programs probe them.
  DisplayOpener Opener() {
    return [this](const DisplayFailureReport& report) {
      std::lock_guard lock(opsMu_);
      ++opens_;
      return NewScreenDisplayAuto(fbOps_, kFramebufferPaths, drmOps_, cards_, report);
    };
  }
  base::Result<std::unique_ptr<DisplaySupervisor>> Open() {
    auto events = std::make_unique<MemoryDeviceEvents>();
    events_ = events.get();
    return DisplaySupervisor::Open(
        Opener(), std::move(events),
        {.check = std::chrono::milliseconds(10), .reprobe = std::chrono::milliseconds(20)});
  }
  // The process's first log line is written inside a capture, so every later line goes to
  // the descriptor a capture replaces rather than to a second open of the test's pipe.
  void SetUp() override {
    testing::internal::CaptureStderr();
    base::Log("log opened");
    (void)testing::internal::GetCapturedStderr();
  }
  void OpenOk() {
    auto s = Open();
    ASSERT_TRUE(s.ok()) << s.error().Message();
    sup_ = std::move(*s);
    sup_->OnReturn([this] { ++returns_; }, [this] { ++drawNows_; });
  }

  std::mutex opsMu_;  // guards the two device sets against the watching thread's opens
  MemoryFbDeviceOps fbOps_;
  MemoryDrmDeviceOps drmOps_;
  const std::vector<std::string> cards_ = {"/dev/dri/card0", "/dev/dri/card1"};
  int opens_ = 0;
  MemoryDeviceEvents* events_ = nullptr;
  std::unique_ptr<DisplaySupervisor> sup_;
  std::atomic<int> returns_{0};
  std::atomic<int> drawNows_{0};
};

// Each way a framebuffer can go wrong under the program is noticed at the next look, logged
// once, and the display opened again as the device now is: lost when an ioctl fails,
// changed when the mode differs. The first frame after the return is whole, at the new size.
TEST_F(Supervisor, FramebufferLostOrChangedIsOpenedAgainAsItIsNow) {
  struct Case {
    const char* name;
    std::function<void(MemoryFbDevice&)> change;
    const char* line;
    std::pair<int, int> size;
  };
  const Case cases[] = {
      {"unregistered",
       [](MemoryFbDevice& d) { d.varInfoError = ENODEV; },
       "Display /dev/fb0 lost: ioctl FBIOGET_VSCREENINFO: No such device",
       {1024, 768}},
      {"fixed info fails",
       [](MemoryFbDevice& d) { d.fixInfoError = EIO; },
       "Display /dev/fb0 lost: ioctl FBIOGET_FSCREENINFO",
       {1024, 768}},
      {"smaller mode",
       [](MemoryFbDevice& d) { d = NewMemoryFbDevice(800, 600, 32); },
       "Display /dev/fb0 changed: mode 1024x768 at 32 bits per pixel, 4096 bytes a line, is now "
       "800x600 at 32 bits per pixel, 3200 bytes a line",
       {800, 600}},
      {"larger mode, other depth",
       [](MemoryFbDevice& d) { d = NewMemoryFbDevice(1280, 1024, 16); },
       "Display /dev/fb0 changed",
       {1280, 1024}},
      {"longer lines",
       [](MemoryFbDevice& d) {
         d.fixInfo.line_length = 4352;
         d.fixInfo.smem_len = 4352 * 768;
       },
       "Display /dev/fb0 changed",
       {1024, 768}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto dev = fbOps_.Add("/dev/fb0", NewMemoryFbDevice(1024, 768, 32));
    ASSERT_NO_FATAL_FAILURE(OpenOk());
    CharGrid g = WrittenGrid(20, 4);
    ASSERT_TRUE(sup_->Write(g).ok());
    ASSERT_TRUE(sup_->Poll(false)) << "nothing changed";

    testing::internal::CaptureStderr();
    MemoryFbDevice changed = *dev;
    c.change(changed);
    // The device seen by the open descriptor fails or changes; a new open sees it working.
    MemoryFbDevice fresh = changed;
    fresh.varInfoError = fresh.fixInfoError = 0;
    changed.opens = dev->opens;
    changed.closes = dev->closes;
    *dev = changed;
    (void)sup_->Poll(false);  // lets the display go, then tries to open it again at once
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Count(log, c.line), 1) << log;
    EXPECT_EQ(dev->opens, dev->closes + (sup_->HasDisplay() ? 1 : 0))
        << "the old descriptor is closed, and so is a failed reopen's";
    // A lost device also fails a new descriptor: once it works again, the next look opens it.
    if (!sup_->HasDisplay()) {
      *dev = fresh;
      ASSERT_TRUE(sup_->Poll(false));
    }
    EXPECT_EQ(sup_->PixelSize(), c.size);
    EXPECT_EQ(dev->puts, 1) << "the mode of a device opened again is set on the screen";
    EXPECT_EQ(dev->lastPut.activate, FB_ACTIVATE_NOW | FB_ACTIVATE_FORCE);
    CharGrid g2 = WrittenGrid(20, 4);
    ASSERT_TRUE(sup_->Write(g2).ok());
    EXPECT_EQ(FirstDifference(dev->memory, WholeFrame(g2, fresh)), "") << "a whole first frame";
    ASSERT_TRUE(sup_->Close().ok());
    sup_.reset();
  }
}

// While no display opens, every look probes again, each reason is logged once, frames draw
// nothing, and the first display that opens (another device, another size) is used.
TEST_F(Supervisor, WaitsLoggingEachReasonOnceThenTakesAnotherDevice) {
  auto fb0 = fbOps_.Add("/dev/fb0", NewMemoryFbDevice(1024, 768, 32));
  ASSERT_NO_FATAL_FAILURE(OpenOk());
  fb0->varInfoError = ENODEV;
  fbOps_.Remove("/dev/fb0");
  auto card =
      drmOps_.Add("/dev/dri/card0", NewMemoryDrmDevice(800, 600, DrmConnection::kDisconnected));

  testing::internal::CaptureStderr();
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(sup_->Poll(i % 2 == 0));
  CharGrid g = WrittenGrid(20, 4);
  EXPECT_TRUE(sup_->Write(g).ok()) << "nothing to draw on is not an error";
  EXPECT_EQ(sup_->PixelSize(), (std::pair{1024, 768})) << "the last display's size";
  const std::string waiting = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Count(waiting, "Display /dev/fb0 lost"), 1) << waiting;
  EXPECT_EQ(Count(waiting, "Waiting for a monitor on /dev/dri/card0"), 1) << waiting;
  EXPECT_EQ(Count(waiting, "\n"), 2) << waiting;
  EXPECT_EQ(returns_, 0);

  card->connectors[0] = NewMemoryDrmDevice(800, 600).connectors[0];
  testing::internal::CaptureStderr();
  ASSERT_TRUE(sup_->Poll(true));
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr("Drawing on /dev/dri/card0, connector "));
  EXPECT_EQ(returns_, 1);
  EXPECT_EQ(drawNows_, 1);
  EXPECT_EQ(sup_->Device(), "/dev/dri/card0");
  EXPECT_EQ(sup_->PixelSize(), (std::pair{800, 600}));
  ASSERT_TRUE(sup_->Write(g).ok());
  ASSERT_NE(card->Shown(30), nullptr) << "the card shows the frame";
}

// A reopen can fail at any step; the supervisor keeps waiting (each cause logged once, the
// failed attempt leaving nothing open) until the step works again.
TEST_F(Supervisor, ReopenFailingAtEachStepKeepsWaiting) {
  struct Case {
    const char* name;
    std::function<void(MemoryFbDevice&, int)> set;  // 0 heals
  };
  const Case cases[] = {
      {"open", [](MemoryFbDevice& d, int e) { d.openError = e; }},
      {"screen info", [](MemoryFbDevice& d, int e) { d.varInfoError = e; }},
      {"fixed info", [](MemoryFbDevice& d, int e) { d.fixInfoError = e; }},
      {"map", [](MemoryFbDevice& d, int e) { d.mapError = e; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto old = fbOps_.Add("/dev/fb0", NewMemoryFbDevice(640, 480, 32));
    ASSERT_NO_FATAL_FAILURE(OpenOk());
    old->varInfoError = ENODEV;
    // The device comes back as a new one, which fails at the step.
    MemoryFbDevice back = NewMemoryFbDevice(800, 600, 32);
    c.set(back, EIO);
    auto dev = fbOps_.Add("/dev/fb0", back);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(sup_->Poll(false));
    const std::string log = testing::internal::GetCapturedStderr();
    // The device and its cause, once.
    EXPECT_EQ(Count(log, "Waiting for a display: "), 1) << log;
    EXPECT_EQ(Count(log, "/dev/fb0"), 2) << log;  // lost, then why it does not open
    EXPECT_EQ(Count(log, "Input/output error"), 1) << log;
    EXPECT_EQ(dev->opens, dev->closes) << "nothing stays open";
    EXPECT_EQ(returns_, 0);
    c.set(*dev, 0);
    EXPECT_TRUE(sup_->Poll(false));
    EXPECT_EQ(sup_->PixelSize(), (std::pair{800, 600}));
    EXPECT_EQ(returns_, 1);
    returns_ = 0;
    drawNows_ = 0;
    sup_.reset();
  }
}

// DRM monitors: the connector in use going off moves the display to the one that is on; a
// monitor with another mode gets new buffers; a card that stops answering is let go without
// calls that can only fail.
TEST_F(Supervisor, DrmConnectorsThatGoAndCome) {
  MemoryDrmDevice two = NewMemoryDrmDevice(1024, 768);
  DrmConnector second = NewMemoryDrmDevice(800, 600, DrmConnection::kDisconnected).connectors[0];
  second.id = 11;
  second.typeId = 2;
  two.connectors.push_back(second);
  auto card = drmOps_.Add("/dev/dri/card0", two);
  ASSERT_NO_FATAL_FAILURE(OpenOk());
  CharGrid g = WrittenGrid(20, 4);
  ASSERT_TRUE(sup_->Write(g).ok());
  ASSERT_EQ(card->crtcSets.back().connectors, std::vector<std::uint32_t>{10});
  EXPECT_TRUE(sup_->Poll(true)) << "a device event with nothing changed";

  // The first output goes off, the second comes on.
  card->connectors[0].connection = DrmConnection::kDisconnected;
  card->connectors[0].modes.clear();
  card->connectors[1].connection = DrmConnection::kConnected;
  card->connectors[1].modes = {NewDrmMode(800, 600, true)};
  testing::internal::CaptureStderr();
  EXPECT_TRUE(sup_->Poll(false)) << "the once-a-second look sees the kernel's current view";
  const std::string moved = testing::internal::GetCapturedStderr();
  EXPECT_THAT(moved, HasSubstr("Display /dev/dri/card0 changed: DRM device /dev/dri/card0: "
                               "connector Virtual-1 disconnected"));
  EXPECT_THAT(moved, HasSubstr("Drawing on /dev/dri/card0, connector "));
  ASSERT_TRUE(sup_->Write(g).ok());
  EXPECT_EQ(card->crtcSets.back().connectors, std::vector<std::uint32_t>{11});

  // Another monitor on the same connector, preferring another mode.
  card->connectors[1].modes = {NewDrmMode(1280, 1024, true), NewDrmMode(800, 600, false)};
  EXPECT_TRUE(sup_->Poll(true));
  EXPECT_EQ(sup_->PixelSize(), (std::pair{1280, 1024}));
  ASSERT_TRUE(sup_->Write(g).ok());
  EXPECT_EQ(card->crtcSets.back().mode.hdisplay, 1280);

  // Unplugged: every call fails with ENODEV from now on.
  const std::size_t sets = card->crtcSets.size();
  card->crtcError = card->setCrtcError = card->rmFbError = card->destroyDumbError = ENODEV;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(sup_->Poll(false));
  const std::string lost = testing::internal::GetCapturedStderr();
  EXPECT_THAT(lost, HasSubstr("Display /dev/dri/card0 lost: DRM device /dev/dri/card0: getting "
                              "CRTC 30: No such device"));
  EXPECT_EQ(Count(lost, "\n"), 2) << "the loss and the reason no display opens: " << lost;
  EXPECT_EQ(card->crtcSets.size(), sets) << "no restore on a card that is gone";
  EXPECT_EQ(card->opens, card->closes);
}

// A display error is logged once for each cause, not once a frame, and the frames go on.
TEST_F(Supervisor, WriteErrorsAreLoggedOncePerCause) {
  auto card = drmOps_.Add("/dev/dri/card0", NewMemoryDrmDevice(640, 480));
  ASSERT_NO_FATAL_FAILURE(OpenOk());
  CharGrid g = WrittenGrid(20, 4);
  card->setCrtcError = EIO;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(sup_->Write(g).ok());
  card->setCrtcError = 0;
  card->pageFlipError = card->setCrtcError = EBUSY;
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(sup_->Write(g).ok());
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Count(log, "\n"), 2) << log;
  EXPECT_EQ(Count(log,
                  "Display /dev/dri/card0: DRM device /dev/dri/card0: setting CRTC 30 to "
                  "mode 640x480@60: Input/output error"),
            1)
      << log;
  card->pageFlipError = card->setCrtcError = 0;
  EXPECT_TRUE(sup_->Write(g).ok());
}

// Start-up: no device at all fails as before; a card whose monitor is off is waited for.
TEST_F(Supervisor, AtStartNoDeviceFailsAndNoMonitorWaits) {
  auto none = Open();
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Message(), "no framebuffer device found");

  auto card =
      drmOps_.Add("/dev/dri/card0", NewMemoryDrmDevice(800, 600, DrmConnection::kDisconnected));
  testing::internal::CaptureStderr();
  ASSERT_NO_FATAL_FAILURE(OpenOk());
  EXPECT_FALSE(sup_->HasDisplay());
  EXPECT_FALSE(sup_->Poll(true));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Count(log, "Waiting for a monitor on /dev/dri/card0\n"), 1) << log;
  EXPECT_THAT(log, Not(HasSubstr("no connected connector")));
  card->connectors[0] = NewMemoryDrmDevice(800, 600).connectors[0];
  base::CancellationToken never;
  EXPECT_TRUE(sup_->WaitForDisplay(never));
  EXPECT_EQ(sup_->PixelSize(), (std::pair{800, 600}));
  EXPECT_EQ(returns_, 1);
}

// A framebuffer opened again while another terminal is on the screen gets its mode set only
// when the screen comes back: until then the mode is the other terminal's.
TEST_F(Supervisor, ModeOfADeviceOpenedWhileAwayIsSetOnReturn) {
  auto old = fbOps_.Add("/dev/fb0", NewMemoryFbDevice(640, 480, 32));
  ASSERT_NO_FATAL_FAILURE(OpenOk());
  ASSERT_TRUE(sup_->ReleaseScreen().ok());
  old->varInfoError = ENODEV;
  auto dev = fbOps_.Add("/dev/fb0", NewMemoryFbDevice(800, 600, 32));
  (void)sup_->Poll(false);
  ASSERT_TRUE(sup_->HasDisplay());
  EXPECT_EQ(dev->puts, 0);
  ASSERT_TRUE(sup_->AcquireScreen().ok());
  EXPECT_EQ(dev->puts, 1);
}

// With waitIfNone (a service started before its driver) no device at all is waited for, and
// so is one that exists but cannot be opened yet; a device another instance holds is not.
TEST_F(Supervisor, WaitIfNoneWaitsForTheFirstDevice) {
  auto events = std::make_unique<MemoryDeviceEvents>();
  testing::internal::CaptureStderr();
  auto s = DisplaySupervisor::Open(Opener(), std::move(events), {}, /*waitIfNone=*/true);
  EXPECT_EQ(Count(testing::internal::GetCapturedStderr(),
                  "Waiting for a display: no framebuffer device found\n"),
            1);
  ASSERT_TRUE(s.ok()) << s.error().Message();
  sup_ = std::move(*s);
  sup_->OnReturn([this] { ++returns_; }, [this] { ++drawNows_; });
  EXPECT_FALSE(sup_->HasDisplay());
  auto dev = fbOps_.Add("/dev/fb0", NewMemoryFbDevice(640, 480, 32));
  dev->openError = EACCES;  // the node is there before its group is set
  EXPECT_FALSE(sup_->Poll(true));
  dev->openError = 0;
  base::CancellationToken never;
  EXPECT_TRUE(sup_->WaitForDisplay(never));
  EXPECT_EQ(sup_->PixelSize(), (std::pair{640, 480}));
  sup_.reset();

  fbOps_.Add("/dev/fb0", NewMemoryFbDevice(640, 480, 32))->lockedByAnother = true;
  auto locked = DisplaySupervisor::Open(Opener(), std::make_unique<MemoryDeviceEvents>(), {},
                                        /*waitIfNone=*/true);
  EXPECT_FALSE(locked.ok());
}

// A device another instance holds ends the search with one error naming it: the program
// must not draw on the next device either.
TEST_F(Supervisor, DeviceLockedByAnotherInstanceFailsNamingIt) {
  fbOps_.Add("/dev/fb0", NewMemoryFbDevice(640, 480, 32))->lockedByAnother = true;
  auto fb1 = fbOps_.Add("/dev/fb1", NewMemoryFbDevice(640, 480, 32));
  auto s = Open();
  ASSERT_FALSE(s.ok());
  EXPECT_THAT(
      s.error().Message(),
      HasSubstr("opening framebuffer /dev/fb0: another instance of the program draws on it"));
  EXPECT_EQ(fb1->opens, 0);

  fbOps_.Remove("/dev/fb0");
  fbOps_.Remove("/dev/fb1");
  drmOps_.Add("/dev/dri/card0", NewMemoryDrmDevice(640, 480))->lockedByAnother = true;
  s = Open();
  ASSERT_FALSE(s.ok());
  EXPECT_THAT(s.error().Message(),
              HasSubstr("DRM device /dev/dri/card0: another instance of the program draws on it"));
}

// The thread: a device event brings a display back at once; without events the slow
// re-probe finds it; Close ends the wait at once.
TEST_F(Supervisor, ThreadReopensOnEventsAndOnItsOwn) {
  auto card =
      drmOps_.Add("/dev/dri/card0", NewMemoryDrmDevice(800, 600, DrmConnection::kDisconnected));
  ASSERT_NO_FATAL_FAILURE(OpenOk());
  ASSERT_TRUE(sup_->Start().ok());
  auto waitFor = [](const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  };
  {
    std::lock_guard lock(opsMu_);
    card->connectors[0] = NewMemoryDrmDevice(800, 600).connectors[0];
  }
  events_->Push({DeviceEvent::Kind::kHotplug, "drm",
                 "/sys/devices/pci0000:00/0000:00:02.0/drm/card0", "/dev/dri/card0", ""});
  EXPECT_TRUE(waitFor([&] { return returns_ == 1 && drawNows_ == 1; }));
  EXPECT_TRUE(sup_->HasDisplay());
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(sup_->Close().ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(card->opens, card->closes);
}

}  // namespace
}  // namespace fbdraw
