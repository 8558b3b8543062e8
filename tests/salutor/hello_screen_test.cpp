#include "hello_screen.h"

#include <gtest/gtest.h>

#include "base/utf8.h"
#include "dashboard/font_choice.h"
#include "dashboard/header_wrapper.h"
#include "fbdraw/model/font_metrics.h"
#include "layout/draw.h"
#include "support/fixed_clock.h"
#include "support/grid_rows.h"

namespace salutor {
namespace {

// The shared font-size choice for this screen's needs.
double ChooseFontSize(int pixelWidth, int pixelHeight) {
  return dashboard::ChooseFontSize(kHelloScreenNeeds, pixelWidth, pixelHeight);
}

using namespace std::chrono_literals;

// 09:05:03 on Wednesday 5 March 2025 in a zone one hour east of UTC.
constexpr std::chrono::sys_seconds kInstant{std::chrono::sys_days{std::chrono::year{2025} / 3 / 5} +
                                            8h + 5min + 3s};

using testsupport::FixedClock;
using testsupport::Golden;
using testsupport::Row;

HelloWorldScreen Screen(
    const base::Result<std::chrono::nanoseconds>& uptime = std::chrono::nanoseconds(3725420ms)) {
  return HelloWorldScreen(std::make_shared<FixedClock>(kInstant, base::ZoneInfo{"CET", 3600}),
                          [uptime] { return uptime; });
}

TEST(FormatLocalDateTime, Rfc1123WithTheZone) {
  EXPECT_EQ(FormatLocalDateTime(kInstant, {"CET", 3600}), "Wed, 05 Mar 2025 09:05:03 CET");
  EXPECT_EQ(FormatLocalDateTime(kInstant, {"UTC", 0}), "Wed, 05 Mar 2025 08:05:03 UTC");
  // A zone without an abbreviation shows its offset.
  EXPECT_EQ(FormatLocalDateTime(kInstant, {"", 19800}), "Wed, 05 Mar 2025 13:35:03 +0530");
  EXPECT_EQ(FormatLocalDateTime(kInstant, {"", -12600}), "Wed, 05 Mar 2025 04:35:03 -0330");
  // Past the last second of a 32-bit time_t (32-bit targets build with a 64-bit one).
  const std::chrono::sys_seconds after2038{std::chrono::seconds(2147483648)};
  EXPECT_EQ(FormatLocalDateTime(after2038, {"CET", 3600}), "Tue, 19 Jan 2038 04:14:08 CET");
}

TEST(HelloWorldScreen, FrameLayout) {
  auto screen = Screen();
  EXPECT_EQ(screen.FramesPerSecond(), 1.0);
  fbdraw::CharGrid g(40, 12);
  g.WriteString(0, 5, "left over from the last frame", fbdraw::Red, fbdraw::Red, "bold",
                font::Slant::kItalic);
  ASSERT_TRUE(dashboard::DrawFrame(screen, g).ok());
  EXPECT_EQ(g.ToText(),
            "                                        \n"
            " ┌────────────────────────────────────┐ \n"
            " │                                    │ \n"
            " │                                    │ \n"
            " │            Hello World             │ \n"
            " │                                    │ \n"
            " │   Wed, 05 Mar 2025 09:05:03 CET    │ \n"
            " │                                    │ \n"
            " │       System Uptime: 1h2m5s        │ \n"
            " │                                    │ \n"
            " └────────────────────────────────────┘ \n"
            "                                        ");
  const fbdraw::Cell& hello = g.At(14, 4);
  EXPECT_EQ(hello.Rune, 'H');
  EXPECT_EQ(hello.Foreground, layout::Color("cyan"));
  EXPECT_EQ(hello.Weight, "bold");
  const fbdraw::Cell& date = g.At(5, 6);
  EXPECT_EQ(date.Rune, 'W');
  EXPECT_EQ(date.Foreground, layout::Color("white"));
  EXPECT_EQ(date.Weight, "regular");
  EXPECT_EQ(g.At(9, 8).Foreground, layout::Color("gray60"));
  EXPECT_EQ(g.At(1, 1).Foreground, layout::Color("gray30"));
}

TEST(HelloWorldScreen, RowsFollowTheHeight) {
  struct Case {
    int height, greeting, date, uptime;
  } cases[] = {{42, 19, 21, 23}, {41, 18, 20, 22}};
  for (const auto& c : cases) {
    auto screen = Screen();
    fbdraw::CharGrid g(60, c.height);
    ASSERT_TRUE(dashboard::DrawFrame(screen, g).ok());
    EXPECT_NE(Row(g, c.greeting).find("Hello World"), std::string::npos) << c.height;
    EXPECT_NE(Row(g, c.date).find("Wed, 05 Mar 2025"), std::string::npos) << c.height;
    EXPECT_NE(Row(g, c.uptime).find("System Uptime: 1h2m5s"), std::string::npos) << c.height;
  }
}

TEST(HelloWorldScreen, SmallGrids) {
  // Eight rows, too few for the frame and its lines: the compact layout, every line whole.
  auto screen = Screen();
  fbdraw::CharGrid g(40, 8);
  ASSERT_TRUE(dashboard::DrawFrame(screen, g).ok());
  EXPECT_EQ(g.ToText().find("\u2500"), std::string::npos);
  EXPECT_NE(Row(g, 1).find("Hello World"), std::string::npos);
  EXPECT_NE(Row(g, 3).find("Wed, 05 Mar 2025 09:05:03 CET"), std::string::npos);
  EXPECT_NE(Row(g, 5).find("System Uptime: 1h2m5s"), std::string::npos);
  // Fewer than three rows: the standard layout, whose greeting row lies above the grid.
  for (int h : {2, 1, 0}) {
    fbdraw::CharGrid small(30, h);
    ASSERT_TRUE(dashboard::DrawFrame(screen, small).ok());
    EXPECT_EQ(small.ToText().find("Hello"), std::string::npos) << h;
  }
  fbdraw::CharGrid tiny(1, 1);
  EXPECT_TRUE(dashboard::DrawFrame(screen, tiny).ok());
}

// The grids the font choice gives on the small panels; the header is left out on each but
// the last, where the standard layout fits below it.
TEST(HelloWorldScreen, GoldensAtSmallPanels) {
  const struct {
    int pixelWidth, pixelHeight;
    double size;
    int cols, rows;  // the whole grid
    bool header;
    const char* golden;  // of the screen's grid
  } cases[] = {
      {128, 32, 10, 25, 3, false, R"(
       Hello World       |
 Wed 05 Mar 09:05:03 CET |
  System Uptime: 1h2m5s  |)"},
      {128, 64, 15, 16, 4, false, R"(
  Hello World   |
  09:05:03 CET  |
 Uptime: 1h2m5s |
                |)"},
      {160, 80, 19, 16, 4, false, R"(
  Hello World   |
  09:05:03 CET  |
 Uptime: 1h2m5s |
                |)"},
      {80, 160, 10, 16, 16, false, R"(
                |
                |
                |
                |
                |
  Hello World   |
                |
  09:05:03 CET  |
                |
 Uptime: 1h2m5s |
                |
                |
                |
                |
                |
                |)"},
      {135, 240, 15, 16, 16, false, nullptr},  // the same grid as 80 x 160
      {240, 135, 11, 40, 12, true, R"(
                                        |
 ┌────────────────────────────────────┐ |
 │            Hello World             │ |
 │                                    │ |
 │   Wed, 05 Mar 2025 09:05:03 CET    │ |
 │                                    │ |
 │       System Uptime: 1h2m5s        │ |
 └────────────────────────────────────┘ |
                                        |)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pixelWidth << "x" << c.pixelHeight);
    const double size = ChooseFontSize(c.pixelWidth, c.pixelHeight);
    EXPECT_EQ(size, c.size);
    auto grid = fbdraw::CalculateGridSize(c.pixelWidth, c.pixelHeight, "ibmplexmono", size,
                                          fbdraw::Leading::kNone);
    ASSERT_TRUE(grid.ok());
    EXPECT_EQ(*grid, std::pair(c.cols, c.rows));
    auto screen = Screen();
    EXPECT_EQ(dashboard::HeaderWrapper::KeepsHeader(screen, c.cols, c.rows), c.header);
    if (c.golden == nullptr) continue;
    fbdraw::CharGrid g(c.cols, c.header ? c.rows - dashboard::HeaderWrapper::kHeaderRows : c.rows);
    ASSERT_TRUE(dashboard::DrawFrame(screen, g).ok());
    EXPECT_EQ(g.ToText(), Golden(c.golden));
  }
}

// Each line in the longest of its forms that fits the width.
TEST(HelloWorldScreen, CompactLinesByWidth) {
  const struct {
    int width;
    const char* time;
    const char* uptime;
  } cases[] = {
      {34, "Wed, 05 Mar 2025 09:05:03 CET", "System Uptime: 1h2m5s"},
      {28, "Wed 05 Mar 09:05:03 CET", "System Uptime: 1h2m5s"},
      {20, "09:05:03 CET", "Uptime: 1h2m5s"},
      {13, "09:05:03 CET", "up 1h2m5s"},
      {12, "09:05:03 CET", "up 1h2m5s"},
  };
  for (const auto& c : cases) {
    auto screen = Screen();
    fbdraw::CharGrid g(c.width, 3);
    ASSERT_TRUE(dashboard::DrawFrame(screen, g).ok());
    EXPECT_NE(Row(g, 0).find("Hello World"), std::string::npos) << c.width;
    EXPECT_NE(Row(g, 1).find(c.time), std::string::npos) << c.width << ": " << Row(g, 1);
    EXPECT_NE(Row(g, 2).find(c.uptime), std::string::npos) << c.width << ": " << Row(g, 2);
  }
  // Colours as in the standard layout.
  auto screen = Screen();
  fbdraw::CharGrid g(16, 3);
  ASSERT_TRUE(dashboard::DrawFrame(screen, g).ok());
  EXPECT_EQ(g.At(2, 0).Foreground, layout::Color("cyan"));
  EXPECT_EQ(g.At(2, 0).Weight, "bold");
  EXPECT_EQ(g.At(2, 1).Foreground, layout::Color("white"));
  EXPECT_EQ(g.At(3, 2).Foreground, layout::Color("gray60"));
}

TEST(HelloWorldScreen, UnreadableUptimeShowsZero) {
  auto screen = Screen(base::Error("invalid /proc/uptime format"));
  fbdraw::CharGrid g(40, 12);
  ASSERT_TRUE(dashboard::DrawFrame(screen, g).ok());
  EXPECT_NE(Row(g, 8).find("System Uptime: 0s"), std::string::npos);
  auto halfMinute = Screen(std::chrono::nanoseconds(59500ms));
  ASSERT_TRUE(dashboard::DrawFrame(halfMinute, g).ok());
  EXPECT_NE(Row(g, 8).find("System Uptime: 1m0s"), std::string::npos);
}

TEST(SalutorFontSize, DisplaySizes) {
  // The largest whole size that holds 35 x 12 cells (13 x 24 pixels at 24 points), at most
  // 24 x k points with k = max(1, floor(min(width / 1280, height / 720))), never below 8.
  const struct {
    int w, h;
    double size;
  } cases[] = {
      {320, 240, 17},   {480, 320, 24},    {800, 480, 24},   {1024, 600, 24},
      {1024, 768, 24},  {1280, 720, 24},   {1920, 1080, 24}, {2560, 1440, 48},
      {3840, 2160, 72}, {7680, 4320, 144}, {2559, 1440, 24},  // k = 1 below twice 1280 x 720
      {455, 288, 24},                                         // 35 x 12 cells exactly
      {454, 288, 22},  // one pixel short: 23 points has the same 13-pixel cell
      {100, 50, 12},   // the compact layout's 16 x 3 cells
      {40, 20, 8},     // nothing fits: 8 points
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChooseFontSize(c.w, c.h), c.size) << c.w << "x" << c.h;
  }
}

TEST(HelloWorldScreen, LinesWholeAndCentredAtTheSmallestFit) {
  // 35 x 11: the content grid at 17 points on 320 x 240. The date line with a five-cell
  // zone is the widest line the layout allows for, and still lies inside the frame.
  HelloWorldScreen screen(std::make_shared<FixedClock>(kInstant, base::ZoneInfo{"", 19800}),
                          [] { return std::chrono::nanoseconds(3725420ms); });
  fbdraw::CharGrid g(35, 11);
  ASSERT_TRUE(dashboard::DrawFrame(screen, g).ok());
  EXPECT_EQ(g.ToText(),
            "                                   \n"
            " ┌───────────────────────────────┐ \n"
            " │                               │ \n"
            " │          Hello World          │ \n"
            " │                               │ \n"
            " │Wed, 05 Mar 2025 13:35:03 +0530│ \n"
            " │                               │ \n"
            " │     System Uptime: 1h2m5s     │ \n"
            " │                               │ \n"
            " └───────────────────────────────┘ \n"
            "                                   ");
}

}  // namespace
}  // namespace salutor
