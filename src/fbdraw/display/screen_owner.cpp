/*
 * Keeps the set of screens, opens and closes their displays as devices come and go, and writes
 * frames to those that show. Open lists and opens what is there; afterwards one loop, run by
 * WaitForScreen on the caller's thread or by Start on its own, waits for device events or the next
 * deadline and hands them to Step. What happens to a screen goes through the transition function
 * Next, whose effects are then carried out here. mu_ guards the map and the screens' states, and
 * each screen's writeMu guards its display. Where both are held, mu_ is taken first. The loop's
 * own schedule has no lock, so WaitForScreen must have returned before Start is called.
 */
#include "fbdraw/display/screen_owner.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "base/log.h"
#include "fbdraw/display/device_file.h"

namespace fbdraw {

// Held through shared pointers, so a snapshot or a frame being written can go on using a screen
// after it has left the map.
struct ScreenOwner::Screen {
  explicit Screen(ScreenId i) : id(std::move(i)) {}

  const ScreenId id;
  // Guarded by the owner's mu_:
  ScreenState state = ScreenState::kOpening;
  std::string name;              // for the log: the id's name, else the display's device
  std::string node;              // the node events name it by: the display's device, else the id's
  std::string describe;          // the display's line after "Drawing on "
  std::string waitLine;          // why it waits, logged once the start-up decided to wait
  bool held = false;             // shown just now: no frame until the listener set it up
  bool activatePending = false;  // opened while released: Activate at the next acquire
  bool noMonitor = false;        // its last open found no monitor on its connector
  std::set<std::string> logged;  // the lines logged for it since it last opened
  // Replaced by the loop's thread holding mu_ and writeMu; used under either lock there,
  // under writeMu by the others.
  std::mutex writeMu;
  OpenScreen open;
};

namespace {

// A released screen counts as open: its display is kept while another terminal is shown. A busy
// one counts too, since only its writes are refused.
bool IsOpen(ScreenState s) {
  return s == ScreenState::kShowing || s == ScreenState::kReleased || s == ScreenState::kBusy;
}

ScreenEvent ForDevice(DeviceEvent::Kind kind) {
  switch (kind) {
    case DeviceEvent::Kind::kAdded:
      return ScreenEvent::kDeviceAdded;
    case DeviceEvent::Kind::kRemoved:
      return ScreenEvent::kDeviceRemoved;
    case DeviceEvent::Kind::kHotplug:
      return ScreenEvent::kHotplug;
    case DeviceEvent::Kind::kChanged:
      break;
  }
  return ScreenEvent::kDeviceChanged;
}

// Whether the event is about the device of a screen opened at node: the node itself, or a
// node of the same parent device (a DRM driver's framebuffer emulation and its card).
bool About(const DeviceEvent& e, const std::string& node, const ScreenId& id) {
  if (!e.node.empty() && e.node == node) return true;
  // The added slash makes this match whole path components: device "/sys/a/1" matches
  // "/sys/a/1/drm/card0" but not "/sys/a/10/drm/card1". An id whose device is not an absolute path
  // never matches this way.
  return !id.device.empty() && id.device.front() == '/' && !e.sysPath.empty() &&
         e.sysPath.rfind(id.device + "/", 0) == 0;
}

// Why a screen cannot be opened, for its one waiting line. A monitor is waited for on the
// screen's node, or else on the device the error names first.
std::string WaitingLine(const std::string& name, const std::string& node,
                        const base::Error& error) {
  if (error.Is(base::ErrorKind::kNoMonitor)) {
    return "Waiting for a monitor on " + (node.empty() ? error.Context() : node);
  }
  const std::string who = name.empty() ? std::string("a display") : name;
  if (error.Is(base::ErrorKind::kHeldByAnother)) {
    return fmt::format("Waiting for {}: {}", who, kLockedByAnother);
  }
  return fmt::format("Waiting for {}: {}", who, DescribeDisplayError(error));
}

// Whether the list names the device opened at node: a screen of it, or its failure.
bool Lists(const ScreenList& list, const std::string& node) {
  return std::any_of(list.screens.begin(), list.screens.end(),
                     [&](const ScreenId& id) { return id.node == node; }) ||
         std::any_of(list.failures.begin(), list.failures.end(),
                     [&](const DeviceFailure& f) { return f.node == node; });
}

// For a missing monitor this gives the same text as WaitingLine does for that node, so logged_ can
// drop the second of the two. open() rebuilds the line through this function to erase it, so the
// wording must stay in one place.
std::string FailureLine(const DeviceFailure& f) {
  if (f.error.Is(base::ErrorKind::kNoMonitor)) return "Waiting for a monitor on " + f.node;
  return DescribeDisplayError(f.error);
}

}  // namespace

ScreenOwner::ScreenOwner(std::unique_ptr<ScreenSource> source, std::unique_ptr<DeviceEvents> events,
                         OwnerOptions options)
    : source_(std::move(source)),
      events_(std::move(events)),
      options_(options),
      listener_(options.listener) {}

// After an explicit Close the map is empty and the thread joined, so this second call finds no
// display to close.
ScreenOwner::~ScreenOwner() { (void)Close(); }

// Returns an owner if a screen opened, if the caller is willing to wait, or if a device only lacks
// its monitor. Otherwise it returns an error, and destroying the owner closes whatever it holds.
// startingUp_ stays set throughout, which holds back the waiting lines until it is known that the
// owner will wait.
base::Result<std::unique_ptr<ScreenOwner>> ScreenOwner::Open(std::unique_ptr<ScreenSource> source,
                                                             std::unique_ptr<DeviceEvents> events,
                                                             OwnerOptions options) {
  std::unique_ptr<ScreenOwner> o(new ScreenOwner(std::move(source), std::move(events), options));
  const auto now = std::chrono::steady_clock::now();
  const ScreenList list = o->source_->List(CheckDepth::kCheap);
  o->counters_.lists++;
  bool noMonitor =
      std::any_of(list.failures.begin(), list.failures.end(),
                  [](const DeviceFailure& f) { return f.error.Is(base::ErrorKind::kNoMonitor); });
  std::optional<base::Error> held;
  std::vector<DeviceFailure> failures = list.failures;  // and the screens that failed to open
  for (const ScreenId& id : list.screens) {
    auto s = std::make_shared<Screen>(id);
    {
      std::lock_guard lock(o->mu_);
      // Put in the map before the open, because show() asks PixelSize for the screen by its id and
      // would get {0, 0} for one not found there.
      o->screens_.emplace(id, s);
    }
    base::Status st = o->open(s);
    if (st.ok()) continue;
    if (st.error().Is(base::ErrorKind::kHeldByAnother)) {
      // Only the first such error is kept. It is not added to failures, so it never shows up among
      // the tried devices.
      if (!held) held = st.error();
    } else if (st.error().Is(base::ErrorKind::kNoMonitor)) {
      noMonitor = true;
    } else {
      failures.push_back({id.node, st.error()});
    }
  }
  if (!o->anyShowing()) {
    // The order of these cases matters. A screen held by another instance is reported before
    // anything else; a missing monitor makes the owner wait even without options.wait; only then
    // are the remaining failures turned into an error.
    if (held && !options.wait) return *held;
    if (!options.wait && !noMonitor) {
      // With a device named by the user its own error says more than a list of one, so it is
      // returned as it is and not logged here.
      if (options.namedDevice && failures.size() == 1) return failures.front().error;
      std::string tried;
      for (const DeviceFailure& f : failures) {
        base::Log(FailureLine(f));
        tried += (tried.empty() ? "" : ", ") + f.node;
      }
      if (!tried.empty()) {
        return base::Error(fmt::format("no usable framebuffer or DRM device (tried {})", tried));
      }
      return base::Error(base::ErrorKind::kNoDevice, "no framebuffer device found");
    }
  }
  {
    std::lock_guard lock(o->mu_);
    // feed() stored these lines without logging them during the start-up. They come before
    // logFailures, which then skips a line already said.
    for (auto& [id, s] : o->screens_) {
      if (s->state == ScreenState::kWaiting) o->sayWaiting(*s);
    }
  }
  o->logFailures(list);
  o->startingUp_ = false;
  // Both times count from before the first list, so the time spent opening displays does not push
  // them back.
  o->nextCheck_ = now + options.timing.check;
  o->nextList_ = now + options.timing.reprobe;
  o->nextDeadline_ = o->needsList() ? std::min(o->nextCheck_, o->nextList_) : o->nextCheck_;
  return o;
}

// Runs the loop on the calling thread until a screen is open, and returns false when cancelled
// first. The deadlines are members, so the thread started later carries on with the same schedule.
bool ScreenOwner::WaitForScreen(const base::CancellationToken& cancel) {
  return loop(cancel, /*untilShowing=*/true);
}

base::Status ScreenOwner::Start() {
  // The thread's constructor throws when the system cannot create one; callers get that as a
  // Status like other failures.
  try {
    thread_ = std::jthread([this] { (void)loop(stop_, /*untilShowing=*/false); });
  } catch (const std::system_error& e) {
    return base::Error::Wrap("starting the screens' owner",
                             base::Error::FromErrno(e.code().value()));
  }
  return base::Ok();
}

bool ScreenOwner::loop(const base::CancellationToken& cancel, bool untilShowing) {
  for (;;) {
    if (untilShowing && anyShowing()) return true;
    if (cancel.IsCancelled()) return false;
    const std::vector<DeviceEvent> events = events_->WaitUntil(nextDeadline_, cancel);
    // Checked again after the wait, so that a wait ended by the cancellation does not lead to
    // another step that opens or closes displays.
    if (cancel.IsCancelled()) return false;
    nextDeadline_ = Step(std::chrono::steady_clock::now(), events);
  }
}

// One turn of the loop: the events first, then the cheap checks, the deep looks that are due, and
// the full list last. Returns the earliest time at which any of these is due again.
base::SteadyTime ScreenOwner::Step(base::SteadyTime now, const std::vector<DeviceEvent>& events) {
  {
    std::lock_guard lock(mu_);
    counters_.events += events.size();
  }
  const auto& timing = options_.timing;
  for (const DeviceEvent& e : events) {
    if (e.kind == DeviceEvent::Kind::kAdded || e.kind == DeviceEvent::Kind::kRemoved) {
      listDue_ = true;
    }
    bool known = false;
    // A copy of the screens, since feed() may erase one from the map or reopen it while this runs.
    // The node is read under a short lock of its own, because feed() takes mu_ itself.
    for (const ScreenPtr& s : snapshot()) {
      std::string node;
      {
        std::lock_guard lock(mu_);
        node = s->node;
      }
      if (!About(e, node, s->id)) continue;
      known = true;
      feed(s, ForDevice(e.kind));
    }
    // A device with no screen yet (a card waiting for a monitor) is looked at on its own.
    const bool change =
        e.kind == DeviceEvent::Kind::kHotplug || e.kind == DeviceEvent::Kind::kChanged;
    if (!known && change && !e.node.empty()) probes_[e.node].pending = true;
  }
  if (now >= nextCheck_) {
    for (const ScreenPtr& s : snapshot()) check(s, CheckDepth::kCheap);
    // Counted from now rather than from the missed deadline, so a late step is followed by one
    // check and not by a burst of them.
    nextCheck_ = now + timing.check;
  }
  for (auto& [device, probe] : probes_) {
    // Gathers bursts of events for a device into one look. With a coalesce time of 500 ms and a
    // last look at 1000 ms, events at 1100 and 1300 ms lead to a single look at 1500 ms.
    if (probe.pending && now >= probe.last + timing.coalesce) deepLook(device, now);
  }
  // An added or removed device asks for a list at once; the periodic one runs only while
  // needsList() says that something is missing. Either way the period starts anew.
  if (listDue_ || (needsList() && now >= nextList_)) {
    listDue_ = false;
    nextList_ = now + timing.reprobe;
    const ScreenList list = source_->List(CheckDepth::kCheap);
    {
      std::lock_guard lock(mu_);
      counters_.lists++;
    }
    // The empty device name means that the list covers everything, so any screen missing from it
    // may be reported as vanished.
    reconcile(list, {});
    logFailures(list);
  }
  base::SteadyTime next = nextCheck_;
  for (const auto& [device, probe] : probes_) {
    if (probe.pending) next = std::min(next, probe.last + timing.coalesce);
  }
  if (needsList()) next = std::min(next, nextList_);
  return next;
}

// Turns the display's own verdict into an event for the state machine; other verdicts change
// nothing. Step calls it with the cheap depth at intervals, deepLook with the probing one.
void ScreenOwner::check(const ScreenPtr& s, CheckDepth depth) {
  // The loop's thread alone replaces the display, so it reads it without a lock.
  ScreenDisplay* d = s->open.display.get();
  if (d == nullptr) return;
  // c is a copy, which matters because feed() may close and destroy the display that d points to.
  // d must not be used after the first feed.
  const DisplayCheck c = d->CheckDevice(depth);
  if (c.state == DisplayCheck::State::kLost) feed(s, ScreenEvent::kCheckFailed, c.cause);
  if (c.state == DisplayCheck::State::kChanged) feed(s, ScreenEvent::kCheckChanged, c.cause);
}

void ScreenOwner::deepLook(const std::string& device, base::SteadyTime now) {
  Probe& probe = probes_[device];
  // Cleared before the work, so that a probe requested by the checks below stays pending for a
  // later look instead of being lost.
  probe.pending = false;
  probe.last = now;
  {
    std::lock_guard lock(mu_);
    counters_.deepLooks++;
  }
  std::vector<std::string> cards;
  if (!device.empty()) cards.push_back(device);
  // Listed before the checks, while the screens of this device are still as the event found them;
  // reconcile then compares this list with the screens left after the checks.
  const ScreenList list = source_->List(CheckDepth::kProbe, cards);
  for (const ScreenPtr& s : snapshot()) {
    bool on;
    {
      std::lock_guard lock(mu_);
      on = s->node == device;
    }
    if (on) check(s, CheckDepth::kProbe);
  }
  // Limited to this device: screens of other devices that the list does not name are left alone.
  reconcile(list, device);
  logFailures(list);
}

// Brings the map in line with a list. A listed screen already known is fed kListed, an unknown one
// is added and opened, and a known one that the list lacks is fed kVanished. With a device given,
// only screens whose id has that node can vanish.
void ScreenOwner::reconcile(const ScreenList& list, const std::string& device) {
  for (const ScreenId& id : list.screens) {
    if (ScreenPtr s = find(id)) {
      feed(s, ScreenEvent::kListed);
      continue;
    }
    auto s = std::make_shared<Screen>(id);
    {
      std::lock_guard lock(mu_);
      // Added first for the same reason as in Open: show() finds the screen through the map. If
      // opening fails the screen stays under the control of feed(), which has been given
      // kOpenFailed.
      screens_.emplace(id, s);
    }
    (void)open(s);
  }
  for (const ScreenPtr& s : snapshot()) {
    if (!device.empty() && s->id.node != device) continue;
    if (std::find(list.screens.begin(), list.screens.end(), s->id) != list.screens.end()) continue;
    // A connector waiting for its monitor on a card still there keeps waiting: the cheap
    // lists while it waits find the monitor back (a status forced through sysfs sends no
    // hotplug event).
    bool waitsForMonitor = false;
    {
      std::lock_guard lock(mu_);
      // noMonitor keeps the cause of the last failed open, so a screen waiting for any other
      // reason still vanishes when the list lacks it.
      waitsForMonitor = s->state == ScreenState::kWaiting && s->noMonitor;
    }
    if (waitsForMonitor && Lists(list, s->id.node)) continue;
    feed(s, ScreenEvent::kVanished, "no longer connected");
  }
}

void ScreenOwner::logFailures(const ScreenList& list) {
  std::lock_guard lock(mu_);
  for (const DeviceFailure& f : list.failures) logOnce(FailureLine(f));
}

// Moves a screen to its next state under mu_, then carries out the effects after releasing it,
// since letGo, open and the listener's calls back into the owner take that lock themselves. Called
// with mu_ free. error must be set for kOpenFailed, and why holds the text for the log.
void ScreenOwner::feed(const ScreenPtr& s, ScreenEvent event, const std::string& why,
                       const base::Error* error) {
  Transition t{};
  ScreenListener* listener = nullptr;
  {
    std::lock_guard lock(mu_);
    t = Next(s->state, event);
    s->state = t.state;
    listener = listener_;
    // Once a display has been opened its own device name is used; before that only the id's node
    // is known.
    if (Has(t.effects, Effect::kProbe))
      probes_[s->node.empty() ? s->id.node : s->node].pending = true;
    if (Has(t.effects, Effect::kLog)) {
      switch (event) {
        case ScreenEvent::kCheckFailed:
        case ScreenEvent::kVanished:
          base::Log(fmt::format("Display {} lost: {}", s->name, why));
          break;
        case ScreenEvent::kCheckChanged:
          base::Log(fmt::format("Display {} changed: {}", s->name, why));
          break;
        case ScreenEvent::kOpenFailed:
          s->noMonitor = error->Is(base::ErrorKind::kNoMonitor);
          s->waitLine = WaitingLine(s->id.Name(), s->id.node, *error);
          // During the start-up the line is only stored. Open says it later if the owner is to
          // wait, and drops it if an error is returned instead.
          if (!startingUp_) sayWaiting(*s);
          break;
        default:
          base::Log("Drawing on " + why);
          break;
      }
    }
  }
  if (Has(t.effects, Effect::kAbandon) || Has(t.effects, Effect::kClose)) {
    letGo(s, Has(t.effects, Effect::kAbandon));
  }
  // When letGo ran above, it waited for a write in progress, and a later write finds no display.
  // So the listener can drop the grid here without a frame still reading it.
  if (Has(t.effects, Effect::kForget) && listener != nullptr) listener->ScreenGone(s->id);
  if (t.state == ScreenState::kGone) {
    std::lock_guard lock(mu_);
    // Compares the pointer as well as the id, so that a newer screen entered under the same id is
    // not erased in place of this one.
    if (auto it = screens_.find(s->id); it != screens_.end() && it->second == s) {
      screens_.erase(it);
    }
  }
  // Last, so that letGo has closed the old display before the same screen is opened anew.
  if (Has(t.effects, Effect::kOpen)) (void)open(s);
}

base::Status ScreenOwner::open(const ScreenPtr& s) {
  // Opened without holding mu_, so frames for the other screens go on while a slow device answers.
  auto opened = source_->Open(s->id);
  if (!opened.ok()) {
    feed(s, ScreenEvent::kOpenFailed, {}, &opened.error());
    return opened.error();
  }
  OpenScreen screen = std::move(*opened);
  // The reference stays good after the move into s->open below, because only the owning pointer
  // moves and not the display itself.
  ScreenDisplay& d = *screen.display;
  {
    std::lock_guard lock(mu_);
    // Close() has already emptied the map, so it would not find this display. It is closed here
    // and the listener hears nothing of it.
    if (closed_) return d.Close();
    // A rotation given in the options overrides the panel's own. It is set before show() passes
    // the pixel size to the listener, which expects the size as already turned.
    const Rotation rotation = options_.rotation ? *options_.rotation : d.PanelRotation();
    d.SetExclusive(exclusive_);
    d.SetRotation(rotation);
    s->name = s->id.Name().empty() ? d.Device() : s->id.Name();
    s->node = d.Device();
    s->describe = d.Describe();
    // Set under the same lock as the state, so WriteFrame cannot see the screen as showing before
    // its grid exists.
    s->held = true;
    // Shown again: a later wait, its own or its card's, is said again.
    for (const std::string& line : s->logged) logged_.erase(line);
    logged_.erase(FailureLine({s->id.node, base::Error(base::ErrorKind::kNoMonitor, "")}));
    s->logged.clear();
    {
      std::lock_guard write(s->writeMu);
      s->open = std::move(screen);
    }
    const Transition t =
        Next(s->state, released_ ? ScreenEvent::kOpenedAway : ScreenEvent::kOpened);
    s->state = t.state;
    base::Log("Drawing on " + s->describe);
    if (rotation != Rotation::k0) {
      base::Log(fmt::format("Turning the picture by {} degrees ({}){}", Degrees(rotation),
                            options_.rotation ? "--rotate" : "the panel's orientation",
                            d.TurnedByDisplay() ? " by the display's plane" : ""));
    }
    // Only logged: the screen is used even when this check complains.
    if (auto st = d.CheckPixelFormat(); !st.ok()) logOnce(st.error().Message());
    // At start-up the displays set their modes as they open. While another terminal is on
    // the screen its mode is not ours to set: then it is set when the screen comes back.
    std::lock_guard write(s->writeMu);
    if (Has(t.effects, Effect::kActivate) && !startingUp_) {
      if (auto st = d.Activate(); !st.ok()) {
        base::Log(fmt::format("Display {}: {}", s->name, st.error().Message()));
      }
    }
    if (Has(t.effects, Effect::kRelease)) {
      // The mode is set by AcquireAll when the screen comes back. At start-up there is nothing to
      // catch up on, as the display set its mode while opening.
      s->activatePending = !startingUp_;
      (void)d.ReleaseScreen();
    }
  }
  // Called with both locks released, since show() takes them again and runs the listener's code.
  show(s);
  return base::Ok();
}

// Tells the listener of the new screen, then lets frames through, then asks for one. held must be
// cleared before DrawNow, or a frame written in answer to it would leave this screen out.
void ScreenOwner::show(const ScreenPtr& s) {
  ScreenListener* listener = nullptr;
  {
    std::lock_guard lock(mu_);
    listener = listener_;
  }
  if (listener != nullptr) listener->ScreenShown(s->id, PixelSize(s->id));
  {
    std::lock_guard lock(mu_);
    s->held = false;
  }
  if (listener != nullptr) listener->DrawNow();
}

// Takes the display out under both locks and closes it after they are released, so a slow close
// does not stop the other screens. Waiting for writeMu lets a write in progress finish. Does
// nothing more when no display is open.
void ScreenOwner::letGo(const ScreenPtr& s, bool abandon) {
  OpenScreen screen;
  {
    std::lock_guard lock(mu_);
    std::lock_guard write(s->writeMu);
    screen = std::move(s->open);
    s->open = {};
  }
  if (!screen.display) return;
  if (abandon) {
    screen.display->Abandon();
  } else if (auto st = screen.display->Close(); !st.ok()) {
    base::Log(fmt::format("Display {}: {}", s->name, st.error().Message()));
  }
}

// Stops the loop before touching the screens, then closes every display even if one fails, and
// returns the first error. Called on the loop's own thread, it skips the join, which would wait
// for itself; closed_ then keeps an open still under way from adding a display.
base::Status ScreenOwner::Close() {
  stop_.Cancel();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  std::map<ScreenId, ScreenPtr> screens;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    screens.swap(screens_);
  }
  base::Status result;
  for (auto& [id, s] : screens) {
    // A WriteFrame that gathered its targets earlier may still be writing to this screen; this
    // waits for it.
    std::lock_guard write(s->writeMu);
    if (!s->open.display) continue;
    if (auto st = s->open.display->Close(); !st.ok() && result.ok()) result = st;
    s->open = {};
  }
  return result;
}

