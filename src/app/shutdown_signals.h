#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "base/console.h"
#include "base/result.h"
#include "base/unique_fd.h"

namespace app {

// What the waiting thread does with the console's terminal-switch signals.
struct SwitchHandlers {
  std::function<void()> onRelease;  // the terminal is to leave the screen
  std::function<void()> onAcquire;  // the terminal is back on the screen
};

// SIGINT, SIGTERM, SIGHUP (a hang-up of the terminal) and SIGQUIT (Ctrl+\ on the console),
// and the console's two terminal-switch signals, taken by one waiting thread instead of
// ending the process, so that each stop signal stops the program in order.
//
// Start blocks the signals in the calling thread, so it must run before any other thread
// starts: every later thread inherits the mask, and the signals are then only ever received
// through the signalfd of the waiting thread. That thread takes the first stop signal and
// calls onSignal; later stop signals are absorbed. Without switch handlers the thread ends
// there; with them it goes on calling them, one at a time and in the order the signals are
// read, until the destructor wakes and joins it.
class ShutdownSignals {
 public:
  // Fails when the signalfd, the eventfd or the thread cannot be made; the signals stay
  // blocked then, so the caller ends the process.
  static base::Result<std::unique_ptr<ShutdownSignals>> Start(std::function<void()> onSignal,
                                                              SwitchHandlers switches = {});
  ~ShutdownSignals();
  ShutdownSignals(const ShutdownSignals&) = delete;
  ShutdownSignals& operator=(const ShutdownSignals&) = delete;

  // The signals to hand to the console for its switches: two real-time signals, so that
  // SIGUSR1 and SIGUSR2 stay free for tools that use them (the emulated framebuffer's dump
  // signal). Blocked, and taken, whether or not a console sends them.
  static base::SwitchSignals Switches();

 private:
  ShutdownSignals(std::function<void()> onSignal, SwitchHandlers switches);
  void wait();

  std::function<void()> onSignal_;
  SwitchHandlers switches_;
  base::UniqueFd signals_;  // signalfd for the stop and switch signals
  base::UniqueFd wakeup_;   // eventfd written by the destructor
  std::thread thread_;
};

}  // namespace app
