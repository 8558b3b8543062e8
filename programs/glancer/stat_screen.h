#pragma once

// SimpleStatScreen: the one screen of glancer. Every frame it draws the host
// name, the time since boot, the CPU busy percentage with a description of the
// processor, the memory use and the use of the largest real filesystem, each with a
// percentage and a 50-cell meter, inside a thin frame. A reading that fails is drawn as
// "n/a" with an empty meter, in grey, and logged once when it starts failing and once when
// it recovers.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "dashboard/screen.h"
#include "fbdraw/model/font_metrics.h"
#include "fbdraw/model/grid.h"
#include "sysstat/sysstat.h"

namespace glancer {

// The largest real filesystem: mount point, used percentage, used and total bytes.
struct FilesystemUsage {
  std::string Mountpoint = "/";
  double UsedPercent = 0;
  std::uint64_t Used = 0;
  std::uint64_t Total = 0;
  friend bool operator==(const FilesystemUsage&, const FilesystemUsage&) = default;
};

// Named colours of the meters: strict comparisons, a value that is not a number gives
// "green".
std::string getCPUColor(double percent);     // "red" above 80, "yellow" above 50
std::string getMemoryColor(double percent);  // "red" above 90, "yellow" above 70
std::string getFSColor(double percent);      // "red" above 90, "yellow" above 80

class SimpleStatScreen : public dashboard::Screen {
 public:
  // A screen over the Linux statistics reader of the running system.
  SimpleStatScreen();
  // Where the screen's log lines go (base::Log unless a test catches them).
  using LogSink = std::function<void(std::string_view)>;

  // A screen over the given reader (a fixed one in tests). The reader must not be null.
  explicit SimpleStatScreen(std::shared_ptr<sysstat::Reader> reader, LogSink log = nullptr);

  double FramesPerSecond() const override { return 1.0; }
  // kStatScreenNeeds.
  dashboard::ScreenNeeds Needs() const override;
  // Reads every reading once (each failure or recovery logged once) for the frames' Draw.
  base::Status Sample(std::span<const dashboard::GridSize> grids) override;
  // The last sample on the grid: the standard layout, or the compact one where only that
  // shows every reading (CompactLayoutFits). Before the first sample every reading is n/a.
  void Draw(fbdraw::CharGrid& grid) const override;

  // The time since boot, from /proc/uptime through the reader.
  base::Result<std::chrono::nanoseconds> getSystemUptime();
  // "%d cores, %d threads @ %s" or "%d cores, %d threads"; an error when /proc/cpuinfo
  // cannot be read or lists no processor.
  base::Result<std::string> getCPUInfo();
  // The largest filesystem that is not under /proc, /sys, /dev or /run and not tmpfs or
  // devtmpfs and whose usage could be read; an error when the mount table cannot be read
  // or no such filesystem gives a size.
  base::Result<FilesystemUsage> getLargestFilesystemUsageWithDetails();

  // The CPU sample of a frame with no previous reading to measure from (the first); later
  // frames measure the time since the frame before.
  static constexpr std::chrono::milliseconds kCPUSampleInterval{100};

 private:
  // The readings whose failures are reported.
  enum Reading { kUptime, kCPUUsage, kCPUDescription, kMemory, kFilesystem, kReadingCount };
  // Logs when the reading starts failing (with the cause) and when it recovers.
  void noteReading(Reading reading, const base::Error* failure);

  // One frame's readings, each asked once, in this order.
  struct Readings {
    base::Result<std::string> host;
    base::Result<std::chrono::nanoseconds> uptime;
    base::Result<double> cpu;
    base::Result<std::string> cpuInfo;
    base::Result<sysstat::VirtualMemoryStat> memory;
    base::Result<FilesystemUsage> filesystem;
  };
  Readings read();