void ScreenOwner::SetListener(ScreenListener* listener) {
  // Every open screen, also one released while another terminal is shown: its grid is
  // then ready for the whole frame at the terminal's return.
  std::vector<ScreenId> showing;
  {
    std::lock_guard lock(mu_);
    listener_ = listener;
    for (const auto& [id, s] : screens_) {
      if (IsOpen(s->state)) showing.push_back(id);
    }
  }
  // The listener is called after mu_ is released, because PixelSize takes it. One DrawNow is
  // enough for all the screens.
  if (listener == nullptr || showing.empty()) return;
  for (const ScreenId& id : showing) listener->ScreenShown(id, PixelSize(id));
  listener->DrawNow();
}

// Gathers the targets under mu_ but writes under each screen's writeMu alone, so a slow write does
// not block state changes of other screens. gridFor is called with no lock held.
int ScreenOwner::WriteFrame(const std::function<CharGrid*(const ScreenId&)>& gridFor) {
  std::vector<ScreenPtr> targets;
  {
    std::lock_guard lock(mu_);
    for (auto& [id, s] : screens_) {
      // Busy screens are tried as well, since a write that succeeds is how one is found to be free
      // again.
      if ((s->state == ScreenState::kShowing || s->state == ScreenState::kBusy) && !s->held) {
        targets.push_back(s);
      }
    }
  }
  int written = 0;
  for (const ScreenPtr& s : targets) {
    CharGrid* grid = gridFor(s->id);
    if (grid == nullptr) continue;
    base::Status st;
    {
      std::lock_guard write(s->writeMu);
      // The loop may have let the display go since the targets were gathered.
      if (!s->open.display) continue;
      st = s->open.display->Write(*grid);
    }
    if (st.ok()) ++written;
    std::lock_guard lock(mu_);
    // The usual case ends here: a good write changes the state only of a busy screen. The state is
    // read anew, as it may have changed during the write.
    if (st.ok() && s->state != ScreenState::kBusy) continue;
    const Transition t =
        Next(s->state, st.ok() ? ScreenEvent::kWriteOk : ScreenEvent::kWriteFailed);
    s->state = t.state;
    if (!Has(t.effects, Effect::kLog)) continue;
    const std::string line = st.ok() ? "Drawing on " + s->describe
                                     : fmt::format("Display {}: {}", s->name, st.error().Message());
    // A refused write is said once per cause; the screen's return each time.
    if (st.ok() || s->logged.insert(line).second) base::Log(line);
  }
  return written;
}

