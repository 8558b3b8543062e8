#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "base/result.h"
#include "base/unique_fd.h"

namespace app {

// SIGINT, SIGTERM, SIGHUP (a hang-up of the terminal) and SIGQUIT (Ctrl+\ on the console),
// taken by one waiting thread instead of ending the process, so that each of them stops the
// program in order.
//
// Start blocks the signals in the calling thread, so it must run before any other thread
// starts: every later thread inherits the mask, and the signals are then only ever received
// through the signalfd of the waiting thread. That thread takes the first signal, calls
// onSignal and ends; later signals stay pending and blocked, so they are absorbed. The
// destructor wakes and joins the thread if no signal came.
class ShutdownSignals {
 public:
  // Fails when the signalfd, the eventfd or the thread cannot be made; the signals stay
  // blocked then, so the caller ends the process.
  static base::Result<std::unique_ptr<ShutdownSignals>> Start(std::function<void()> onSignal);
  ~ShutdownSignals();
  ShutdownSignals(const ShutdownSignals&) = delete;
  ShutdownSignals& operator=(const ShutdownSignals&) = delete;

 private:
  explicit ShutdownSignals(std::function<void()> onSignal);
  void wait();

  std::function<void()> onSignal_;
  base::UniqueFd signals_;  // signalfd for the shutdown signals
  base::UniqueFd wakeup_;   // eventfd written by the destructor
  std::thread thread_;
};

}  // namespace app
