#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/sync.h"
#include "fbdraw/display/events/device_events.h"
#include "fbdraw/display/screen_frames.h"
#include "fbdraw/display/screen_source.h"
#include "fbdraw/display/screen_state.h"
#include "fbdraw/model/rotation.h"

namespace fbdraw {

// Hands every screen over when the user switches virtual terminals (app::TerminalSwitch).
class ScreenHandover {
 public:
  virtual ~ScreenHandover() = default;
  // The console's terminal leaves the screens: returns once no frame is being written, and
  // nothing is written until AcquireAll. The first failure is returned; all are released.
  virtual base::Status ReleaseAll() = 0;
  // The terminal is back: the next frame of each screen is drawn whole.
  virtual base::Status AcquireAll() = 0;
};

// How often the owner looks, as an options struct so that tests can run fast.
struct OwnerTiming {
  std::chrono::milliseconds check{1000};    // a cheap check of each open screen
  std::chrono::milliseconds coalesce{500};  // at most one deep look per device in this window
  std::chrono::milliseconds reprobe{2000};  // a cheap list while a screen waits or none exists
};

struct OwnerOptions {
  OwnerTiming timing;
  // Wait for a screen another instance holds (or none at all) instead of failing at start.
  bool wait = false;
  // How the picture is turned on every screen; else each display's panel orientation.
  std::optional<Rotation> rotation;
  // Hears of every screen shown and gone, from the start-up opens on; null for none.
  ScreenListener* listener = nullptr;
  // The source offers one device the user named: when it fails at start, its own error is
  // the answer, not a line before a summary of every device tried.
  bool namedDevice = false;
};

// What the owner did, for tests and debug lines.
struct OwnerCounters {
  std::uint64_t events = 0;  // device events taken in
  std::uint64_t deepLooks =
      0;                    // List(kProbe) of one device, with CheckDevice(kProbe) of its screens
  std::uint64_t lists = 0;  // List(kCheap) of every device
};

// The owner of every screen a ScreenSource offers: it opens them, checks them, lets them go
// when lost or changed, waits for them, and opens them again, each screen on its own with
// an explicit state (screen_state.h) moved only by Next.
//
// One thread (Start; before it, WaitForScreen on the caller's) runs the one wait loop: it
// waits for device events or the next timer, then Step does what is due: a cheap check of
// each open screen every timing.check; a deep look at a device after a hotplug or change
// event for it or after a failed check of one of its screens, at most once per
// timing.coalesce however many events come (they are remembered, the look is taken when the
// window is over); a cheap List of all devices after a device was added or removed, and
// every timing.reprobe while a screen waits or none exists.
//
// Locks: mu_ guards the screens' states and the owner's flags; each screen's writeMu guards
// the use of its display by WriteFrame and the other threads, and its replacement (taken
// after mu_). A frame is written holding only the screen's writeMu, so a slow screen holds
// up neither the event thread's looks (CheckDevice may overlap Write) nor the other screens'
// states; opening a screen (its mode set) holds mu_ for that screen's set-up.
class ScreenOwner final : public ScreenFrames, public ScreenHandover {
 public:
  // Lists the screens and opens every one. Returns the error when none opens and nothing
  // is to be waited for: a screen another instance holds (kHeldByAnother) without
  // options.wait, no device at all (kNoDevice), a device that failed. A card without a
  // monitor is waited for, and with options.wait any screen.
  static base::Result<std::unique_ptr<ScreenOwner>> Open(std::unique_ptr<ScreenSource> source,
                                                         std::unique_ptr<DeviceEvents> events,
                                                         OwnerOptions options);
  ~ScreenOwner() override;
  ScreenOwner(const ScreenOwner&) = delete;
  ScreenOwner& operator=(const ScreenOwner&) = delete;

  // Before Start: runs the wait loop until one screen shows (true) or cancel (false).
  bool WaitForScreen(const base::CancellationToken& cancel);
  // Starts the thread that runs the wait loop until Close.
  base::Status Start();
  // What the loop does after each wait, at time now with the events that came; returns
  // when the next timer is due. Tests call it with a clock of their own, without Start.
  base::SteadyTime Step(base::SteadyTime now, const std::vector<DeviceEvent>& events);
  // Stops the thread, then closes every screen; a second call does nothing.
  base::Status Close();

  // A listener set once screens are open (after Open, before Start) hears ScreenShown for
  // each of them at once, released ones included, then DrawNow.
  void SetListener(ScreenListener* listener) override;
  int WriteFrame(const std::function<CharGrid*(const ScreenId&)>& gridFor) override;
  base::Status ReleaseAll() override;
  base::Status AcquireAll() override;
  // For every screen, open now and later (see ScreenDisplay::SetExclusive).
  void SetExclusive(bool exclusive);

  // The screens known now, in order, with their states.
  std::vector<std::pair<ScreenId, ScreenState>> Screens() const;
  // An open screen's (turned) pixel size; 0 x 0 when it is not open.
  std::pair<int, int> PixelSize(const ScreenId& id) const;
  OwnerCounters Counters() const;

 private:
  struct Screen;
  using ScreenPtr = std::shared_ptr<Screen>;
  // When the next deep look at a device may be taken, and whether one is asked for.
  struct Probe {
    bool pending = false;
    base::SteadyTime last{};
  };

  ScreenOwner(std::unique_ptr<ScreenSource> source, std::unique_ptr<DeviceEvents> events,
              OwnerOptions options);

  bool loop(const base::CancellationToken& cancel, bool untilShowing);
  // Moves the screen by Next and does the effects. `why` is the error or cause to log.
  void feed(const ScreenPtr& s, ScreenEvent event, const std::string& why = {},
            const base::Error* error = nullptr);
  // The one open path; the result of ScreenSource::Open (ok, or its error).
  base::Status open(const ScreenPtr& s);
  void show(const ScreenPtr& s);
  void letGo(const ScreenPtr& s, bool abandon);
  void check(const ScreenPtr& s, CheckDepth depth);
  void deepLook(const std::string& device, base::SteadyTime now);
  // Opens new screens of the list, tells the known ones of `device` (all for empty) whether
  // they are still there.
  void reconcile(const ScreenList& list, const std::string& device);
  void logFailures(const ScreenList& list);
  std::vector<ScreenPtr> snapshot() const;
  bool anyShowing() const;
  bool needsList() const;
  ScreenPtr find(const ScreenId& id) const;
  void logOnce(const std::string& line);  // under mu_
  void sayWaiting(Screen& s);             // its wait line, once per wait; under mu_

  const std::unique_ptr<ScreenSource> source_;
  const std::unique_ptr<DeviceEvents> events_;
  const OwnerOptions options_;
  base::CancellationToken stop_;  // raised by Close
  std::jthread thread_;

  // Used by the loop's thread alone (the one in WaitForScreen or Start's).
  base::SteadyTime nextCheck_{};
  base::SteadyTime nextList_{};
  base::SteadyTime nextDeadline_{};
  bool listDue_ = false;
  bool startingUp_ = true;  // the first opens: the displays set their modes as they open
  std::map<std::string, Probe> probes_;  // by the node the screens' device is opened at

  mutable std::mutex mu_;  // guards the fields below and each screen's state and flags
  ScreenListener* listener_ = nullptr;
  std::map<ScreenId, ScreenPtr> screens_;
  bool released_ = false;  // the console's terminal is on another VT: the one such flag
  bool exclusive_ = false;
  bool closed_ = false;
  std::set<std::string> logged_;  // device failures and pixel formats logged once
  OwnerCounters counters_;
};

}  // namespace fbdraw
