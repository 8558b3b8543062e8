/*
 * Keeps one screen usable across device losses by putting a lasting front before a replaceable
 * inner display. The watching thread loops in run, which waits for an event or a deadline and
 * calls Poll; there check drops a lost or changed display and tryOpen installs a new one and
 * replays the remembered settings. Drawing calls and the watcher meet under mu_, which tryOpen
 * leaves free while devices are opened and callbacks run. Open comes first, then OnReturn, then
 * Start; Close ends the thread before the display.
 */
#include "fbdraw/display/display_supervisor.h"

#include <fmt/format.h>

#include <system_error>
#include <vector>

#include "base/log.h"
#include "fbdraw/display/checked_display.h"
#include "fbdraw/display/device_file.h"
#include "fbdraw/display/screen_display_auto.h"

namespace fbdraw {
namespace {

// Kept until the outcome of the whole attempt is known, because the same error is worded one way
// when waiting and another when giving up.
struct Failure {
  std::string path;
  base::Error error;
};

std::string WaitingLine(const Failure& f) {
  if (NoConnectedConnector(f.error)) return "Waiting for a monitor on " + f.path;
  return "Waiting for a display: " + DescribeDisplayError(f.error);
}

}  // namespace

DisplaySupervisor::DisplaySupervisor(DisplayOpener open, std::unique_ptr<DeviceEvents> events,
                                     SupervisorTiming timing)
    : open_(std::move(open)), events_(std::move(events)), timing_(timing) {}

DisplaySupervisor::~DisplaySupervisor() { (void)Close(); }

base::Result<std::unique_ptr<DisplaySupervisor>> DisplaySupervisor::Open(
    DisplayOpener open, std::unique_ptr<DeviceEvents> events, SupervisorTiming timing,
    bool waitIfNone) {
  std::unique_ptr<DisplaySupervisor> s(
      new DisplaySupervisor(std::move(open), std::move(events), timing));
  std::vector<Failure> failures;
  bool noMonitor = false;
  auto d = s->open_([&](const std::string& path, const base::Error& error) {
    // Logged as they happen, as without a supervisor; a card without a monitor is waited for.
    if (NoConnectedConnector(error)) {
      noMonitor = true;
      failures.push_back({path, error});
    } else {
      base::Log(DescribeDisplayError(error));
    }
  });
  std::lock_guard lock(s->mu_);
  if (d) {
    s->display_ = std::move(*d);
    s->device_ = s->display_->Device();
    s->pixelSize_ = s->display_->PixelSize();
    for (const Failure& f : failures) base::Log(DescribeDisplayError(f.error));
    base::Log("Drawing on " + DescribeDisplay(*s->display_));
    return s;
  }
  // A device locked by another instance ends the attempt even when a card without a monitor was
  // seen or waitIfNone is set; other failures end it only when neither holds.
  if (LockedByAnother(d.error()) || !(noMonitor || waitIfNone)) {
    for (const Failure& f : failures) base::Log(DescribeDisplayError(f.error));
    return d.error();
  }
  for (const Failure& f : failures) s->logOnce(WaitingLine(f));
  if (!noMonitor) s->logOnce("Waiting for a display: " + DescribeDisplayError(d.error()));
  return s;
}

bool DisplaySupervisor::HasDisplay() {
  std::lock_guard lock(mu_);
  return display_ != nullptr;
}

bool DisplaySupervisor::WaitForDisplay(const base::CancellationToken& cancel) {
  for (;;) {
    if (HasDisplay()) return true;
    if (cancel.IsCancelled()) return false;
    (void)events_->WaitUntil(std::chrono::steady_clock::now() + timing_.reprobe, cancel);
    if (cancel.IsCancelled()) return false;
    (void)tryOpen();
  }
}

void DisplaySupervisor::OnReturn(std::function<void()> onReturn, std::function<void()> drawNow) {
  onReturn_ = std::move(onReturn);
  drawNow_ = std::move(drawNow);
}

base::Status DisplaySupervisor::Start() {
  try {
    thread_ = std::jthread([this] { run(); });
  } catch (const std::system_error& e) {
    return base::Error::Wrap("starting the display supervisor",
                             base::Error::FromErrno(e.code().value()));
  }
  return base::Ok();
}

void DisplaySupervisor::run() {
  auto nextCheck = std::chrono::steady_clock::now() + timing_.check;
  while (!stop_.IsCancelled()) {
    // With a display, the next check is due on its period whatever events come between;
    // without one, every device event, else every reprobe period, is another chance.
    const auto deadline =
        HasDisplay() ? nextCheck : std::chrono::steady_clock::now() + timing_.reprobe;
    const bool event = !events_->WaitUntil(deadline, stop_).empty();
    if (stop_.IsCancelled()) return;
    (void)Poll(event);
    // An event leaves the period alone: with a check due at 1000 ms, an event at 400 ms brings a
    // deep look at once, and the ordinary one still comes at 1000 ms.
    if (!event) nextCheck = std::chrono::steady_clock::now() + timing_.check;
  }
}

bool DisplaySupervisor::Poll(bool deviceEvent) {
  if (HasDisplay() && check(deviceEvent)) return true;
  return tryOpen();
}

bool DisplaySupervisor::check(bool deep) {
  std::lock_guard lock(mu_);
  if (!display_) return false;
  auto* checked = dynamic_cast<CheckedDisplay*>(display_.get());
  // A display that cannot be checked counts as unchanged and is kept.
  if (checked == nullptr) return true;
  const DisplayCheck c = checked->CheckDevice(deep);
  if (c.state == DisplayCheck::State::kSame) return true;
  // A new wait begins here, so reasons logged before it may be logged once more.
  logged_.clear();
  if (c.state == DisplayCheck::State::kLost) {
    base::Log(fmt::format("Display {} lost: {}", device_, c.cause));
    checked->Abandon();
  } else {
    base::Log(fmt::format("Display {} changed: {}", device_, c.cause));
    if (auto st = display_->Close(); !st) logOnce(st.error().Message());
  }
  display_.reset();
  return false;
}

bool DisplaySupervisor::tryOpen() {
  std::vector<Failure> failures;
  // Runs without mu_, so that Write and the setters are not blocked while devices are opened.
  auto d = open_([&](const std::string& path, const base::Error& error) {
    failures.push_back({path, error});
  });
  {
    std::lock_guard lock(mu_);
    // Close may have run during the open; the new display is then destroyed on return instead of
    // being installed.
    if (closed_) return false;
    if (!d) {
      for (const Failure& f : failures) logOnce(WaitingLine(f));
      // The lines for each card normally explain the failure; the overall error is added when
      // there are none, or when another instance holds the device.
      if (failures.empty() || LockedByAnother(d.error())) {
        logOnce("Waiting for a display: " + d.error().Message());
      }
      return false;
    }
    display_ = std::move(*d);
    logged_.clear();
    device_ = display_->Device();
    pixelSize_ = display_->PixelSize();
    // While another terminal is on the screen its mode is not ours to set: then the mode is
    // set when the screen comes back.
    activatePending_ = released_;
    if (!released_) activate();
    display_->SetExclusive(exclusive_);
    display_->SetRotation(rotation_);
    pixelSize_ = display_->PixelSize();
    if (charSize_.first > 0) display_->SetCharSize(charSize_.first, charSize_.second);
    if (released_) (void)display_->ReleaseScreen();
    // Set under the same lock that installs the display, so no Write can slip a frame in before
    // onReturn has run.
    held_ = true;
    base::Log("Drawing on " + DescribeDisplay(*display_));
  }
  // Called without mu_, which is not recursive: a callback that uses Size or SetCharSize would
  // otherwise deadlock.
  if (onReturn_) onReturn_();
  {
    std::lock_guard lock(mu_);
    held_ = false;
  }
  // Comes after held_ is cleared, or Write would drop the frame it asks for.
  if (drawNow_) drawNow_();
  return true;
}

void DisplaySupervisor::activate() {
  if (auto* checked = dynamic_cast<CheckedDisplay*>(display_.get())) {
    if (auto st = checked->Activate(); !st) {
      logOnce(fmt::format("Display {}: {}", device_, st.error().Message()));
    }
  }
}

void DisplaySupervisor::logOnce(const std::string& message) {
  // insert tells whether the text is new, so retries that fail the same way give one line until
  // logged_ is cleared.
  if (logged_.insert(message).second) base::Log(message);
}

base::Status DisplaySupervisor::Close() {
  stop_.Cancel();
  // Joined before mu_ is taken, because the thread may need mu_ to finish its round. The id test
  // keeps a Close made from a callback on that thread from joining itself.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  std::lock_guard lock(mu_);
  closed_ = true;
  if (!display_) return base::Ok();
  auto st = display_->Close();
  display_.reset();
  return st;
}

std::pair<int, int> DisplaySupervisor::PixelSize() {
  std::lock_guard lock(mu_);
  if (display_) pixelSize_ = display_->PixelSize();
  return pixelSize_;
}

std::pair<int, int> DisplaySupervisor::Size() {
  std::lock_guard lock(mu_);
  if (display_) return display_->Size();
  // Whole cells that fit the last known size: 1920x1080 with 8x16 cells gives 240x67, the half row
  // left over being dropped. A cell size not yet given yields 0 instead of a division by zero.
  const auto [w, h] = pixelSize_;
  const auto [cw, ch] = charSize_;
  return {cw > 0 ? w / cw : 0, ch > 0 ? h / ch : 0};
}

base::Status DisplaySupervisor::Write(CharGrid& grid) {
  // Held for the whole frame, so check cannot destroy the display in the middle of it.
  std::lock_guard lock(mu_);
  if (!display_ || held_) return base::Ok();
  auto st = display_->Write(grid);
  if (!st) logOnce(fmt::format("Display {}: {}", device_, st.error().Message()));
  return st;
}

void DisplaySupervisor::SetCharSize(int charWidth, int charHeight) {
  std::lock_guard lock(mu_);
  charSize_ = {charWidth, charHeight};
  if (display_) display_->SetCharSize(charWidth, charHeight);
}

base::Status DisplaySupervisor::CheckPixelFormat() const {
  std::lock_guard lock(mu_);
  if (!display_) return base::Ok();
  return display_->CheckPixelFormat();
}

void DisplaySupervisor::SetExclusive(bool exclusive) {
  std::lock_guard lock(mu_);
  exclusive_ = exclusive;
  if (display_) display_->SetExclusive(exclusive);
}

void DisplaySupervisor::SetRotation(Rotation rotation) {
  std::lock_guard lock(mu_);
  rotation_ = rotation;
  if (!display_) return;
  display_->SetRotation(rotation);
  pixelSize_ = display_->PixelSize();
}

bool DisplaySupervisor::TurnedByDisplay() const {
  std::lock_guard lock(mu_);
  return display_ && display_->TurnedByDisplay();
}

Rotation DisplaySupervisor::PanelRotation() const {
  std::lock_guard lock(mu_);
  return display_ ? display_->PanelRotation() : Rotation::k0;
}

base::Status DisplaySupervisor::ReleaseScreen() {
  std::lock_guard lock(mu_);
  released_ = true;
  if (!display_) return base::Ok();
  return display_->ReleaseScreen();
}

base::Status DisplaySupervisor::AcquireScreen() {
  std::lock_guard lock(mu_);
  released_ = false;
  if (!display_) return base::Ok();
  if (activatePending_) {
    // Cleared so that later acquires do not set the mode again; tryOpen decides the flag anew for
    // the next display.
    activatePending_ = false;
    activate();
  }
  return display_->AcquireScreen();
}

}  // namespace fbdraw
