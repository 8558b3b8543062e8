#include "base/sync.h"

#include <algorithm>

namespace base {

bool StopSignal::Raise() {
  {
    std::lock_guard lock(mu_);
    if (raised_) return false;
    raised_ = true;
  }
  cv_.notify_all();
  return true;
}

bool StopSignal::IsRaised() const {
  std::lock_guard lock(mu_);
  return raised_;
}

void StopSignal::Wait() const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return raised_; });
}

bool StopSignal::WaitUntil(SteadyTime deadline) const {
  std::unique_lock lock(mu_);
  // An unbounded wait is a plain wait: no deadline arithmetic near the clock's limit.
  if (deadline == SteadyTime::max()) {
    cv_.wait(lock, [this] { return raised_; });
    return true;
  }
  return cv_.wait_until(lock, deadline, [this] { return raised_; });
}

Error CancellationToken::Err() { return Error(ErrorKind::kCanceled, "context canceled"); }

void WaitGroup::Add(int n) {
  std::lock_guard lock(mu_);
  count_ += n;
  if (count_ <= 0) cv_.notify_all();
}

void WaitGroup::Wait() const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return count_ <= 0; });
}

Ticker::Ticker(std::chrono::nanoseconds period, SteadyTime start)
    : period_(std::clamp(period, kMinPeriod, kMaxPeriod)), next_(start + period_) {}

void Ticker::Stop() {
  std::lock_guard lock(mu_);
  stopped_ = true;
}

SteadyTime Ticker::NextTick() const {
  std::lock_guard lock(mu_);
  return stopped_ ? SteadyTime::max() : next_;
}

bool Ticker::TryTake(SteadyTime now) {
  std::lock_guard lock(mu_);
  if (stopped_ || now < next_) return false;
  // Every tick due up to now collapses into this one; the next is the first after now.
  next_ += ((now - next_) / period_ + 1) * period_;
  return true;
}

Wake WaitSignalOrTick(const StopSignal& signal, Ticker& ticker) {
  // Each round sleeps until the next tick is due; it repeats only when that tick was
  // withdrawn by Stop meanwhile, and then waits for the signal alone.
  for (;;) {
    if (signal.WaitUntil(ticker.NextTick())) return Wake::kSignal;
    if (ticker.TryTake(std::chrono::steady_clock::now())) return Wake::kTick;
  }
}

}  // namespace base
