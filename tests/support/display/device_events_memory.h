#pragma once

#include <condition_variable>
#include <mutex>

#include "fbdraw/display/device_events.h"

namespace fbdraw {

// Device events that tests post by hand. Post may come from any thread.
class MemoryDeviceEvents final : public DeviceEvents {
 public:
  void Post();
  // How many WaitUntil calls have begun; a test waits for the supervisor to be waiting.
  int Waits() const;
  bool WaitUntil(base::SteadyTime deadline, const base::CancellationToken& cancel) override;

 private:
  mutable std::mutex mu_;  // guards the two below
  std::condition_variable cv_;
  int pending_ = 0;
  int waits_ = 0;
};

}  // namespace fbdraw
