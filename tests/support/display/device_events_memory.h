#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

#include "fbdraw/display/device_events.h"

namespace fbdraw {

// Device events that tests post by hand. Post may come from any thread.
class MemoryDeviceEvents final : public DeviceEvents {
 public:
  // A change of some display device, named by no node.
  void Post();
  void Post(DeviceEvent event);
  // How many WaitUntil calls have begun; a test waits for the owner to be waiting.
  int Waits() const;
  std::vector<DeviceEvent> WaitUntil(base::SteadyTime deadline,
                                     const base::CancellationToken& cancel) override;

 private:
  mutable std::mutex mu_;  // guards the two below
  std::condition_variable cv_;
  std::vector<DeviceEvent> pending_;
  int waits_ = 0;
};

}  // namespace fbdraw
