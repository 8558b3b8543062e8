#include "base/sync.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <utility>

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

bool StopSignal::WaitUntilTick(const Ticker& ticker) const {
  std::unique_lock lock(mu_);
  // The tick is read under mu_, and Wake takes mu_, so a tick brought forward before Wake
  // is either seen here or its Wake comes while this thread waits.
  for (;;) {
    if (raised_) return true;
    const SteadyTime deadline = ticker.NextTick();
    if (deadline == SteadyTime::max()) {
      cv_.wait(lock);
      continue;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    cv_.wait_until(lock, deadline);
  }
}

void StopSignal::Wake() const {
  { std::lock_guard lock(mu_); }
  cv_.notify_all();
}

CancellationToken::CancellationToken() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void CancellationToken::Cancel() {
  if (!done_.Raise() || !wake_) return;
  const std::uint64_t one = 1;
  // Cannot fail short of a counter at its maximum, and this is the only write.
  (void)!::write(wake_.Get(), &one, sizeof one);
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
  if (stopped_) return SteadyTime::max();
  return hurried_ ? SteadyTime::min() : next_;
}

bool Ticker::TryTake(SteadyTime now) {
  std::lock_guard lock(mu_);
  if (stopped_) return false;
  if (now < next_) return std::exchange(hurried_, false);
  // Every tick due up to now, a hurried one included, collapses into this one; the next is
  // the first after now.
  hurried_ = false;
  next_ += ((now - next_) / period_ + 1) * period_;
  return true;
}

void Ticker::Hurry() {
  std::lock_guard lock(mu_);
  if (!stopped_) hurried_ = true;
}

Wake WaitSignalOrTick(const StopSignal& signal, Ticker& ticker) {
  // Each round sleeps until the next tick is due; it repeats only when that tick was
  // withdrawn by Stop meanwhile, and then waits for the signal alone.
  for (;;) {
    if (signal.WaitUntilTick(ticker)) return Wake::kSignal;
    if (ticker.TryTake(std::chrono::steady_clock::now())) return Wake::kTick;
  }
}

}  // namespace base
