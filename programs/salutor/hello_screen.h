#pragma once

// HelloWorldScreen: salutor's one screen. Every frame it draws a greeting, the local date
// and time and the time since boot, centred, inside a thin frame.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/clock.h"
#include "base/result.h"
#include "fbdraw/model/grid.h"
#include "fbdraw/model/interfaces.h"

namespace salutor {

// The local date and time in the RFC 1123 form with the zone's abbreviation:
// "Wed, 05 Mar 2025 09:05:03 CET". A zone without an abbreviation ends with its offset
// as +hhmm.
std::string FormatLocalDateTime(std::chrono::system_clock::time_point t,
                                const base::ZoneInfo& zone);

class HelloWorldScreen : public fbdraw::FrameGenerator {
 public:
  using UptimeSource = std::function<base::Result<std::chrono::nanoseconds>()>;

  // The system clock and /proc/uptime.
  HelloWorldScreen();
  // A fixed clock and uptime source, for tests.
  HelloWorldScreen(std::shared_ptr<base::Clock> clock, UptimeSource uptime);

  double FramesPerSecond() override { return 1.0; }
  base::Status GenerateFrame(fbdraw::CharGrid& grid) override;
  base::Status Init(int width, int height) override;
  // Where the standard or the compact layout shows the three lines whole.
  bool Fits(int width, int height) const override;

  int width() const { return width_; }
  int height() const { return height_; }

 private:
  std::shared_ptr<base::Clock> clock_;
  UptimeSource uptime_;
  int width_ = 0;
  int height_ = 0;
};

// A screen over the system clock and /proc/uptime, both fields 0.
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

// The font size salutor draws at on a display of that many pixels: the largest whole size
// at which its lines fit below the header, at most fbdraw::LargestFontSizeFor (24 up to
// 1920 x 1080); where none does, the largest legible size (fbdraw::LargestLegibleFontSize)
// at which the compact layout's grid fits without the header, and 8 where none does.
double ChooseFontSize(int pixelWidth, int pixelHeight);

}  // namespace salutor