base::Status ScreenOwner::ReleaseAll() {
  std::lock_guard lock(mu_);
  // Set under mu_ before the loop, so a screen whose open finishes later takes the kOpenedAway
  // path and is released too.
  released_ = true;
  source_->SetAway(true);
  base::Status result;
  for (auto& [id, s] : screens_) {
    const Transition t = Next(s->state, ScreenEvent::kVtRelease);
    s->state = t.state;
    if (!Has(t.effects, Effect::kRelease)) continue;
    // Waits for a write in progress to end before the display is released. A failure does not stop
    // the loop; the first one is returned.
    std::lock_guard write(s->writeMu);
    if (auto st = s->open.display->ReleaseScreen(); !st.ok() && result.ok()) result = st;
  }
  return result;
}

base::Status ScreenOwner::AcquireAll() {
  std::lock_guard lock(mu_);
  released_ = false;
  source_->SetAway(false);
  base::Status result;
  for (auto& [id, s] : screens_) {
    const Transition t = Next(s->state, ScreenEvent::kVtAcquire);
    s->state = t.state;
    if (!Has(t.effects, Effect::kAcquire)) continue;
    std::lock_guard write(s->writeMu);
    // Only for a screen opened while away. Its delayed Activate comes before AcquireScreen, and
    // the exchange clears the flag so that it runs once. A failed Activate is logged but does not
    // count in the result.
    if (std::exchange(s->activatePending, false)) {
      if (auto st = s->open.display->Activate(); !st.ok()) {
        base::Log(fmt::format("Display {}: {}", s->name, st.error().Message()));
      }
    }
    if (auto st = s->open.display->AcquireScreen(); !st.ok() && result.ok()) result = st;
  }
  return result;
}

