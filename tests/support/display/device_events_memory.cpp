#include "support/display/device_events_memory.h"

#include <algorithm>
#include <chrono>

namespace fbdraw {

void MemoryDeviceEvents::Post() {
  {
    std::lock_guard lock(mu_);
    ++pending_;
  }
  cv_.notify_all();
}

int MemoryDeviceEvents::Waits() const {
  std::lock_guard lock(mu_);
  return waits_;
}

bool MemoryDeviceEvents::WaitUntil(base::SteadyTime deadline,
                                   const base::CancellationToken& cancel) {
  std::unique_lock lock(mu_);
  ++waits_;
  // The cancellation has no hook into this condition: it is looked at every few milliseconds.
  constexpr auto kSlice = std::chrono::milliseconds(5);
  while (pending_ == 0 && !cancel.IsCancelled()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    cv_.wait_until(lock, std::min(deadline, now + kSlice));
  }
  if (cancel.IsCancelled()) return false;
  pending_ = 0;
  return true;
}

}  // namespace fbdraw
