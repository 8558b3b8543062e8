#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace base {

// The local time zone at one instant.
struct ZoneInfo {
  std::string Abbreviation;  // as the zone data names it: "CET", "UTC", "+0530"
  long OffsetSeconds = 0;    // east of UTC
};

// The zone's abbreviation, or its offset as "+hhmm" / "-hhmm" (minutes toward zero) where
// the zone data gives it none.
std::string ZoneName(const ZoneInfo& zone);

// The wall clock and the local time zone, behind an interface so that tests can fix both.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point Now() = 0;
  // The local zone's abbreviation and offset at the instant t (they change with daylight
  // saving time).
  virtual ZoneInfo LocalZone(std::chrono::system_clock::time_point t) = 0;
};

// "Sun" ... "Sat" for a day of the week counted from Sunday as 0 (std::tm's tm_wday);
// other numbers are taken modulo 7.
std::string_view WeekdayAbbreviation(int weekday);

// The system's clock and time zone (localtime_r: tm_zone, tm_gmtoff).
std::unique_ptr<Clock> NewSystemClock();

}  // namespace base