  std::shared_ptr<sysstat::Reader> reader_;
  LogSink log_;
  std::array<bool, kReadingCount> failing_{};  // each reading's state on the last frame
  // Reused by each frame's choice of the largest filesystem.
  std::vector<std::string_view> candidates_;
  sysstat::PlaceUsages usages_;
  Readings last_;  // the last sample
};

// A screen over the Linux statistics reader.
std::unique_ptr<SimpleStatScreen> NewSimpleStatScreen();

// The screen's geometry. Each meter starts in kMeterColumn; the frame's right edge takes
// the last column but one, so with kLayoutColumns columns and kLayoutRows rows every label,
// value, detail line and the three full meters lie inside the frame. On a smaller grid the
// rows between the sections close up, the meters end before the frame's edge and detail
// lines are shortened; what does not fit whole is left out.
inline constexpr int kLabelColumn = 10;
inline constexpr int kValueColumn = 24;
inline constexpr int kMeterColumn = 40;
inline constexpr int kMeterCells = 50;
inline constexpr int kLayoutColumns = kMeterColumn + kMeterCells + 2;  // 92
inline constexpr int kLayoutRows = 19;

// A narrow grid, where the meter in kMeterColumn would keep fewer than kMinWideMeterCells
// cells, puts label, value and meter in compact columns instead: "Filesystem:  85.0% ████".
// A reading is shown with all three or not at all: not where its meter would keep fewer
// than kMinMeterCells cells.
inline constexpr int kMinWideMeterCells = 10;
inline constexpr int kCompactLabelColumn = 3;
inline constexpr int kCompactValueColumn = 14;
inline constexpr int kCompactMeterColumn = 22;
inline constexpr int kMinMeterCells = 4;

// The content rows of the screen on a grid of that height: the host line, the uptime line,
// each reading's row (label, value and meter) and the row of its description; -1 for one
// left out. Where kLayoutRows fit, the rows between the sections close up on a shorter grid
// (down to none from 13 rows). On a shorter one still the readings come first, then the
// host line, the uptime line and the descriptions, in that order, as rows allow; with
// ReadingRows::kNone (their meters would be too short) no reading is shown.
struct StatRows {
  int host = -1;
  int uptime = -1;
  std::array<int, 3> reading{-1, -1, -1};  // CPU, memory, filesystem
  std::array<int, 3> detail{-1, -1, -1};
  friend bool operator==(const StatRows&, const StatRows&) = default;
};
enum class ReadingRows { kShown, kNone };
StatRows PlanStatRows(int height, ReadingRows readings);

// Whether the standard layout shows every reading (host, uptime and the three readings)
// on a grid of that size: at least kStandardMinColumns x kStandardMinRows.
inline constexpr int kStandardMinColumns = kCompactMeterColumn + kMinMeterCells + 2;  // 28
inline constexpr int kStandardMinRows = 9;
bool StandardLayoutFits(int width, int height);

// The compact layout, for grids where the standard one cannot show every reading: no
// frame, the host and the uptime on the first rows (on one row where only four are there),
// then each reading as "CPU  58% ████▒▒▒" from the left edge, its description below it where
// rows are left. Its font size is chosen for kCompactLayoutColumns x kCompactLayoutRows
// cells (meters of 11 cells); every reading shows from kCompactLayoutMinColumns columns
// (label 4 cells, value 4, a blank, a meter of 4).
inline constexpr int kCompactLayoutColumns = 20;
inline constexpr int kCompactLayoutRows = 4;
inline constexpr int kCompactLayoutMinColumns = 13;
inline constexpr int kCompactValueCells = 4;  // "%3.0f%%"
inline constexpr int kCompactLayoutMeterColumn = 9;
bool CompactLayoutFits(int width, int height);

// The compact layout's rows on a grid of that height: the host line, the uptime line (the
// host's row where they share one), each reading's row and its description's; -1 for one
// left out. Descriptions are given rows in the readings' order as the height allows, then a
// blank row after the uptime line, then blank rows between the readings.
StatRows PlanCompactRows(int height);

// What the screen needs of a grid: the standard layout at kLayoutColumns x kLayoutRows with
// three pixels of leading (the meters' full blocks reach into it), every reading shown from
// kStandardMinColumns x kStandardMinRows; the compact layout's font size chosen for
// kCompactLayoutColumns x kCompactLayoutRows, every reading shown from
// kCompactLayoutMinColumns, without leading (its half blocks stay inside the font size).
inline constexpr dashboard::ScreenNeeds kStatScreenNeeds{
    .standard = {kLayoutColumns, kLayoutRows},
    .standardMinimum = {kStandardMinColumns, kStandardMinRows},
    .standardLeading = fbdraw::Leading::kThreePixels,
    .compact = {kCompactLayoutColumns, kCompactLayoutRows},
    .compactMinimum = {kCompactLayoutMinColumns, kCompactLayoutRows},
    .compactLeading = fbdraw::Leading::kNone,
};

// The detail text whole when it takes at most cells cells. Otherwise a text that starts
// with a path ("/srv/data: 1.0 GB / 2.0 GB"; the path ends at the last ": ") keeps its
// figures whole and its path is cut in the middle with "..." ("/s...ta: 1.0 GB / 2.0 GB"),
// or left out with its ": " where not even "/...a" fits; any other text (and the figures
// alone) gives the longest run of its leading parts that fits, the parts being separated
// by ", ", " @ ", ": " and " / ", so that a number and its unit are never cut; empty when
// even the first part is too long.
std::string ShortenDetail(std::string_view text, int cells);

}  // namespace glancer
