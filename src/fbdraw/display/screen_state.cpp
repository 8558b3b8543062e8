/*
 * Decides how one screen moves between states and returns the next state together with the effects
 * the owner must carry out. Next sends the three open states through NextOpen, so a failed check
 * or a vanished screen is handled alike in all of them, and treats the closed states itself. A
 * lost or waiting screen returns only by way of kListed and kOpening. Nothing is stored here, so
 * the caller must keep the returned state.
 */
#include "fbdraw/display/screen_state.h"

namespace fbdraw {
namespace {

using E = Effect;
using S = ScreenState;
using V = ScreenEvent;

// A screen that is open: showing, released or busy.
Transition NextOpen(S state, V event) {
  switch (event) {
    case V::kCheckFailed:
      return {S::kLost, E::kAbandon | E::kForget | E::kProbe | E::kLog};
    case V::kCheckChanged:
      return {S::kOpening, E::kClose | E::kForget | E::kOpen | E::kLog};
    case V::kVanished:
      return {S::kGone, E::kClose | E::kForget | E::kLog};
    // The state stays as it is: only what the look finds, fed in as a later event, can close the
    // screen.
    case V::kHotplug:
    case V::kDeviceChanged:
    case V::kDeviceRemoved:
      return {state, E::kProbe};
    default:
      break;
  }
  // Tested after the switch above, so a released screen can still be lost, reopened or gone.
  if (state == S::kReleased) {
    if (event == V::kVtAcquire) return {S::kShowing, E::kAcquire};
    return {state, E::kNone};  // a write while away touches nothing, so cannot fail
  }
  switch (event) {
    case V::kVtRelease:
      return {S::kReleased, E::kRelease};
    case V::kWriteFailed:
      return {S::kBusy, E::kLog};
    // Only the first good write after a refusal logs: kBusy goes to kShowing with kLog, and the
    // next kWriteOk has no effect.
    case V::kWriteOk:
      return state == S::kBusy ? Transition{S::kShowing, E::kLog} : Transition{state, E::kNone};
    default:
      return {state, E::kNone};
  }
}

}  // namespace

Transition Next(ScreenState state, ScreenEvent event) {
  switch (state) {
    case S::kShowing:
    case S::kReleased:
    case S::kBusy:
      return NextOpen(state, event);
    case S::kOpening:
      switch (event) {
        case V::kOpened:
          return {S::kShowing, E::kActivate | E::kShow | E::kLog};
        // No kActivate here: the mode must not be set while another VT is in front.
        case V::kOpenedAway:
          return {S::kReleased, E::kRelease | E::kShow | E::kLog};
        case V::kOpenFailed:
          return {S::kWaiting, E::kLog};
        // No kForget is needed: leaving an open state already returned it, or the screen was never
        // shown.
        case V::kVanished:
          return {S::kGone, E::kNone};
        default:
          return {state, E::kNone};
      }
    case S::kLost:
    case S::kWaiting:
      switch (event) {
        case V::kListed:
          return {S::kOpening, E::kOpen};
        case V::kVanished:
          return {S::kGone, E::kNone};
        case V::kHotplug:
        case V::kDeviceChanged:
        case V::kDeviceAdded:
          return {state, E::kProbe};
        default:
          return {state, E::kNone};
      }
    // Final: even kListed does not revive it.
    case S::kGone:
      break;
  }
  return {state, E::kNone};
}

std::string_view Name(ScreenState state) {
  switch (state) {
    case S::kOpening:
      return "opening";
    case S::kShowing:
      return "showing";
    case S::kReleased:
      return "released";
    case S::kBusy:
      return "busy";
    case S::kLost:
      return "lost";
    case S::kWaiting:
      return "waiting";
    case S::kGone:
      return "gone";
  }
  return "?";
}

std::string_view Name(ScreenEvent event) {
  switch (event) {
    case V::kDeviceAdded:
      return "device added";
    case V::kDeviceRemoved:
      return "device removed";
    case V::kDeviceChanged:
      return "device changed";
    case V::kHotplug:
      return "hotplug";
    case V::kListed:
      return "listed";
    case V::kVanished:
      return "vanished";
    case V::kOpened:
      return "opened";
    case V::kOpenedAway:
      return "opened away";
    case V::kOpenFailed:
      return "open failed";
    case V::kCheckChanged:
      return "check changed";
    case V::kCheckFailed:
      return "check failed";
    case V::kWriteFailed:
      return "write failed";
    case V::kWriteOk:
      return "write ok";
    case V::kVtRelease:
      return "VT release";
    case V::kVtAcquire:
      return "VT acquire";
  }
  return "?";
}

}  // namespace fbdraw
