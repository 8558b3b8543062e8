#pragma once

#include <functional>
#include <mutex>

#include "base/console.h"
#include "fbdraw/display/screen_owner.h"

namespace app {

// Hands the screens over when the user switches virtual terminals. Before the dashboard's
// terminal may leave the screen, every display stops writing to its device; once the
// terminal is back, the switch is acknowledged and a whole frame is drawn at once, since the
// kernel repaints nothing of a terminal in graphics mode. The screens keep running while
// away; only the devices are left alone.
//
// OnRelease and OnAcquire come from the thread that takes the switch signals, the other
// calls from the main thread. Each signal is taken as a hint to look at the console's
// state, so a stray or late signal does no harm: a release with no switch pending keeps the
// displays drawing, an acquire while another terminal is on the screen is ignored.
class TerminalSwitch {
 public:
  // From now until Detach the switches are answered; console and screens must outlive
  // Detach. A terminal that left the screen during start-up has its screens released at
  // once, and a release that came before Attach is answered here.
  void Attach(base::ConsoleGuard& console, fbdraw::ScreenHandover& screens);
  // What asks for a frame at once on return (the dashboard's DrawNow); null for nothing.
  void SetDrawNow(std::function<void()> drawNow);
  // Afterwards the two signals do nothing; a switch still waiting for an answer is let go
  // by the console guard's restore.
  void Detach();

  // The terminal is to leave the screen.
  void OnRelease();
  // The terminal is back on the screen.
  void OnAcquire();

 private:
  void release();  // under mu_, attached

  std::mutex mu_;  // guards the fields below; held while the screens or console are called
  base::ConsoleGuard* console_ = nullptr;
  fbdraw::ScreenHandover* screens_ = nullptr;
  std::function<void()> drawNow_;
  bool releasePending_ = false;  // a release came while detached
  bool away_ = false;            // the screens are released for another terminal
};

}  // namespace app
