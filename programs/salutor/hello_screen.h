#pragma once

// HelloWorldScreen: salutor's one screen. Every frame it draws a greeting, the local date
// and time and the time since boot, centred, inside a thin frame.

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "base/clock.h"
#include "base/result.h"
#include "dashboard/screen.h"
#include "fbdraw/model/grid.h"

namespace salutor {

// The local date and time in the RFC 1123 form with the zone's abbreviation:
// "Wed, 05 Mar 2025 09:05:03 CET". A zone without an abbreviation ends with its offset
// as +hhmm.
std::string FormatLocalDateTime(std::chrono::system_clock::time_point t,
                                const base::ZoneInfo& zone);

class HelloWorldScreen : public dashboard::Screen {
 public:
  using UptimeSource = std::function<base::Result<std::chrono::nanoseconds>()>;

  // The system clock and /proc/uptime.
  HelloWorldScreen();
  // A fixed clock and uptime source, for tests.
  HelloWorldScreen(std::shared_ptr<base::Clock> clock, UptimeSource uptime);

  double FramesPerSecond() const override { return 1.0; }
  // kHelloScreenNeeds.
  dashboard::ScreenNeeds Needs() const override;
  // Reads the clock, its zone and the time since boot (0 where it cannot be read).
  base::Status Sample(std::span<const dashboard::GridSize> grids) override;
  // The last sample on the grid, in the standard layout or, where only that shows the three
  // lines whole, the compact one.
  void Draw(fbdraw::CharGrid& grid) const override;

 private:
  std::shared_ptr<base::Clock> clock_;
  UptimeSource uptime_;
  // The last sample.
  std::chrono::system_clock::time_point now_{};
  base::ZoneInfo zone_{};
  std::chrono::nanoseconds uptimeNow_{0};
};

// A screen over the system clock and /proc/uptime.
std::unique_ptr<HelloWorldScreen> NewHelloWorldScreen();

// The screen's geometry: its lines are centred on the middle row and two rows either side.
// The widest is the date line, 26 cells and the zone's abbreviation, taken as up to 5
// ("+0530", "AEDT"), so kLayoutColumns columns (the frame's two columns either side
// included) and kLayoutRows rows hold all three uncut inside the frame.
inline constexpr int kWidestLine = 31;
inline constexpr int kLayoutColumns = kWidestLine + 4;  // 35
inline constexpr int kLayoutRows = 9;

// The compact layout, for grids smaller than kLayoutColumns x kLayoutRows: no frame, the
// greeting, the time and the uptime centred on consecutive rows (a blank row between them
// where the grid has five), each in the longest of its forms that fits
// ("Mon, 04 Jan 2027 16:33:21 UTC", "Mon 04 Jan 16:33:21 UTC", "16:33:21 UTC", "16:33:21";
// "System Uptime: 1h2m5s", "Uptime: 1h2m5s", "up 1h2m5s"). Its font size is chosen for
// kCompactLayoutColumns x kCompactLayoutRows cells; it shows the three lines from
// kCompactLayoutMinColumns columns ("Hello World", "16:33:21 UTC").
inline constexpr int kCompactLayoutColumns = 16;
inline constexpr int kCompactLayoutRows = 3;
inline constexpr int kCompactLayoutMinColumns = 12;

// What the screen needs of a grid: the standard layout whole from kLayoutColumns x
// kLayoutRows, the compact layout's font size chosen for kCompactLayoutColumns x
// kCompactLayoutRows and its lines whole from kCompactLayoutMinColumns; no leading.
inline constexpr dashboard::ScreenNeeds kHelloScreenNeeds{
    .standard = {kLayoutColumns, kLayoutRows},
    .standardMinimum = {kLayoutColumns, kLayoutRows},
    .standardLeading = fbdraw::Leading::kNone,
    .compact = {kCompactLayoutColumns, kCompactLayoutRows},
    .compactMinimum = {kCompactLayoutMinColumns, kCompactLayoutRows},
    .compactLeading = fbdraw::Leading::kNone,
};

}  // namespace salutor
