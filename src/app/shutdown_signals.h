#pragma once

#include <functional>
#include <thread>

#include "base/console.h"
#include "base/unique_fd.h"

namespace app {

// What the waiting thread does with the console's terminal-switch signals.
struct SwitchHandlers {
  std::function<void()> onRelease;  // the terminal is to leave the screen
  std::function<void()> onAcquire;  // the terminal is back on the screen
};

// SIGINT and SIGTERM, and the console's two terminal-switch signals, taken by one waiting
// thread instead of ending the process.
//
// The constructor blocks the signals in the calling thread, so it must run before any
// other thread starts: every later thread inherits the mask, and the signals are then only
// ever received through the signalfd of the waiting thread. That thread takes the first
// stop signal and calls onSignal; later stop signals are absorbed. Without switch handlers
// the thread ends there; with them it goes on calling them, one at a time and in the order
// the signals are read, until the destructor wakes and joins it.
class ShutdownSignals {
 public:
  explicit ShutdownSignals(std::function<void()> onSignal, SwitchHandlers switches = {});
  ~ShutdownSignals();
  ShutdownSignals(const ShutdownSignals&) = delete;
  ShutdownSignals& operator=(const ShutdownSignals&) = delete;

  // The signals to hand to the console for its switches: two real-time signals, so that
  // SIGUSR1 and SIGUSR2 stay free for tools that use them (the emulated framebuffer's dump
  // signal). Blocked, and taken, whether or not a console sends them.
  static base::SwitchSignals Switches();

 private:
  void wait();

  std::function<void()> onSignal_;
  SwitchHandlers switches_;
  base::UniqueFd signals_;  // signalfd for the stop and switch signals
  base::UniqueFd wakeup_;   // eventfd written by the destructor
  std::thread thread_;
};

}  // namespace app