void ScreenOwner::SetExclusive(bool exclusive) {
  std::lock_guard lock(mu_);
  // Remembered so that open() can apply it to displays opened later.
  exclusive_ = exclusive;
  for (auto& [id, s] : screens_) {
    std::lock_guard write(s->writeMu);
    if (s->open.display) s->open.display->SetExclusive(exclusive);
  }
}

std::vector<std::pair<ScreenId, ScreenState>> ScreenOwner::Screens() const {
  std::lock_guard lock(mu_);
  std::vector<std::pair<ScreenId, ScreenState>> out;
  for (const auto& [id, s] : screens_) out.emplace_back(id, s->state);
  return out;
}

// Gives {0, 0} for an id not in the map and for a screen without an open display. Takes both
// locks, one after the other, so it must not be called while holding either.
std::pair<int, int> ScreenOwner::PixelSize(const ScreenId& id) const {
  const ScreenPtr s = find(id);
  if (!s) return {0, 0};
  std::lock_guard write(s->writeMu);
  return s->open.display ? s->open.display->PixelSize() : std::pair<int, int>{0, 0};
}

OwnerCounters ScreenOwner::Counters() const {
  std::lock_guard lock(mu_);
  return counters_;
}

std::vector<ScreenOwner::ScreenPtr> ScreenOwner::snapshot() const {
  std::lock_guard lock(mu_);
  std::vector<ScreenPtr> out;
  for (const auto& [id, s] : screens_) out.push_back(s);
  return out;
}

