/*
 * Answers time and zone queries from the C and C++ libraries, holding no state of its own, and
 * turns zones and weekday numbers into text.
 */
#include "base/clock.h"

#include <fmt/format.h>

#include <cstdlib>
#include <ctime>

#include "base/large_types.h"

namespace base {

namespace {

class SystemClock : public Clock {
 public:
  std::chrono::system_clock::time_point Now() override { return std::chrono::system_clock::now(); }

  ZoneInfo LocalZone(std::chrono::system_clock::time_point t) override {
    const std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm local{};
    if (localtime_r(&secs, &local) == nullptr) return ZoneInfo{"UTC", 0};
    // A null tm_zone becomes an empty name, which ZoneName replaces with the offset.
    return ZoneInfo{local.tm_zone != nullptr ? local.tm_zone : "", local.tm_gmtoff};
  }
};

}  // namespace

std::string ZoneName(const ZoneInfo& zone) {
  if (!zone.Abbreviation.empty()) return zone.Abbreviation;
  // The sign is printed separately, so -12600 seconds gives 210 minutes and "-0330".
  const long off = std::labs(zone.OffsetSeconds) / 60;
  return fmt::format("{}{:02d}{:02d}", zone.OffsetSeconds < 0 ? '-' : '+', off / 60, off % 60);
}

std::string_view WeekdayAbbreviation(int weekday) {
  static constexpr std::string_view kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  // C++ remainders keep the dividend's sign: -1 gives -1, then 6, "Sat".
  return kWeekdays[((weekday % 7) + 7) % 7];
}

std::unique_ptr<Clock> NewSystemClock() { return std::make_unique<SystemClock>(); }

}  // namespace base
