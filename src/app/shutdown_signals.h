#pragma once

#include <functional>
#include <thread>

#include "base/unique_fd.h"

namespace app {

// SIGINT and SIGTERM, taken by one waiting thread instead of ending the process.
//
// The constructor blocks both signals in the calling thread, so it must run before any
// other thread starts: every later thread inherits the mask, and the signals are then only
// ever received through the signalfd of the waiting thread. That thread takes the first
// signal, calls onSignal and ends; later signals stay pending and blocked, so they are
// absorbed. The destructor wakes and joins the thread if no signal came.
class ShutdownSignals {
 public:
  explicit ShutdownSignals(std::function<void()> onSignal);
  ~ShutdownSignals();
  ShutdownSignals(const ShutdownSignals&) = delete;
  ShutdownSignals& operator=(const ShutdownSignals&) = delete;

 private:
  void wait();

  std::function<void()> onSignal_;
  base::UniqueFd signals_;  // signalfd for SIGINT and SIGTERM
  base::UniqueFd wakeup_;   // eventfd written by the destructor
  std::thread thread_;
};

}  // namespace app