// Screens that are released or busy count too, as IsOpen defines it, so WaitForScreen also returns
// for a screen opened while another terminal is shown.
bool ScreenOwner::anyShowing() const {
  std::lock_guard lock(mu_);
  return std::any_of(screens_.begin(), screens_.end(),
                     [](const auto& e) { return IsOpen(e.second->state); });
}

// True with no screens at all, and when at least one is waiting or lost. Otherwise the periodic
// lists stop and the loop relies on events and cheap checks.
bool ScreenOwner::needsList() const {
  std::lock_guard lock(mu_);
  if (screens_.empty()) return true;
  return std::any_of(screens_.begin(), screens_.end(), [](const auto& e) {
    return e.second->state == ScreenState::kWaiting || e.second->state == ScreenState::kLost;
  });
}

ScreenOwner::ScreenPtr ScreenOwner::find(const ScreenId& id) const {
  std::lock_guard lock(mu_);
  auto it = screens_.find(id);
  return it == screens_.end() ? nullptr : it->second;
}

// The caller must hold mu_, which guards logged_. A line is said again only after open() has
// erased it.
void ScreenOwner::logOnce(const std::string& line) {
  if (logged_.insert(line).second) base::Log(line);
}

// Recorded in both sets: the screen's own remembers which lines open() has to erase from the
// shared one. The caller must hold mu_.
void ScreenOwner::sayWaiting(Screen& s) {
  // A card's failure in the lists may have said the same line already ("Waiting for a
  // monitor on /dev/dri/card0").
  if (s.logged.insert(s.waitLine).second) logOnce(s.waitLine);
}

}  // namespace fbdraw
