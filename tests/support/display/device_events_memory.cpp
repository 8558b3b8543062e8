/*
 * An event source fed from memory: Push queues events under the mutex and wakes waiters, and
 * WaitUntil hands over the batch. The two counters let a caller see how many waits began and how
 * many returned events.
 */
#include "support/display/device_events_memory.h"

#include <algorithm>
#include <chrono>

namespace fbdraw {

void MemoryDeviceEvents::Push(DeviceEvent event) {
  {
    std::lock_guard lock(mu_);
    batch_.Add(std::move(event));
  }
  cv_.notify_all();
}

int MemoryDeviceEvents::Waits() const {
  std::lock_guard lock(mu_);
  return waits_;
}

int MemoryDeviceEvents::Returns() const {
  std::lock_guard lock(mu_);
  return returns_;
}

std::vector<DeviceEvent> MemoryDeviceEvents::WaitUntil(base::SteadyTime deadline,
                                                       const base::CancellationToken& cancel) {
  std::unique_lock lock(mu_);
  ++waits_;
  // The cancellation has no hook into this condition: it is looked at every few milliseconds.
  constexpr auto kSlice = std::chrono::milliseconds(5);
  while (batch_.Empty() && !cancel.IsCancelled()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return {};
    cv_.wait_until(lock, std::min(deadline, now + kSlice));
  }
  // Cancellation wins over queued events: they stay in the batch and returns_ is not raised. A
  // passed deadline does not, since a filled batch skips the loop.
  if (cancel.IsCancelled()) return {};
  ++returns_;
  return batch_.Take();
}

}  // namespace fbdraw
