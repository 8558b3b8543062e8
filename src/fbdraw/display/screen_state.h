#pragma once

#include <string_view>

namespace fbdraw {

// Where one screen is in its life, as its owner drives it.
enum class ScreenState {
  kOpening,   // to be opened now
  kShowing,   // open, frames drawn on it
  kReleased,  // open, but the console's terminal is on another VT: nothing is written
  kBusy,      // open, but writes are refused (another program holds the DRM master)
  kLost,      // let go (device gone, check failed); a deep look at its device decides
  kWaiting,   // not openable now (another instance holds it, no monitor, no access yet)
  kGone,      // no longer listed: forgotten
};

// What happened to a screen, from the device events, the owner's looks and timers, the
// frames and the console.
enum class ScreenEvent {
  kDeviceAdded,
  kDeviceRemoved,
  kDeviceChanged,
  kHotplug,       // its card's connectors changed
  kListed,        // a look at the devices found it connected
  kVanished,      // a look at the devices no longer finds it
  kOpened,        // it opened with the console's terminal on the screen
  kOpenedAway,    // it opened while the terminal is on another VT
  kOpenFailed,    // ScreenSource::Open failed (its kind says why)
  kCheckChanged,  // CheckDevice: works, but must be opened again (a new mode)
  kCheckFailed,   // CheckDevice: the device is gone or does not answer
  kWriteFailed,
  kWriteOk,
  kVtRelease,
  kVtAcquire,
};

// What the owner does on a transition; several at once, done in the order listed.
enum class Effect : unsigned {
  kNone = 0,
  kAbandon = 1U << 0,   // let the display go without calls that can only fail
  kClose = 1U << 1,     // close the display
  kForget = 1U << 2,    // ScreenListener::ScreenGone: the screen's grid may go
  kOpen = 1U << 3,      // ScreenSource::Open, then set the display up
  kActivate = 1U << 4,  // the display sets its mode (ScreenDisplay::Activate)
  kRelease = 1U << 5,   // ScreenDisplay::ReleaseScreen
  kAcquire = 1U << 6,   // ScreenDisplay::AcquireScreen (and a deferred Activate)
  kShow = 1U << 7,      // ScreenListener::ScreenShown with frames held, then DrawNow
  kProbe = 1U << 8,     // a deep look at the screen's device, at most one per window
  kLog = 1U << 9,       // a line saying what changed, once per screen and cause
};

constexpr Effect operator|(Effect a, Effect b) {
  return static_cast<Effect>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool Has(Effect set, Effect e) {
  return (static_cast<unsigned>(set) & static_cast<unsigned>(e)) != 0;
}

struct Transition {
  ScreenState state;
  Effect effects;
  friend bool operator==(const Transition&, const Transition&) = default;
};

// The screen's next state and what to do, for an event in a state; an event that means
// nothing in a state keeps it and does nothing. Pure: the owner does the effects (and picks
// the log line from the failure's kind).
Transition Next(ScreenState state, ScreenEvent event);

// "showing", "lost", ... for test messages and debug lines.
std::string_view Name(ScreenState state);
std::string_view Name(ScreenEvent event);

}  // namespace fbdraw
