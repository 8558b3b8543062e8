#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

#include "fbdraw/display/events/device_events.h"

namespace fbdraw {

// Device events that tests push by hand, merged as the real source merges them (a
// DeviceEventBatch). Push may come from any thread.
class MemoryDeviceEvents final : public DeviceEvents {
 public:
  void Push(DeviceEvent event);
  // How many WaitUntil calls have begun; a test waits for its caller to be waiting.
  int Waits() const;
  // How many WaitUntil calls returned events: a burst pushed at once is one.
  int Returns() const;
  std::vector<DeviceEvent> WaitUntil(base::SteadyTime deadline,
                                     const base::CancellationToken& cancel) override;

 private:
  mutable std::mutex mu_;  // guards the three below
  std::condition_variable cv_;
  DeviceEventBatch batch_;
  int waits_ = 0;
  int returns_ = 0;
};

}  // namespace fbdraw
