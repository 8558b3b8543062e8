#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "base/result.h"
#include "base/sync.h"
#include "fbdraw/display/device_events.h"
#include "fbdraw/display/drm/drm_display.h"
#include "fbdraw/model/interfaces.h"

namespace fbdraw {

// Opens a display, the same choice of devices each time (NewScreenDisplayAuto); the failure
// of each DRM device that exists goes to report.
using DisplayOpener =
    std::function<base::Result<std::unique_ptr<ScreenDisplay>>(const DisplayFailureReport& report)>;

// How often the supervisor looks at the device, and how often it probes for one while none
// is there and no device event came.
struct SupervisorTiming {
  std::chrono::milliseconds check{1000};
  std::chrono::milliseconds reprobe{2000};
};

// The display's whole life, in one place: open, notice a loss or a change, wait, open again.
// It is the screen the programs draw on, standing for whichever display is open now.
//
// Once started, a thread of its own looks at the device every timing.check (CheckDevice: a
// cheap ioctl) and after every display device event from the kernel (then also probing a DRM
// card's connectors). A display that is lost (its device gone or dead) or changed (another
// mode, its monitor unplugged or replaced) is let go at once, with one log line naming the
// device and the cause, and the supervisor waits for a display: it opens again at every
// device event and at least every timing.reprobe, logging each distinct reason it cannot
// once ("Waiting for a monitor on /dev/dri/card0" for a card with no connected connector).
// When a display opens, the same device or another, at any size, one line says where it
// draws, frames are held while onReturn sets the screen up for its size (a new font size and
// grid), and then drawNow asks for a whole first frame.
//
// Meanwhile Write draws nothing, and a failed Write is logged once for each cause. Release,
// acquire, the exclusive flag and the cell size are kept and handed to every display opened.
class DisplaySupervisor final : public ScreenDisplay {
 public:
  // Opens the first display. A failure is returned (the DRM devices' failures are logged
  // first, as they happen), except where a DRM card exists whose connectors are all
  // disconnected, or, with waitIfNone, wherever no display opens but for one another
  // instance holds: then the supervisor comes back without a display, having logged what it
  // waits for, and WaitForDisplay waits for one.
  static base::Result<std::unique_ptr<DisplaySupervisor>> Open(DisplayOpener open,
                                                               std::unique_ptr<DeviceEvents> events,
                                                               SupervisorTiming timing = {},
                                                               bool waitIfNone = false);
  ~DisplaySupervisor() override;
  DisplaySupervisor(const DisplaySupervisor&) = delete;
  DisplaySupervisor& operator=(const DisplaySupervisor&) = delete;

  bool HasDisplay();
  // Before Start: waits until a display opens (true) or cancel is raised (false).
  bool WaitForDisplay(const base::CancellationToken& cancel);
  // What a display that came back needs: onReturn runs with frames held (the screen is set
  // up for the display's size), drawNow after it (a whole first frame at once). Both run on
  // the thread that opened the display; either may be null. Set before Start.
  void OnReturn(std::function<void()> onReturn, std::function<void()> drawNow);
  // Starts the watching thread.
  base::Status Start();

  // One look, as the thread takes it after each wait: with a display, checks it (deep after
  // a device event) and, when it is lost or changed, tries at once to open one; without
  // one, tries to open one. True when a display is open afterwards. Tests call it without
  // Start.
  bool Poll(bool deviceEvent);

  // Stops the thread, then closes the display open now; a second call does nothing.
  base::Status Close() override;
  // The open display's; while there is none, the last one's (0 x 0 before the first).
  std::pair<int, int> PixelSize() override;
  std::pair<int, int> Size() override;
  base::Status Write(CharGrid& grid) override;
  void SetCharSize(int charWidth, int charHeight) override;
  base::Status CheckPixelFormat() const override;
  void SetExclusive(bool exclusive) override;
  // Kept, like the cell size, for every display opened later; the size is then the turned one.
  void SetRotation(Rotation rotation) override;
  bool TurnedByDisplay() const override;
  // The open display's panel orientation; upright while there is none.
  Rotation PanelRotation() const override;
  base::Status ReleaseScreen() override;
  base::Status AcquireScreen() override;
  // The open display's device; the last one's while there is none.
  const std::string& Device() const override { return device_; }

 private:
  DisplaySupervisor(DisplayOpener open, std::unique_ptr<DeviceEvents> events,
                    SupervisorTiming timing);

  void run();
  // Looks at the display; lets it go when lost or changed. True while one is open.
  bool check(bool deep);
  // Tries to open a display and installs it; logs each new reason for failing once.
  bool tryOpen();
  void logOnce(const std::string& message);  // under mu_
  // Asks a display just opened to set its mode on the screen (ScreenDisplay::Activate).
  void activate();  // under mu_

  const DisplayOpener open_;
  const std::unique_ptr<DeviceEvents> events_;
  const SupervisorTiming timing_;
  base::CancellationToken stop_;  // raised by Close
  std::function<void()> onReturn_;
  std::function<void()> drawNow_;
  std::jthread thread_;

  mutable std::mutex mu_;                   // guards the fields below; held for each Write
  std::unique_ptr<ScreenDisplay> display_;  // none while waiting
  std::string device_;
  std::pair<int, int> pixelSize_{0, 0};
  std::pair<int, int> charSize_{0, 0};  // 0: none given yet
  bool exclusive_ = false;
  Rotation rotation_ = Rotation::k0;
  bool released_ = false;
  bool activatePending_ = false;  // opened while released: Activate at the next acquire
  bool held_ = false;             // a display came back; frames wait for onReturn
  bool closed_ = false;           // Close has run
  std::set<std::string> logged_;  // what was logged since the last display opened
};

}  // namespace fbdraw
