// The screens' owner on fake screens: start-up (what it opens, refuses and waits for), each
// screen's loss, change and return on its own while the others draw, a storm of device
// events coalesced into few deep looks at the one device concerned, refused writes, the
// console leaving and coming back for every screen, and the thread.
#include "fbdraw/display/screen_owner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "fbdraw/display/device_file.h"
#include "fbdraw/new_grid.h"
#include "support/display/device_events_memory.h"
#include "support/display/screen_source_memory.h"

namespace fbdraw {
namespace {

using std::chrono::milliseconds;
using testing::ElementsAre;
using testing::HasSubstr;

const ScreenId kCard0{"/sys/devices/pci0000:00/0000:00:02.0", "Virtual-1", "/dev/dri/card0"};
const ScreenId kCard1{"/sys/devices/pci0000:00/0000:00:03.0", "HDMI-A-1", "/dev/dri/card1"};
const ScreenId kFb{"/dev/fb1", "", "/dev/fb1"};

int Count(const std::string& text, const std::string& line) {
  int n = 0;
  for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

// What the dashboard heard, in order: "shown /dev/dri/card0 Virtual-1 640x480", "gone ...",
// "draw".
class Recorder final : public ScreenListener {
 public:
  void ScreenShown(const ScreenId& id, std::pair<int, int> pixels) override {
    add("shown " + id.Name() + " " + std::to_string(pixels.first) + "x" +
        std::to_string(pixels.second));
  }
  void ScreenGone(const ScreenId& id) override { add("gone " + id.Name()); }
  void DrawNow() override { add("draw"); }
  std::vector<std::string> Take() {
    std::lock_guard lock(mu_);
    return std::exchange(heard_, {});
  }

 private:
  void add(std::string s) {
    std::lock_guard lock(mu_);
    heard_.push_back(std::move(s));
  }
  std::mutex mu_;
  std::vector<std::string> heard_;
};

DeviceEvent Hotplug(const std::string& node) {
  return {DeviceEvent::Kind::kHotplug, "drm", {}, node, {}};
}

class ScreenOwnerTest : public testing::Test {
 protected:
  // The process's first log line is written inside a capture, so every later line goes to
  // the descriptor a capture replaces.
  void SetUp() override {
    testing::internal::CaptureStderr();
    base::Log("log opened");
    (void)testing::internal::GetCapturedStderr();
  }
  base::Result<std::unique_ptr<ScreenOwner>> Open(bool wait = false) {
    auto source = std::make_unique<MemoryScreenSource>();
    source_ = source.get();
    for (const ScreenId& id : plugged_) fakes_.push_back(source_->Plug(id));
    for (const auto& [id, error] : failing_) source_->FailOpen(id, error);
    source_->SetFailures(failures_);
    auto events = std::make_unique<MemoryDeviceEvents>();
    events_ = events.get();
    auto owner =
        ScreenOwner::Open(std::move(source), std::move(events),
                          {.timing = {}, .wait = wait, .rotation = {}, .listener = &heard_});
    t0_ = std::chrono::steady_clock::now();
    return owner;
  }
  void OpenOk(bool wait = false) {
    testing::internal::CaptureStderr();
    auto o = Open(wait);
    log_ = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(o.ok()) << o.error().Message();
    owner_ = std::move(*o);
  }
  // One turn of the loop at t0 + ms, its log lines kept in log_.
  void StepAt(int ms, const std::vector<DeviceEvent>& events = {}) {
    testing::internal::CaptureStderr();
    (void)owner_->Step(t0_ + milliseconds(ms), events);
    log_ = testing::internal::GetCapturedStderr();
  }
  int Frame() {
    CharGrid g = NewGrid(4, 2);
    return owner_->WriteFrame([&g](const ScreenId&) { return &g; });
  }
  ScreenState StateOf(const ScreenId& id) {
    for (const auto& [s, state] : owner_->Screens()) {
      if (s == id) return state;
    }
    return ScreenState::kGone;
  }
  static int Writes(FakeScreen& f) {
    std::lock_guard lock(f.mu);
    return f.writes;
  }
  static void SetCheck(FakeScreen& f, DisplayCheck::State state, const char* cause) {
    std::lock_guard lock(f.mu);
    f.check = {state, cause};
  }

  std::vector<ScreenId> plugged_;
  std::vector<std::pair<ScreenId, base::Error>> failing_;
  std::vector<DeviceFailure> failures_;
  std::vector<std::shared_ptr<FakeScreen>> fakes_;
  MemoryScreenSource* source_ = nullptr;  // owned by owner_
  MemoryDeviceEvents* events_ = nullptr;  // owned by owner_
  Recorder heard_;
  std::unique_ptr<ScreenOwner> owner_;
  base::SteadyTime t0_;
  std::string log_;
};

TEST_F(ScreenOwnerTest, OpensEveryScreenWithFramesHeldUntilShown) {
  plugged_ = {kCard0, kCard1};
  ASSERT_NO_FATAL_FAILURE(OpenOk());
  EXPECT_EQ(Count(log_, "Drawing on /dev/dri/card0: 640x480"), 1) << log_;
  EXPECT_EQ(Count(log_, "Drawing on /dev/dri/card1: 640x480"), 1) << log_;
  EXPECT_THAT(heard_.Take(), ElementsAre("shown /dev/dri/card0 Virtual-1 640x480", "draw",
                                         "shown /dev/dri/card1 HDMI-A-1 640x480", "draw"));
  EXPECT_EQ(Frame(), 2);
  // The modes are the ones the displays set as they opened.
  EXPECT_EQ(fakes_[0]->activates + fakes_[1]->activates, 0);
}

// Lost (the device went) or changed (another mode): that screen alone goes, with one line,
// while frames keep going to the other. A lost one is looked at once at its device (and
// only there) and forgotten, then found again when the device comes back; a changed one
// opens again at once at its new size.
TEST_F(ScreenOwnerTest, OneScreenLostOrChangedWhileTheOtherDraws) {
  struct Case {
    DisplayCheck::State check;
    const char* cause;
    const char* line;
  } cases[] = {
      {DisplayCheck::State::kLost, "getting CRTC 35: No such device",
       "Display /dev/dri/card0 Virtual-1 lost: getting CRTC 35: No such device"},
      {DisplayCheck::State::kChanged, "mode 800x600",
       "Display /dev/dri/card0 Virtual-1 changed: mode 800x600"},
  };
  for (const Case& c : cases) {
    const bool lost = c.check == DisplayCheck::State::kLost;
    plugged_ = {kCard0, kCard1};
    fakes_.clear();
    ASSERT_NO_FATAL_FAILURE(OpenOk());
    (void)heard_.Take();
    FakeScreen& a = *fakes_[0];
    FakeScreen& b = *fakes_[1];
    {
      std::lock_guard lock(a.mu);
      a.pixels = {800, 600};
    }
    SetCheck(a, c.check, c.cause);
    if (lost) source_->Unplug(kCard0);
    StepAt(1000);
    EXPECT_EQ(Count(log_, c.line), 1) << log_;
    EXPECT_EQ(a.abandons, lost ? 1 : 0);
    EXPECT_EQ(a.closes, lost ? 0 : 1);
    EXPECT_EQ(b.closes + b.abandons, 0);
    EXPECT_EQ(Count(log_, "card1"), 0) << "the other screen is not touched: " << log_;
    SetCheck(a, DisplayCheck::State::kSame, "");
    const int bWrites = Writes(b);
    if (lost) {
      EXPECT_THAT(source_->Probes(), ElementsAre("/dev/dri/card0"));
      EXPECT_EQ(StateOf(kCard0), ScreenState::kGone);
      EXPECT_THAT(heard_.Take(), ElementsAre("gone /dev/dri/card0 Virtual-1"));
      EXPECT_EQ(Frame(), 1);
      EXPECT_EQ(Writes(b), bWrites + 1);
      source_->Plug(kCard0);
      StepAt(1500, {{DeviceEvent::Kind::kAdded, "drm", {}, "/dev/dri/card0", {}}});
      EXPECT_EQ(a.activates, 1) << "a screen opened after start-up sets its mode";
    } else {
      EXPECT_THAT(heard_.Take(), ElementsAre("gone /dev/dri/card0 Virtual-1",
                                             "shown /dev/dri/card0 Virtual-1 800x600", "draw"));
    }
    EXPECT_EQ(StateOf(kCard0), ScreenState::kShowing);
    EXPECT_EQ(Count(log_, "Drawing on /dev/dri/card0: 800x600"), 1) << log_;
    EXPECT_EQ(Frame(), 2);
    owner_.reset();
  }
}

// A monitor unplugged: the deep look after the hotplug no longer lists its connector, so
// that screen goes, once; plugged in again, it is drawn on at the next event.
TEST_F(ScreenOwnerTest, ScreenUnpluggedGoesAndReturns) {
  plugged_ = {kCard0, kCard1};
  ASSERT_NO_FATAL_FAILURE(OpenOk());
  (void)heard_.Take();
  source_->Unplug(kCard0);
  StepAt(10, {Hotplug("/dev/dri/card0")});
  EXPECT_EQ(Count(log_, "Display /dev/dri/card0 Virtual-1 lost: no longer connected"), 1) << log_;
  EXPECT_EQ(StateOf(kCard0), ScreenState::kGone);
  EXPECT_THAT(heard_.Take(), ElementsAre("gone /dev/dri/card0 Virtual-1"));
  EXPECT_EQ(Frame(), 1);
  source_->Plug(kCard0);
  StepAt(600, {Hotplug("/dev/dri/card0")});
  EXPECT_EQ(StateOf(kCard0), ScreenState::kShowing);
  EXPECT_EQ(Frame(), 2);
  EXPECT_THAT(source_->Probes(), ElementsAre("/dev/dri/card0", "/dev/dri/card0"));
}

// One head of a card forced off and on through sysfs, which sends no event: the check finds
// it disconnected, it waits for its monitor while the card's other head is still listed, and
// the cheap list while it waits finds it connected again.
TEST_F(ScreenOwnerTest, HeadForcedOffWaitsOnItsCardAndReturns) {
  const ScreenId head2{kCard0.device, "Virtual-2", kCard0.node};
  plugged_ = {kCard0, head2};
  ASSERT_NO_FATAL_FAILURE(OpenOk());
  FakeScreen& b = *fakes_[1];
  SetCheck(b, DisplayCheck::State::kChanged, "connector Virtual-2 disconnected");
  source_->FailOpen(head2, base::Error::Wrap("DRM device /dev/dri/card0",
                                             base::Error(base::ErrorKind::kNoMonitor,
                                                         "connector Virtual-2 disconnected")));
  StepAt(1000);
  EXPECT_EQ(Count(log_, "Waiting for a monitor on /dev/dri/card0"), 1) << log_;
  EXPECT_EQ(StateOf(head2), ScreenState::kWaiting);
  source_->Unplug(head2);
  StepAt(2000);
  EXPECT_EQ(StateOf(head2), ScreenState::kWaiting) << "still waiting for its monitor: " << log_;
  EXPECT_EQ(Frame(), 1);
  SetCheck(b, DisplayCheck::State::kSame, "");
  source_->FailOpen(head2, std::nullopt);
  source_->Plug(head2);
  StepAt(4000);
  EXPECT_EQ(StateOf(head2), ScreenState::kShowing);
  EXPECT_EQ(Count(log_, "Drawing on /dev/dri/card0: 640x480"), 1) << log_;
  EXPECT_EQ(Frame(), 2);
  EXPECT_TRUE(source_->Probes().empty()) << "no connector probed on a timer";
}

// A thousand hotplug events for one card over a second: at most one deep look at it per
// 500 ms, the one asked for last taken when its window ends, and the other card never probed.
TEST_F(ScreenOwnerTest, HotplugStormIsCoalescedPerDevice) {
  plugged_ = {kCard0, kCard1};
  ASSERT_NO_FATAL_FAILURE(OpenOk());
  std::vector<int> looks;  // when each deep look was taken
  for (int ms = 0; ms < 1000; ++ms) {
    const auto before = source_->Probes().size();
    const base::SteadyTime next = owner_->Step(t0_ + milliseconds(ms), {Hotplug("/dev/dri/card0")});
    if (source_->Probes().size() > before) {
      looks.push_back(ms);
    } else {
      EXPECT_LE(next, t0_ + milliseconds(looks.back() + 500)) << "the remembered look is due";
    }
  }
  EXPECT_THAT(looks, ElementsAre(0, 500));
  // No further event: the one remembered is looked at when the window is over.
  (void)owner_->Step(t0_ + milliseconds(1000), {});
  const std::vector<std::string> probes = source_->Probes();
  EXPECT_EQ(probes.size(), 3u);
  EXPECT_EQ(std::count(probes.begin(), probes.end(), "/dev/dri/card1"), 0);
  EXPECT_EQ(fakes_[1]->deepChecks, 0);
  EXPECT_EQ(fakes_[0]->deepChecks, 3);
  EXPECT_EQ(owner_->Counters().events, 1000u);
  EXPECT_EQ(owner_->Counters().deepLooks, 3u);
  (void)owner_->Step(t0_ + milliseconds(5000), {});
  EXPECT_EQ(source_->Probes().size(), 3u) << "no deep look on a timer";
}

// An event finds its screen by node or by parent device (a DRM driver's framebuffer
// emulation is its card), and asks for a deep look at that device alone; an event for a
// device with no screen yet looks at that device; one naming no device lists them all.
TEST_F(ScreenOwnerTest, EventsLookAtTheirDeviceAlone) {
  struct Case {
    DeviceEvent event;
    std::vector<std::string> probes;
    int cheapLists;
  } cases[] = {
      {Hotplug("/dev/dri/card1"), {"/dev/dri/card1"}, 0},
      {{DeviceEvent::Kind::kChanged, "graphics", kCard0.device + "/graphics/fb0", "/dev/fb0", {}},
       {"/dev/dri/card0"},
       0},
      {Hotplug("/dev/dri/card7"), {"/dev/dri/card7"}, 0},
      {{DeviceEvent::Kind::kAdded, "drm", {}, {}, {}}, {}, 1},
  };
  for (const Case& c : cases) {
    plugged_ = {kCard0, kCard1};
    fakes_.clear();
    ASSERT_NO_FATAL_FAILURE(OpenOk());
    const int lists = source_->CheapLists();
    StepAt(10, {c.event});
    EXPECT_EQ(source_->Probes(), c.probes) << c.event.node;
    EXPECT_EQ(source_->CheapLists() - lists, c.cheapLists) << c.event.node;
    owner_.reset();
  }
}

// Of two screens, one that another instance holds does not stop the other: it is waited
// for, even without --wait.
TEST_F(ScreenOwnerTest, OneOfTwoScreensHeldByAnotherIsWaitedFor) {
  plugged_ = {kCard0, kCard1};
  failing_ = {{kCard1, base::Error::Wrap("DRM device /dev/dri/card1", HeldByAnother())}};
  ASSERT_NO_FATAL_FAILURE(OpenOk());
  EXPECT_EQ(StateOf(kCard0), ScreenState::kShowing);
  EXPECT_EQ(StateOf(kCard1), ScreenState::kWaiting);
  EXPECT_EQ(
      Count(log_,
            "Waiting for /dev/dri/card1 HDMI-A-1: another instance of the program draws on it"),
      1)
      << log_;
  EXPECT_EQ(Frame(), 1);
}

// Another instance holds the only screen: refused at start without --wait, with its error;
// with --wait, one line, retried every 2 s, and drawn on once the other lets go.
TEST_F(ScreenOwnerTest, HeldByAnotherInstanceRefusedOrWaitedFor) {
  plugged_ = {kFb};
  failing_ = {{kFb, base::Error::Wrap("/dev/fb1", HeldByAnother())}};
  {
    auto o = Open(/*wait=*/false);
    ASSERT_FALSE(o.ok());
    EXPECT_TRUE(o.error().Is(base::ErrorKind::kHeldByAnother));
    EXPECT_THAT(o.error().Message(), HasSubstr("/dev/fb1: another instance of the program"));
  }
  ASSERT_NO_FATAL_FAILURE(OpenOk(/*wait=*/true));
  EXPECT_EQ(Count(log_, "Waiting for /dev/fb1: another instance of the program draws on it"), 1)
      << log_;
  std::string all;
  for (int ms = 500; ms <= 6000; ms += 500) {
    StepAt(ms);
    all += log_;
  }
  EXPECT_EQ(all, "") << "said once";
  EXPECT_EQ(source_->CheapLists(), 1 + 3);
  EXPECT_EQ(StateOf(kFb), ScreenState::kWaiting);
  source_->FailOpen(kFb, std::nullopt);
  StepAt(8000);
  EXPECT_EQ(StateOf(kFb), ScreenState::kShowing);
  EXPECT_EQ(Count(log_, "Drawing on /dev/fb1"), 1) << log_;
}

// What start-up does with no screen to open: fails with the kind the program explains, or
// waits for a monitor.
TEST_F(ScreenOwnerTest, StartUpWithoutAScreen) {
  {
    auto o = Open();
    ASSERT_FALSE(o.ok());
    EXPECT_TRUE(o.error().Is(base::ErrorKind::kNoDevice));
  }
  {
    failures_ = {{"/dev/fb0", base::Error::Wrap("opening framebuffer /dev/fb0",
                                                base::Error::FromErrno(EACCES))}};
    testing::internal::CaptureStderr();
    auto o = Open();
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(o.ok());
    EXPECT_EQ(o.error().Message(), "no usable framebuffer or DRM device (tried /dev/fb0)");
    EXPECT_THAT(log, HasSubstr("opening framebuffer /dev/fb0: Permission denied"));
  }
  failures_ = {
      {"/dev/dri/card0", base::Error(base::ErrorKind::kNoMonitor, "no connected connector")}};
  ASSERT_NO_FATAL_FAILURE(OpenOk());
  EXPECT_EQ(Count(log_, "Waiting for a monitor on /dev/dri/card0"), 1) << log_;
  source_->SetFailures({});
  source_->Plug(kCard0);
  StepAt(10, {Hotplug("/dev/dri/card0")});
  EXPECT_EQ(StateOf(kCard0), ScreenState::kShowing);
  EXPECT_THAT(source_->Probes(), ElementsAre("/dev/dri/card0"));
}

// A card whose monitor went with its driver (unbound and bound again): the screen's own
// waiting line and the card's failure in the lists are one line, said once while it waits,
// whether the screen stays listed or goes and comes back; and once more for a second loss.
TEST_F(ScreenOwnerTest, WaitingForAMonitorIsSaidOncePerWait) {
  const base::Error noMonitor(base::ErrorKind::kNoMonitor, "no connected connector");
  const std::string waiting = "Waiting for a monitor on /dev/dri/card0";
  for (const bool listed : {true, false}) {
    SCOPED_TRACE(listed ? "the screen stays listed" : "the screen goes and comes back");
    plugged_ = {kCard0};
    fakes_.clear();
    ASSERT_NO_FATAL_FAILURE(OpenOk());
    FakeScreen& a = *fakes_[0];
    for (int loss = 0; loss < 2; ++loss) {
      const int at = loss * 20000;
      SetCheck(a, DisplayCheck::State::kLost, "getting CRTC 35: No such device");
      source_->FailOpen(kCard0, noMonitor);
      source_->SetFailures({{"/dev/dri/card0", noMonitor}});
      if (!listed) source_->Unplug(kCard0);
      std::string said;
      StepAt(at + 1000);
      said += log_;
      if (!listed) source_->Plug(kCard0);
      for (int ms = at + 1500; ms < at + 9000; ms += 500) {
        StepAt(ms, {Hotplug("/dev/dri/card0")});
        said += log_;
      }
      EXPECT_EQ(Count(said, waiting), 1) << said;
      source_->FailOpen(kCard0, std::nullopt);
      source_->SetFailures({});
      SetCheck(a, DisplayCheck::State::kSame, "");
      StepAt(at + 10000, {Hotplug("/dev/dri/card0")});
      EXPECT_EQ(StateOf(kCard0), ScreenState::kShowing) << log_;
    }
    owner_.reset();
  }
}

// The terminal left while the program started, before the dashboard listened: the released
// screens are announced to it too, so that each has its grid when the terminal comes back.
TEST_F(ScreenOwnerTest, ListenerSetWhileAwayHearsOfReleasedScreens) {
  plugged_ = {kCard0, kCard1};
  ASSERT_NO_FATAL_FAILURE(OpenOk());
  owner_->SetListener(nullptr);
  (void)heard_.Take();
  ASSERT_TRUE(owner_->ReleaseAll().ok());
  Recorder later;
  owner_->SetListener(&later);
  EXPECT_THAT(later.Take(), ElementsAre("shown /dev/dri/card0 Virtual-1 640x480",
                                        "shown /dev/dri/card1 HDMI-A-1 640x480", "draw"));
  EXPECT_EQ(Frame(), 0);
  ASSERT_TRUE(owner_->AcquireAll().ok());
  EXPECT_EQ(Frame(), 2);
  owner_->SetListener(nullptr);
}

// Refused writes: that screen is busy, said once per cause, and back when a write works;
// the other screen is written all along.
TEST_F(ScreenOwnerTest, RefusedWritesMakeOneScreenBusy) {
  plugged_ = {kCard0, kCard1};
  ASSERT_NO_FATAL_FAILURE(OpenOk());
  {
    std::lock_guard lock(fakes_[0]->mu);
    fakes_[0]->writeError = base::Error("setting CRTC 35: Permission denied");
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(Frame(), 1);
  EXPECT_EQ(Frame(), 1);
  const std::string busy = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Count(busy, "Display /dev/dri/card0 Virtual-1: setting CRTC 35: Permission denied"), 1)
      << busy;
  EXPECT_EQ(StateOf(kCard0), ScreenState::kBusy);
  EXPECT_EQ(Writes(*fakes_[1]), 2);
  {
    std::lock_guard lock(fakes_[0]->mu);
    fakes_[0]->writeError.reset();
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(Frame(), 2);
  EXPECT_EQ(Count(testing::internal::GetCapturedStderr(), "Drawing on /dev/dri/card0"), 1);
  EXPECT_EQ(StateOf(kCard0), ScreenState::kShowing);
}

// The console leaves: every screen is released and nothing is written; a screen that opens
// meanwhile is released too and sets its mode only when the console is back.
TEST_F(ScreenOwnerTest, ConsoleReleasedAndAcquiredForEveryScreen) {
  plugged_ = {kCard0, kCard1};
  ASSERT_NO_FATAL_FAILURE(OpenOk());
  ASSERT_TRUE(owner_->ReleaseAll().ok());
  EXPECT_TRUE(source_->Away()) << "screens it opens meanwhile take nothing";
  EXPECT_EQ(StateOf(kCard0), ScreenState::kReleased);
  EXPECT_EQ(StateOf(kCard1), ScreenState::kReleased);
  EXPECT_EQ(Frame(), 0);
  auto fb = source_->Plug(kFb);
  StepAt(10,
         {{DeviceEvent::Kind::kAdded, "graphics", "/sys/devices/platform/fb1", "/dev/fb1", {}}});
  EXPECT_EQ(StateOf(kFb), ScreenState::kReleased);
  EXPECT_EQ(fb->releases, 1);
  EXPECT_EQ(fb->activates, 0);
  EXPECT_EQ(Frame(), 0);
  ASSERT_TRUE(owner_->AcquireAll().ok());
  EXPECT_FALSE(source_->Away());
  EXPECT_EQ(fb->activates, 1);
  for (const auto& f : fakes_) EXPECT_EQ(f->acquires, 1);
  EXPECT_EQ(Frame(), 3);
  ASSERT_TRUE(owner_->AcquireAll().ok());
  EXPECT_EQ(fb->activates, 1) << "set once";
}

// Started on another VT: the console is released before the dashboard listens, and the
// screens it hears of then include the released ones, so that their grids are laid out
// before the console comes back.
TEST_F(ScreenOwnerTest, ScreensReleasedBeforeTheListenerAreShownToIt) {
  plugged_ = {kCard0, kCard1};
  ASSERT_NO_FATAL_FAILURE(OpenOk());
  owner_->SetListener(nullptr);
  (void)heard_.Take();
  ASSERT_TRUE(owner_->ReleaseAll().ok());
  owner_->SetListener(&heard_);
  EXPECT_THAT(heard_.Take(), ElementsAre("shown /dev/dri/card0 Virtual-1 640x480",
                                         "shown /dev/dri/card1 HDMI-A-1 640x480", "draw"));
  EXPECT_EQ(Frame(), 0);
  ASSERT_TRUE(owner_->AcquireAll().ok());
  EXPECT_EQ(Frame(), 2);
}

// The thread: waiting for the first screen ends on cancel; once started, an event brings a
// screen in within a deadline, and Close ends the wait at once.
TEST_F(ScreenOwnerTest, ThreadOpensOnEventsAndStopsAtOnce) {
  failures_ = {
      {"/dev/dri/card0", base::Error(base::ErrorKind::kNoMonitor, "no connected connector")}};
  ASSERT_NO_FATAL_FAILURE(OpenOk());
  {
    base::CancellationToken cancel;
    std::jthread canceller([&] {
      while (events_->Waits() == 0) std::this_thread::yield();
      cancel.Cancel();
    });
    EXPECT_FALSE(owner_->WaitForScreen(cancel));
  }
  ASSERT_TRUE(owner_->Start().ok());
  source_->Plug(kCard0);
  events_->Push(Hotplug("/dev/dri/card0"));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (StateOf(kCard0) != ScreenState::kShowing && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_EQ(StateOf(kCard0), ScreenState::kShowing);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(owner_->Close().ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_FALSE(source_->Plug(kCard0)->open);
}

}  // namespace
}  // namespace fbdraw
