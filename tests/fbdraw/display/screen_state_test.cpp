// Every transition of a screen's life that does something, as a table; and that an event
// meaning nothing in a state keeps it and does nothing.
#include "fbdraw/display/screen_state.h"

#include <gtest/gtest.h>

namespace fbdraw {
namespace {

using E = Effect;
using S = ScreenState;
using V = ScreenEvent;

TEST(ScreenState, Transitions) {
  struct Row {
    S state;
    V event;
    S next;
    E effects;
  } rows[] = {
      // Opening: the open's outcome.
      {S::kOpening, V::kOpened, S::kShowing, E::kActivate | E::kShow | E::kLog},
      {S::kOpening, V::kOpenedAway, S::kReleased, E::kRelease | E::kShow | E::kLog},
      {S::kOpening, V::kOpenFailed, S::kWaiting, E::kLog},
      {S::kOpening, V::kVanished, S::kGone, E::kNone},
      // Showing: losses, changes, refused writes, the console leaving, device news.
      {S::kShowing, V::kCheckFailed, S::kLost, E::kAbandon | E::kForget | E::kProbe | E::kLog},
      {S::kShowing, V::kCheckChanged, S::kOpening, E::kClose | E::kForget | E::kOpen | E::kLog},
      {S::kShowing, V::kVanished, S::kGone, E::kClose | E::kForget | E::kLog},
      {S::kShowing, V::kWriteFailed, S::kBusy, E::kLog},
      {S::kShowing, V::kWriteOk, S::kShowing, E::kNone},
      {S::kShowing, V::kVtRelease, S::kReleased, E::kRelease},
      {S::kShowing, V::kVtAcquire, S::kShowing, E::kNone},
      {S::kShowing, V::kHotplug, S::kShowing, E::kProbe},
      {S::kShowing, V::kDeviceChanged, S::kShowing, E::kProbe},
      {S::kShowing, V::kDeviceRemoved, S::kShowing, E::kProbe},
      {S::kShowing, V::kDeviceAdded, S::kShowing, E::kNone},
      {S::kShowing, V::kListed, S::kShowing, E::kNone},
      // Busy: writes go on being tried; one that works is the screen back.
      {S::kBusy, V::kWriteOk, S::kShowing, E::kLog},
      {S::kBusy, V::kWriteFailed, S::kBusy, E::kLog},
      {S::kBusy, V::kVtRelease, S::kReleased, E::kRelease},
      {S::kBusy, V::kCheckFailed, S::kLost, E::kAbandon | E::kForget | E::kProbe | E::kLog},
      // Released: only the console's return, or the device's loss or change.
      {S::kReleased, V::kVtAcquire, S::kShowing, E::kAcquire},
      {S::kReleased, V::kVtRelease, S::kReleased, E::kNone},
      {S::kReleased, V::kWriteFailed, S::kReleased, E::kNone},
      {S::kReleased, V::kCheckFailed, S::kLost, E::kAbandon | E::kForget | E::kProbe | E::kLog},
      {S::kReleased, V::kCheckChanged, S::kOpening, E::kClose | E::kForget | E::kOpen | E::kLog},
      {S::kReleased, V::kHotplug, S::kReleased, E::kProbe},
      // Lost and waiting: a look that finds the screen opens it, one that does not forgets it.
      {S::kLost, V::kListed, S::kOpening, E::kOpen},
      {S::kLost, V::kVanished, S::kGone, E::kNone},
      {S::kLost, V::kHotplug, S::kLost, E::kProbe},
      {S::kLost, V::kDeviceAdded, S::kLost, E::kProbe},
      {S::kLost, V::kVtAcquire, S::kLost, E::kNone},
      {S::kLost, V::kWriteFailed, S::kLost, E::kNone},
      {S::kWaiting, V::kListed, S::kOpening, E::kOpen},
      {S::kWaiting, V::kVanished, S::kGone, E::kNone},
      {S::kWaiting, V::kDeviceChanged, S::kWaiting, E::kProbe},
      {S::kWaiting, V::kVtRelease, S::kWaiting, E::kNone},
      {S::kWaiting, V::kOpened, S::kWaiting, E::kNone},
      // Gone stays gone.
      {S::kGone, V::kListed, S::kGone, E::kNone},
      {S::kGone, V::kOpened, S::kGone, E::kNone},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Next(r.state, r.event), (Transition{r.next, r.effects}))
        << Name(r.state) << " + " << Name(r.event) << ": got " << Name(Next(r.state, r.event).state)
        << " " << static_cast<unsigned>(Next(r.state, r.event).effects);
  }
}

}  // namespace
}  // namespace fbdraw
