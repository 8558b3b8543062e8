#pragma once

#include <chrono>
#include <string>
#include <utility>

#include "base/clock.h"

namespace testsupport {

// A clock stopped at one instant, in one zone whatever the instant.
class FixedClock : public base::Clock {
 public:
  FixedClock(std::chrono::system_clock::time_point now, base::ZoneInfo zone)
      : now_(now), zone_(std::move(zone)) {}
  std::chrono::system_clock::time_point Now() override { return now_; }
  void Set(std::chrono::system_clock::time_point now) { now_ = now; }
  base::ZoneInfo LocalZone(std::chrono::system_clock::time_point) override { return zone_; }

 private:
  std::chrono::system_clock::time_point now_;
  base::ZoneInfo zone_;
};

}  // namespace testsupport
