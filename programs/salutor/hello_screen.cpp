/*
 * Keeps the latest reading of clock, zone and uptime and paints it on character grids. Sample
 * takes the readings and stores them; Draw is const and works from the stored values alone, so
 * Sample has to run first, and grids drawn from one sample show the same second. Both layouts turn
 * the stored instant into text through LocalTime, and Draw picks the layout from the grid's size
 * on each call.
 */
#include "hello_screen.h"

#include <fmt/format.h>

#include <ctime>
#include <initializer_list>
#include <string>

#include "base/utf8.h"
#include "layout/draw.h"
#include "sysstat/sysstat.h"

namespace salutor {

namespace {

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The local broken-down time is UTC shifted by the zone's offset at this instant, so a
// fixed clock gives a fixed text whatever the machine's zone.
std::tm LocalTime(std::chrono::system_clock::time_point t, const base::ZoneInfo& zone) {
  // With an offset of 3600, 08:05:03 UTC becomes 09:05:03 here; gmtime_r then only splits the
  // number into fields and applies no zone of its own.
  const std::time_t local =
      std::chrono::system_clock::to_time_t(t) + static_cast<std::time_t>(zone.OffsetSeconds);
  std::tm tm{};
  gmtime_r(&local, &tm);
  return tm;
}

// "09:05:03".
std::string ClockTime(const std::tm& tm) {
  return fmt::format("{:02d}:{:02d}:{:02d}", tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace

std::string FormatLocalDateTime(std::chrono::system_clock::time_point t,
                                const base::ZoneInfo& zone) {
  const std::tm tm = LocalTime(t, zone);
  // tm_mon counts from 0 and tm_year from 1900, so 2 and 125 give "Mar 2025".
  return fmt::format("{}, {:02d} {} {:04d} {} {}", base::WeekdayAbbreviation(tm.tm_wday),
                     tm.tm_mday, kMonths[tm.tm_mon % 12], tm.tm_year + 1900, ClockTime(tm),
                     base::ZoneName(zone));
}

namespace {

bool standardFits(int width, int height) {
  return width >= kLayoutColumns && height >= kLayoutRows;
}

bool compactFits(int width, int height) {
  return width >= kCompactLayoutMinColumns && height >= kCompactLayoutRows;
}

// The first of the texts that takes at most cells cells, else the last.
std::string firstFitting(std::initializer_list<std::string> texts, int cells) {
  // Callers list the forms from longest to shortest, and at least one, because the fallback below
  // takes the last element. Widths are code points, as bytes would overcount text outside ASCII.
  for (const std::string& t : texts) {
    if (static_cast<int>(base::CountCodePoints(t)) <= cells) return t;
  }
  return *(texts.end() - 1);
}

}  // namespace

dashboard::ScreenNeeds HelloWorldScreen::Needs() const { return kHelloScreenNeeds; }

HelloWorldScreen::HelloWorldScreen()
    : HelloWorldScreen(base::NewSystemClock(), [] { return sysstat::GetSystemUptime(); }) {}

HelloWorldScreen::HelloWorldScreen(std::shared_ptr<base::Clock> clock, UptimeSource uptime)
    : clock_(std::move(clock)), uptime_(std::move(uptime)) {}

base::Status HelloWorldScreen::Sample(std::span<const dashboard::GridSize> grids) {
  (void)grids;
  now_ = clock_->Now();
  // Asked for the instant just read, so that the offset is the one in force then, also across a
  // daylight-saving change.
  zone_ = clock_->LocalZone(now_);
  auto up = uptime_();
  // A failed uptime read still ends in Ok, so the greeting and the time go on being drawn.
  uptimeNow_ = up.ok() ? *up : std::chrono::nanoseconds{0};
  return base::Ok();
}

void HelloWorldScreen::Draw(fbdraw::CharGrid& grid) const {
  const int w = grid.Width;
  const int h = grid.Height;
  const int c = h / 2;

  layout::Draw d(grid);
  d.Clear();
  const auto now = now_;
  const std::chrono::nanoseconds uptime = uptimeNow_;

  // A grid too small for both layouts falls through to the standard one.
  if (!standardFits(w, h) && compactFits(w, h)) {
    // Three rows, or five with a blank row between the lines, centred.
    const int step = h >= 5 ? 2 : 1;
    // Height 4 gives step 1 and top 0, so rows 0, 1 and 2; height 8 gives step 2 and top (8 - 5) /
    // 2 = 1, so rows 1, 3 and 5.
    const int top = (h - (2 * step + 1)) / 2;
    const base::ZoneInfo& zone = zone_;
    const std::tm tm = LocalTime(now, zone);
    const std::string time = ClockTime(tm);
    const std::string zoneName = base::ZoneName(zone);
    const std::string duration = sysstat::FormatDuration(uptime);
    d.Color(layout::Color("cyan")).Bold();
    d.WriteTextCentered(top, "Hello World");
    d.Color(layout::Color("white")).Plain();
    d.WriteTextCentered(
        top + step,
        firstFitting({FormatLocalDateTime(now, zone),
                      fmt::format("{} {:02d} {} {} {}", base::WeekdayAbbreviation(tm.tm_wday),
                                  tm.tm_mday, kMonths[tm.tm_mon % 12], time, zoneName),
                      time + " " + zoneName, time},
                     w));
    d.Color(layout::Color("gray60"));
    d.WriteTextCentered(
        top + 2 * step,
        firstFitting(
            {"System Uptime: " + duration, "Uptime: " + duration, "up " + duration, duration}, w));
    return;
  }

  d.Color(layout::Color("cyan")).Bold();
  // At the smallest standard height, 9, c is 4 and the lines take rows 2, 4 and 6.
  d.TextCenter(0, c - 2, "%s", "Hello World");

  d.Color(layout::Color("white")).Plain();
  d.TextCenter(0, c, "%s", FormatLocalDateTime(now, zone_));

  d.Color(layout::Color("gray60"));
  d.TextCenter(0, c + 2, "System Uptime: %s", sysstat::FormatDuration(uptime));

  d.Grid(2, 2, w - 4, h - 4).Border(layout::Color("gray30"));
}

std::unique_ptr<HelloWorldScreen> NewHelloWorldScreen() {
  return std::make_unique<HelloWorldScreen>();
}

}  // namespace salutor
