/*
 * Draws a greeting, the local date and time and the system uptime inside a border. Each
 * GenerateFrame call clears the grid and asks the clock and the uptime source again. Both sources
 * come in through the constructor, so fixed ones give a repeatable frame; the default constructor
 * supplies the system's own.
 */
#include "hello_screen.h"

#include <fmt/format.h>

#include <ctime>

#include "fbdraw/model/carousel.h"
#include "fbdraw/model/header_wrapper.h"
#include "layout/draw.h"
#include "sysstat/sysstat.h"

namespace salutor {

std::string FormatLocalDateTime(std::chrono::system_clock::time_point t,
                                const base::ZoneInfo& zone) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The local broken-down time is UTC shifted by the zone's offset at this instant, so a
  // fixed clock gives a fixed text whatever the machine's zone.
  const std::time_t local =
      std::chrono::system_clock::to_time_t(t) + static_cast<std::time_t>(zone.OffsetSeconds);
  std::tm tm{};
  // The offset is already added, so localtime_r here would apply the machine's zone on top of it.
  // With an offset of 7200, 23:30 UTC becomes 01:30 and the weekday and date move on too.
  gmtime_r(&local, &tm);
  return fmt::format("{}, {:02d} {} {:04d} {:02d}:{:02d}:{:02d} {}",
                     base::WeekdayAbbreviation(tm.tm_wday), tm.tm_mday, kMonths[tm.tm_mon % 12],
                     tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, base::ZoneName(zone));
}

double ChooseFontSize(int pixelWidth, int pixelHeight) {
  return fbdraw::LargestFittingFontSize(
      pixelWidth, pixelHeight, kLayoutColumns, kLayoutRows + fbdraw::HeaderWrapper::kHeaderRows,
      fbdraw::Leading::kNone, fbdraw::LargestFontSizeFor(pixelWidth, pixelHeight));
}

HelloWorldScreen::HelloWorldScreen()
    : HelloWorldScreen(base::NewSystemClock(), [] { return sysstat::GetSystemUptime(); }) {}

HelloWorldScreen::HelloWorldScreen(std::shared_ptr<base::Clock> clock, UptimeSource uptime)
    : clock_(std::move(clock)), uptime_(std::move(uptime)) {}

base::Status HelloWorldScreen::Init(int width, int height) {
  width_ = width;
  height_ = height;
  return base::Ok();
}

base::Status HelloWorldScreen::GenerateFrame(fbdraw::CharGrid& grid) {
  const int w = grid.Width;
  const int h = grid.Height;
  // The texts go on rows c - 2, c and c + 2: 7, 9 and 11 when h is 19.
  const int c = h / 2;

  layout::Draw d(grid);
  d.Clear();

  d.Color(layout::Color("cyan")).Bold();
  d.TextCenter(0, c - 2, "%s", "Hello World");

  d.Color(layout::Color("white")).Plain();
  // One instant serves both the text and the zone lookup, so the offset matches the time shown
  // even around a clock change.
  const auto now = clock_->Now();
  d.TextCenter(0, c, "%s", FormatLocalDateTime(now, clock_->LocalZone(now)));

  // A failed reading becomes a zero duration and the frame still returns Ok.
  auto up = uptime_();
  const std::chrono::nanoseconds uptime = up.ok() ? *up : std::chrono::nanoseconds{0};
  d.Color(layout::Color("gray60"));
  d.TextCenter(0, c + 2, "System Uptime: %s", sysstat::FormatDuration(uptime));

  d.Grid(2, 2, w - 4, h - 4).Border(layout::Color("gray30"));
  return base::Ok();
}

std::unique_ptr<HelloWorldScreen> NewHelloWorldScreen() {
  return std::make_unique<HelloWorldScreen>();
}

}  // namespace salutor
