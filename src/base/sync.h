#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/error.h"
#include "base/unique_fd.h"

namespace base {

using SteadyTime = std::chrono::steady_clock::time_point;

class Ticker;

// A one-shot event: raised at most once, waited on by any number of threads. A wait on a
// raised signal returns at once.
class StopSignal {
 public:
  // Raises the signal. True when this call raised it, false when it was already raised, so
  // a signal is never raised twice whoever races to raise it.
  bool Raise();
  bool IsRaised() const;
  // Blocks until the signal is raised.
  void Wait() const;
  // Blocks until the signal is raised or the deadline passes; true when it is raised.
  bool WaitUntil(SteadyTime deadline) const;
  // Blocks until the signal is raised (true) or the ticker's next tick is due (false). The
  // next tick is read again after every Wake, so a tick brought forward is not slept past.
  bool WaitUntilTick(const Ticker& ticker) const;
  // Wakes the threads in WaitUntilTick to read their ticker again; raises nothing.
  void Wake() const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool raised_ = false;  // guarded by mu_
};

// A cancellation that can be raised from any thread and waited on; raising it again does
// nothing. Besides the wait, it offers a descriptor that turns readable once cancelled, so
// that a thread blocked in poll on other descriptors (a command's pipes) wakes at once.
class CancellationToken {
 public:
  CancellationToken();
  void Cancel();
  bool IsCancelled() const { return done_.IsRaised(); }
  void Wait() const { done_.Wait(); }
  // The signal raised by Cancel, for waiting on it together with a ticker.
  const StopSignal& Done() const { return done_; }
  // Readable (POLLIN) from the cancellation on, for ever; never to be read. -1 when the
  // descriptor could not be made: a waiter then has to look at IsCancelled in short slices.
  int PollFd() const { return wake_.Get(); }
  // The error an operation ended by the cancellation returns: "context canceled", of kind
  // ErrorKind::kCanceled.
  static Error Err();

 private:
  StopSignal done_;
  UniqueFd wake_;  // an eventfd, written once by the Cancel that raises done_
};

// Counts running tasks; Wait blocks until the count is zero.
class WaitGroup {
 public:
  void Add(int n = 1);
  void Done() { Add(-1); }
  void Wait() const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  int count_ = 0;  // guarded by mu_
};

// A periodic timer on the steady clock with no thread of its own: ticks fall due at
// start + k * period (k = 1, 2, ...), and whoever waits for one takes it. It holds at most
// one pending tick: taking a tick late drops every tick that fell due meanwhile, and the
// next one falls due at the first multiple of the period after the take, so a slow
// receiver never meets a burst of queued ticks. After Stop no tick is delivered.
// Thread-safe: Stop may come from another thread while one thread waits for ticks.
class Ticker {
 public:
  // Periods are kept within these bounds: below the minimum a ticker would spin, above
  // the maximum (a century) deadlines could overflow the clock.
  static constexpr std::chrono::nanoseconds kMinPeriod = std::chrono::milliseconds(1);
  static constexpr std::chrono::nanoseconds kMaxPeriod = std::chrono::hours(24 * 365 * 100);

  explicit Ticker(std::chrono::nanoseconds period,
                  SteadyTime start = std::chrono::steady_clock::now());
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

  std::chrono::nanoseconds Period() const { return period_; }
  void Stop();
  // When the pending or next tick falls due; SteadyTime::max() once stopped.
  SteadyTime NextTick() const;
  // Takes the tick pending at now, if there is one.
  bool TryTake(SteadyTime now);
  // Makes a tick pending at once, in addition to the periodic ones, which keep their
  // times. Whoever waits with WaitUntilTick must then be woken (StopSignal::Wake). Does
  // nothing once stopped.
  void Hurry();

 private:
  const std::chrono::nanoseconds period_;
  mutable std::mutex mu_;
  SteadyTime next_;       // guarded by mu_
  bool hurried_ = false;  // guarded by mu_: a tick is pending now, whatever next_ says
  bool stopped_ = false;  // guarded by mu_
};

enum class Wake { kSignal, kTick };

// Blocks until the signal is raised (kSignal) or the ticker ticks (kTick, the tick taken).
// When both are pending the signal wins. A stopped ticker leaves only the signal to wait for.
Wake WaitSignalOrTick(const StopSignal& signal, Ticker& ticker);

}  // namespace base
