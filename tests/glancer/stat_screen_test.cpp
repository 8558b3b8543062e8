#include "stat_screen.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "dashboard/font_choice.h"
#include "dashboard/header_wrapper.h"
#include "fbdraw/model/font_metrics.h"
#include "layout/draw.h"
#include "support/fixture_tree.h"
#include "support/grid_rows.h"

namespace glancer {
namespace {

// The shared font-size choice for this screen's needs.
double ChooseFontSize(int pixelWidth, int pixelHeight) {
  return dashboard::ChooseFontSize(kStatScreenNeeds, pixelWidth, pixelHeight);
}
fbdraw::Leading ChooseLeading(int pixelWidth, int pixelHeight, double fontSize) {
  return dashboard::ChooseLeading(kStatScreenNeeds, pixelWidth, pixelHeight, fontSize);
}

using namespace std::chrono_literals;
using fbdraw::Cell;
using fbdraw::CharGrid;
using fbdraw::RGBA;

// The screen's "GB" is this binary unit: a memory of 16 * kGiB is expected to read "16.0 GB".
// Decimal gigabytes here would shift every size in the goldens.
constexpr std::uint64_t kGiB = 1ull << 30;

// A statistics reader with fixed answers; an unset answer is an error.
class FakeReader : public sysstat::Reader {
 public:
  // Unset and empty are two different cases. Unset fails with "no cpu percentage", while an empty
  // list is a successful answer without a value, which the screen itself has to turn into a
  // failure. With several values the first one is shown.
  std::optional<std::vector<double>> cpuPercent;
  // The first entry alone gives the clock speed in the description; an empty list counts as a
  // failure on the screen's side, unlike an unset one, which fails here.
  std::optional<std::vector<sysstat::CPUInfoStat>> cpuInfo;
  // Given for Counts(true) and shown as threads, where the physical count is shown as cores.
  // Either may be missing without the processor description failing: the missing number reads 0.
  std::optional<int> logicalCount;
  std::optional<int> physicalCount;
  // Tests may change UsedPercent alone, so the percentage need not agree with the sizes beside it.
  // The meter follows the percentage and the detail line the sizes.
  std::optional<sysstat::VirtualMemoryStat> memory;
  // The order of the list matters: of two filesystems of equal size the first listed is chosen,
  // and when all usages fail the error of the last one is reported.
  std::optional<std::vector<sysstat::PartitionStat>> partitions;
  // Keyed by mount point. A listed partition without an entry here is one whose usage cannot be
  // read, which is how the tests make a single filesystem fail while the others answer.
  std::map<std::string, sysstat::UsageStat> usage;
  std::optional<std::string> hostName;
  std::optional<std::chrono::nanoseconds> uptime;

  // What was asked.
  std::vector<std::chrono::nanoseconds> cpuIntervals;
  // One entry per call of Partitions, so the length tells how often the list was read and the
  // values whether pseudo filesystems were asked for.
  std::vector<bool> partitionFlags;
  // Paths in the order of the calls, failed ones included. This shows which filesystems were
  // passed over by name or type before their usage was asked.
  std::vector<std::string> usagePaths;

  base::Result<std::vector<double>> CPUPercent(std::chrono::nanoseconds interval) override {
    cpuIntervals.push_back(interval);
    if (!cpuPercent) return base::Error("no cpu percentage");
    return *cpuPercent;
  }
  base::Result<std::vector<sysstat::CPUInfoStat>> CPUInfo() override {
    if (!cpuInfo) return base::Error("no cpu info");
    return *cpuInfo;
  }
  base::Result<int> Counts(sysstat::CpuUnit unit) override {
    const std::optional<int>& c = unit == sysstat::CpuUnit::kLogical ? logicalCount : physicalCount;
    if (!c) return base::Error("no count");
    return *c;
  }
  base::Result<sysstat::VirtualMemoryStat> VirtualMemory() override {
    if (!memory) return base::Error("no memory");
    return *memory;
  }
  base::Result<std::vector<sysstat::PartitionStat>> Partitions(sysstat::MountSet which) override {
    partitionFlags.push_back(which == sysstat::MountSet::kAll);
    if (!partitions) return base::Error("no partitions");
    return *partitions;
  }
  base::Result<sysstat::UsageStat> Usage(const std::string& path) override {
    usagePaths.push_back(path);
    auto it = usage.find(path);
    if (it == usage.end()) return base::Error("no usage of " + path);
    return it->second;
  }
  base::Result<std::string> HostName() override {
    if (!hostName) return base::Error("no host name");
    return *hostName;
  }
  base::Result<std::chrono::nanoseconds> Uptime() override {
    if (!uptime) return base::Error("no uptime");
    return *uptime;
  }

  // Lists a partition and gives its mount point a usage.
  void AddFilesystem(const std::string& mountpoint, const std::string& fstype, std::uint64_t total,
                     std::uint64_t used) {
    // Listing comes first and the usage is stored under the same mount point. Calling this twice
    // for one mount point lists it twice but keeps only the later usage.
    AddPartition(mountpoint, fstype);
    sysstat::UsageStat u;
    u.Path = mountpoint;
    u.Total = total;
    u.Used = used;
    // The sizes are unsigned, so used must not exceed total: 1 - 2 would wrap round to a huge free
    // size instead of going negative.
    u.Free = total - used;
    // A total of 0 gives 0 percent, since 0 / 0 in floating point would be NaN. Otherwise 425 of
    // 500 GiB gives 85.
    u.UsedPercent = total == 0 ? 0 : static_cast<double>(used) / static_cast<double>(total) * 100;
    usage[mountpoint] = u;
  }
  // Lists a partition without a usage (asking for it fails).
  void AddPartition(const std::string& mountpoint, const std::string& fstype) {
    // The first partition added turns an unset list into a set one. After partitions.reset() a
    // test can therefore add its own filesystems directly, whereas a test that wants a successful
    // but empty list has to call emplace itself.
    if (!partitions) partitions.emplace();
    // Device and mount options are the same for each partition, so no result can hinge on them;
    // what differs is the mount point, the type, the usage and the place in the list.
    partitions->push_back({"/dev/x", mountpoint, fstype, "rw"});
  }
};

// A processor entry with a clock speed and nothing else set, as the description takes the speed
// from the entry and the core and thread numbers from Counts.
sysstat::CPUInfoStat CPU(double mhz) {
  sysstat::CPUInfoStat s;
  s.Mhz = mhz;
  return s;
}

// The fixed machine of the golden frames: CPU 58 % (yellow by the CPU rule), memory
// 62.5 % (green by the memory rule, where the meter's own thresholds would say yellow),
// the largest filesystem /home at 85 % (yellow by the filesystem rule, where the meter's
// thresholds would say red).
std::shared_ptr<FakeReader> FixedMachine() {
  auto r = std::make_shared<FakeReader>();
  r->hostName = "fbhost";
  // 3725 seconds are 1 h, 2 min and 5 s; the extra 420 ms checks that the line shows whole
  // seconds, rounded down here because the fraction is below one half.
  r->uptime = 3725s + 420ms;
  r->cpuPercent = std::vector<double>{58.0};
  // Two entries with different speeds: the goldens read 2.40 GHz, so taking the last entry, the
  // lowest or a mean would show.
  r->cpuInfo = std::vector<sysstat::CPUInfoStat>{CPU(2400), CPU(800)};
  r->logicalCount = 8;
  r->physicalCount = 4;
  // 10 of 16 GiB are 62.5 %, so the percentage and the "10.0 GB / 16.0 GB" line agree on this
  // machine.
  r->memory = sysstat::VirtualMemoryStat{16 * kGiB, 6 * kGiB, 10 * kGiB, 62.5};
  r->AddFilesystem("/", "ext4", 100 * kGiB, 40 * kGiB);
  r->AddFilesystem("/boot", "ext4", 1 * kGiB, kGiB / 2);
  r->AddFilesystem("/run", "tmpfs", 2 * kGiB, 0);
  // Both tmpfs entries are larger than /boot, and neither may be measured. LargestFilesystemChoice
  // checks this against the recorded paths, since /home would win by size either way.
  r->AddFilesystem("/dev/shm", "tmpfs", 8 * kGiB, 0);
  // The largest filesystem comes last in the list, so a choice that stops at the first real one
  // would pick / at 40 % and miss the golden.
  r->AddFilesystem("/home", "ext4", 500 * kGiB, 425 * kGiB);
  return r;
}

// A reader whose every answer is an error.
std::shared_ptr<FakeReader> BrokenMachine() { return std::make_shared<FakeReader>(); }

using testsupport::Golden;
using testsupport::Row;

// The cells [x, x + n) of row y as text.
std::string Cells(const CharGrid& g, int x, int y, int n) {
  // n counts cells, not bytes: each rune is written as UTF-8, so a run of block characters takes
  // three bytes a cell. Only the right edge of the grid is clipped, which makes the text shorter
  // than n there; x and y must lie in the grid.
  std::string out;
  for (int i = x; i < x + n && i < g.Width; ++i) base::AppendUtf8(out, g.At(i, y).Rune);
  return out;
}

CharGrid Frame(SimpleStatScreen& screen, int w, int h) {
  CharGrid g(w, h);
  EXPECT_TRUE(dashboard::DrawFrame(screen, g).ok());
  return g;
}

// ---- Golden frames ----

constexpr const char* kGolden147x37 = R"(
                                                                                                                                                   |
 ┌───────────────────────────────────────────────────────────────────────────────────────────────────────────────────────────────────────────────┐ |
 │                                                                                                                                               │ |
 │                                                                 fbhost: info                                                                  │ |
 │                                                                Uptime: 1h2m5s                                                                 │ |
 │                                                                                                                                               │ |
 │                                                                                                                                               │ |
 │        CPU Usage:      58.0%         ████████████████████████████▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒                                                       │ |
 │          4 cores, 8 threads @ 2.40 GHz                                                                                                        │ |
 │                                                                                                                                               │ |
 │                                                                                                                                               │ |
 │        Memory:         62.5%         ███████████████████████████████▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒                                                       │ |
 │          10.0 GB / 16.0 GB                                                                                                                    │ |
 │                                                                                                                                               │ |
 │                                                                                                                                               │ |
 │        Filesystem:     85.0%         ██████████████████████████████████████████▒▒▒▒▒▒▒▒                                                       │ |
 │          /home: 425.0 GB / 500.0 GB                                                                                                           │ |
 │                                                                                                                                               │ |
 │                                                                                                                                               │ |
 │                                                                                                                                               │ |
 │                                                                                                                                               │ |
 │                                                                                                                                               │ |
 │                                                                                                                                               │ |
 │                                                                                                                                               │ |
 │                                                                                                                                               │ |
 │                                                                                                                                               │ |
 │                                                                                                                                               │ |
 │                                                                                                                                               │ |
 │                                                                                                                                               │ |
 │                                                                                                                                               │ |
 │                                                                                                                                               │ |
 │                                                                                                                                               │ |
 │                                                                                                                                               │ |
 │                                                                                                                                               │ |
 │                                                                                                                                               │ |
 └───────────────────────────────────────────────────────────────────────────────────────────────────────────────────────────────────────────────┘ |
                                                                                                                                                   |)";

// Twenty rows are one more than the full layout needs, so the readings keep rows 7, 11 and 15. The
// width is what gives way: the meters start at column 40 and end at column 77, right against the
// border.
constexpr const char* kGolden80x20 = R"(
                                                                                |
 ┌────────────────────────────────────────────────────────────────────────────┐ |
 │                                                                            │ |
 │                                fbhost: info                                │ |
 │                               Uptime: 1h2m5s                               │ |
 │                                                                            │ |
 │                                                                            │ |
 │        CPU Usage:      58.0%         ██████████████████████▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒│ |
 │          4 cores, 8 threads @ 2.40 GHz                                     │ |
 │                                                                            │ |
 │                                                                            │ |
 │        Memory:         62.5%         ███████████████████████▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒│ |
 │          10.0 GB / 16.0 GB                                                 │ |
 │                                                                            │ |
 │                                                                            │ |
 │        Filesystem:     85.0%         ████████████████████████████████▒▒▒▒▒▒│ |
 │          /home: 425.0 GB / 500.0 GB                                        │ |
 │                                                                            │ |
 └────────────────────────────────────────────────────────────────────────────┘ |
                                                                                |)";

// Six rows are left inside the border: host, uptime, three readings and one description. In the
// compact columns the meter runs from 22 to 37, 16 cells, of which 58 % fills 9, 62.5 % fills 10
// and 85 % fills 13, each rounded down.
constexpr const char* kGolden40x10 = R"(
                                        |
 ┌────────────────────────────────────┐ |
 │            fbhost: info            │ |
 │           Uptime: 1h2m5s           │ |
 │ CPU Usage:   58.0% █████████▒▒▒▒▒▒▒│ |
 │   4 cores, 8 threads @ 2.40 GHz    │ |
 │ Memory:      62.5% ██████████▒▒▒▒▒▒│ |
 │ Filesystem:  85.0% █████████████▒▒▒│ |
 └────────────────────────────────────┘ |
                                        |)";

// 128 x 160 and 160 x 128 panels at 8 points: 32 x 11 and 40 x 8 content grids. On the first
// every reading keeps its label, value and meter and the last description gives way; the
// second is too short for the standard layout's five rows of readings inside the frame, so
// the compact layout shows them (with every description) instead.
constexpr const char* kGolden32x11 = R"(
                                |
 ┌────────────────────────────┐ |
 │        fbhost: info        │ |
 │       Uptime: 1h2m5s       │ |
 │ CPU Usage:   58.0% ████▒▒▒▒│ |
 │   4 cores, 8 threads       │ |
 │ Memory:      62.5% █████▒▒▒│ |
 │   10.0 GB / 16.0 GB        │ |
 │ Filesystem:  85.0% ██████▒▒│ |
 └────────────────────────────┘ |
                                |)";

constexpr const char* kGolden40x8 = R"(
                 fbhost                 |
             Uptime: 1h2m5s             |
CPU  58% ▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀━━━━━━━━━━━━━━|
 4 cores, 8 threads @ 2.40 GHz          |
Mem  62% ▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀━━━━━━━━━━━━|
 10.0 GB / 16.0 GB                      |
FS   85% ▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀━━━━━|
 /home: 425.0 GB / 500.0 GB             |)";

// The content grids below the header at the sizes the font choice gives: 320 x 240 at 8
// points (the layout gives way), 480 x 320 at 10, 1024 x 600 at 20, 1280 x 720 at 24.
constexpr const char* kGolden80x18 = R"(
                                                                                |
 ┌────────────────────────────────────────────────────────────────────────────┐ |
 │                                                                            │ |
 │                                fbhost: info                                │ |
 │                               Uptime: 1h2m5s                               │ |
 │                                                                            │ |
 │        CPU Usage:      58.0%         ██████████████████████▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒│ |
 │          4 cores, 8 threads @ 2.40 GHz                                     │ |
 │                                                                            │ |
 │        Memory:         62.5%         ███████████████████████▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒│ |
 │          10.0 GB / 16.0 GB                                                 │ |
 │                                                                            │ |
 │        Filesystem:     85.0%         ████████████████████████████████▒▒▒▒▒▒│ |
 │          /home: 425.0 GB / 500.0 GB                                        │ |
 │                                                                            │ |
 │                                                                            │ |
 └────────────────────────────────────────────────────────────────────────────┘ |
                                                                                |)";

// The meters have their full 50 cells, columns 40 to 89, and four blank cells follow before the
// border at column 94. With 21 rows the readings sit on 7, 11 and 15 as on larger grids.
constexpr const char* kGolden96x21 = R"(
                                                                                                |
 ┌────────────────────────────────────────────────────────────────────────────────────────────┐ |
 │                                                                                            │ |
 │                                        fbhost: info                                        │ |
 │                                       Uptime: 1h2m5s                                       │ |
 │                                                                                            │ |
 │                                                                                            │ |
 │        CPU Usage:      58.0%         ████████████████████████████▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒    │ |
 │          4 cores, 8 threads @ 2.40 GHz                                                     │ |
 │                                                                                            │ |
 │                                                                                            │ |
 │        Memory:         62.5%         ███████████████████████████████▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒    │ |
 │          10.0 GB / 16.0 GB                                                                 │ |
 │                                                                                            │ |
 │                                                                                            │ |
 │        Filesystem:     85.0%         ██████████████████████████████████████████▒▒▒▒▒▒▒▒    │ |
 │          /home: 425.0 GB / 500.0 GB                                                        │ |
 │                                                                                            │ |
 │                                                                                            │ |
 └────────────────────────────────────────────────────────────────────────────────────────────┘ |
                                                                                                |)";

// An odd width: the host line of 12 cells starts at (93 - 12) / 2 = 40, rounded down, so the spare
// cell falls on its right. One blank cell is left between a full meter and the border.
constexpr const char* kGolden93x23 = R"(
                                                                                             |
 ┌─────────────────────────────────────────────────────────────────────────────────────────┐ |
 │                                                                                         │ |
 │                                      fbhost: info                                       │ |
 │                                     Uptime: 1h2m5s                                      │ |
 │                                                                                         │ |
 │                                                                                         │ |
 │        CPU Usage:      58.0%         ████████████████████████████▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒ │ |
 │          4 cores, 8 threads @ 2.40 GHz                                                  │ |
 │                                                                                         │ |
 │                                                                                         │ |
 │        Memory:         62.5%         ███████████████████████████████▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒ │ |
 │          10.0 GB / 16.0 GB                                                              │ |
 │                                                                                         │ |
 │                                                                                         │ |
 │        Filesystem:     85.0%         ██████████████████████████████████████████▒▒▒▒▒▒▒▒ │ |
 │          /home: 425.0 GB / 500.0 GB                                                     │ |
 │                                                                                         │ |
 │                                                                                         │ |
 │                                                                                         │ |
 │                                                                                         │ |
 └─────────────────────────────────────────────────────────────────────────────────────────┘ |
                                                                                             |)";

// Same height as the 93-column grid and so the same rows; only the border and the two centred
// lines move, while labels, values and meters stay at their columns.
constexpr const char* kGolden98x23 = R"(
                                                                                                  |
 ┌──────────────────────────────────────────────────────────────────────────────────────────────┐ |
 │                                                                                              │ |
 │                                         fbhost: info                                         │ |
 │                                        Uptime: 1h2m5s                                        │ |
 │                                                                                              │ |
 │                                                                                              │ |
 │        CPU Usage:      58.0%         ████████████████████████████▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒      │ |
 │          4 cores, 8 threads @ 2.40 GHz                                                       │ |
 │                                                                                              │ |
 │                                                                                              │ |
 │        Memory:         62.5%         ███████████████████████████████▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒      │ |
 │          10.0 GB / 16.0 GB                                                                   │ |
 │                                                                                              │ |
 │                                                                                              │ |
 │        Filesystem:     85.0%         ██████████████████████████████████████████▒▒▒▒▒▒▒▒      │ |
 │          /home: 425.0 GB / 500.0 GB                                                          │ |
 │                                                                                              │ |
 │                                                                                              │ |
 │                                                                                              │ |
 │                                                                                              │ |
 └──────────────────────────────────────────────────────────────────────────────────────────────┘ |
                                                                                                  |)";

// The tallest golden. The readings stay where a 19-row grid has them, on rows 7, 11 and 15, and
// all the spare rows fall below them; likewise the meters stop at 50 cells and leave the rest of
// the width blank.
TEST(SimpleStatScreen, GoldenFullHD) {
  // 147 x 37: the content grid below the three header rows on a 1920 x 1080 display.
  auto reader = FixedMachine();
  SimpleStatScreen screen(reader);
  CharGrid g = Frame(screen, 147, 37);
  EXPECT_EQ(g.ToText(), Golden(kGolden147x37));
}

TEST(SimpleStatScreen, GoldenNarrowGridMetersEndBeforeTheFrame) {
  // 80 x 20: the meters shrink to the 38 cells before the frame's right edge (column 78),
  // filled in proportion: 58 % of 38 is 22 cells, 62.5 % is 23, 85 % is 32. Nothing is
  // drawn beyond the frame.
  auto reader = FixedMachine();
  SimpleStatScreen screen(reader);
  CharGrid g = Frame(screen, 80, 20);
  EXPECT_EQ(g.ToText(), Golden(kGolden80x20));
  EXPECT_EQ(g.At(77, 7).Rune, 0x2592);
  EXPECT_EQ(g.At(78, 7).Rune, 0x2502);
  // Compared as a whole cell, not only as a character: a blank written with another colour or
  // weight would look the same in the text but fail here.
  EXPECT_EQ(g.At(79, 15), Cell{});
}

TEST(SimpleStatScreen, GoldenShortGridSectionsCloseUp) {
  // 40 x 10: too narrow for the meters in column 40, so label, value and meter move to the
  // compact columns; too short for every description, so only the first keeps its row.
  // The rows under the frame's bottom edge are not drawn at all.
  auto reader = FixedMachine();
  SimpleStatScreen screen(reader);
  CharGrid g = Frame(screen, 40, 10);
  EXPECT_EQ(g.ToText(), Golden(kGolden40x10));
  // Row 8 holds the border's bottom edge and column 39 is the margin to its right, so the edge has
  // to stop at column 38.
  EXPECT_EQ(g.At(39, 8), Cell{});
}

TEST(SimpleStatScreen, GoldensAtTinyPanels) {
  // The first element names its type and thereby fixes that of the list; the later ones can be
  // plain braces. A new size has to be added after it or name the type itself.
  for (const auto& [w, h, golden] : {std::tuple{32, 11, kGolden32x11}, {40, 8, kGolden40x8}}) {
    auto reader = FixedMachine();
    SimpleStatScreen screen(reader);
    CharGrid g = Frame(screen, w, h);
    EXPECT_EQ(g.ToText(), Golden(golden)) << w << "x" << h;
  }
}

// A reading is its label, value and meter together or nothing, on every grid from the
// smallest up: a label never shows without its value and its meter.
TEST(SimpleStatScreen, ReadingsWholeOrNotAtAll) {
  const char* const labels[] = {"CPU Usage:", "Memory:", "Filesystem:"};
  // Covers 101 widths and 25 heights, including 0, so each switch between wide, compact and
  // dropped readings and each step of the row plan up to 24 rows is crossed.
  for (int w = 0; w <= 100; ++w) {
    for (int h = 0; h <= 24; ++h) {
      SCOPED_TRACE(testing::Message() << w << "x" << h);
      // Reader and screen are made anew for each size, so a failure at one size cannot come from
      // what an earlier frame left behind.
      auto reader = FixedMachine();
      SimpleStatScreen screen(reader);
      CharGrid g = Frame(screen, w, h);
      int shown = 0;
      for (int y = 0; y < h; ++y) {
        const std::string row = Row(g, y);
        for (const char* label : labels) {
          // A row without the label is passed over, so a grid that shows no reading at all is
          // accepted; only a label standing alone is an error. Since 58 % of a one-cell meter
          // rounds down to 0 filled cells, the check below also demands at least two cells of
          // meter.
          if (row.find(label) == std::string::npos) continue;
          ++shown;
          EXPECT_NE(row.find('%'), std::string::npos) << row;
          EXPECT_NE(row.find("\u2588"), std::string::npos) << row;  // 58 % fills a cell
        }
      }
      // Where any reading shows, the three do once the frame holds three rows.
      if (shown > 0 && h - 4 >= 3) {
        // h - 4 takes off the blank row and the border at the top and at the bottom. At h = 6 only
        // two rows are left and two readings show, which is why the full count is asked for from h
        // = 7 on.
        EXPECT_EQ(shown, 3);
      }
    }
  }
}

TEST(PlanStatRows, ByHeight) {
  constexpr ReadingRows kShown = ReadingRows::kShown, kNone = ReadingRows::kNone;
  const struct {
    int height;
    ReadingRows fit;
    StatRows want;
  } cases[] = {
      {19, kShown, {3, 4, {7, 11, 15}, {8, 12, 16}}},  // kLayoutRows: two blank rows each
      {13, kShown, {3, 4, {5, 7, 9}, {6, 8, 10}}},     // closed up, every description
      {13, kNone, {3, 4, {-1, -1, -1}, {-1, -1, -1}}},
      {12, kShown, {2, 3, {4, 6, 8}, {5, 7, 9}}},  // eight rows inside: every one used
      {12, kNone, {3, 4, {-1, -1, -1}, {-1, -1, -1}}},
      {11, kShown, {2, 3, {4, 6, 8}, {5, 7, -1}}},  // the last description gives way
      {10, kShown, {2, 3, {4, 6, 7}, {5, -1, -1}}},
      {8, kShown, {2, -1, {3, 4, 5}, {-1, -1, -1}}},  // the readings before the uptime line
      {7, kShown, {-1, -1, {2, 3, 4}, {-1, -1, -1}}},
      {6, kShown, {-1, -1, {2, 3, -1}, {-1, -1, -1}}},
      {6, kNone, {2, 3, {-1, -1, -1}, {-1, -1, -1}}},
      {4, kShown, {}},
      {0, kShown, {}},
  };
  for (const auto& c : cases) {
    const StatRows got = PlanStatRows(c.height, c.fit);
    EXPECT_EQ(got, c.want) << c.height << (c.fit == kShown ? " shown" : " none") << ": host "
                           << got.host << " uptime " << got.uptime << " readings " << got.reading[0]
                           << "," << got.reading[1] << "," << got.reading[2] << " details "
                           << got.detail[0] << "," << got.detail[1] << "," << got.detail[2];
  }
}

// These sizes run through the two ways of giving way: 80 x 18 has one row too few and closes the
// gaps to one blank row, with readings on 6, 9 and 12, while the other three keep the full spacing
// and full meters.
TEST(SimpleStatScreen, GoldensAtChosenGrids) {
  const std::tuple<int, int, const char*> cases[] = {
      {80, 18, kGolden80x18},
      {96, 21, kGolden96x21},
      {93, 23, kGolden93x23},
      {98, 23, kGolden98x23},
  };
  for (const auto& [w, h, golden] : cases) {
    auto reader = FixedMachine();
    SimpleStatScreen screen(reader);
    CharGrid g = Frame(screen, w, h);
    EXPECT_EQ(g.ToText(), Golden(golden)) << w << "x" << h;
  }
}

// Every grid the font choice gives, from 320 x 240 to 3840 x 2160: each meter lies inside
// the frame, as wide as the frame allows up to 50 cells, with its filled cells in
// proportion to the value; every label, value and detail line is whole inside the frame.
TEST(SimpleStatScreen, MetersInsideTheFrameAtChosenGrids) {
  // 100 x 23, 93 x 30 and 295 x 77 have no golden, so their layout is checked here alone. The
  // sizes are content grids, with the header rows already taken off.
  const std::pair<int, int> grids[] = {{80, 18}, {96, 21}, {100, 23}, {93, 23},
                                       {93, 30}, {98, 23}, {147, 37}, {295, 77}};
  const struct {
    const char* label;
    // The value with its padding: the field is seven cells wide and set to the right, so "  58.0%"
    // ends in the same column as "100.0%" would.
    const char* value;
    double percent;
    const char* detail;
  } sections[] = {
      {"CPU Usage:", "  58.0%", 58.0, "4 cores, 8 threads @ 2.40 GHz"},
      {"Memory:", "  62.5%", 62.5, "10.0 GB / 16.0 GB"},
      {"Filesystem:", "  85.0%", 85.0, "/home: 425.0 GB / 500.0 GB"},
  };
  for (const auto& [w, h] : grids) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    auto reader = FixedMachine();
    SimpleStatScreen screen(reader);
    CharGrid g = Frame(screen, w, h);
    // The border's right edge is column w - 2, so w - 3 is the last column a meter may use. For w
    // = 80 that gives 80 - 3 - 40 + 1 = 38 cells; from w = 92 on the limit of 50 decides.
    const int width = std::min(kMeterCells, w - 3 - kMeterColumn + 1);
    std::vector<int> rows;
    for (int y = 0; y < h; ++y) {
      // The meter rows are found by their first cell, filled or shaded, and not taken from the
      // plan. A meter missing or a fourth one drawn shows in the count.
      if (g.At(kMeterColumn, y).Rune == 0x2588 || g.At(kMeterColumn, y).Rune == 0x2592) {
        rows.push_back(y);
      }
    }
    // ASSERT, because the loop below reads rows[0] to rows[2] and would run past the end with
    // fewer.
    ASSERT_EQ(rows.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      const int y = rows[i];
      EXPECT_LE(y + 1, h - 3);  // the detail line too is above the frame's bottom edge
      // The order of the arithmetic matters. 58 / 100 is stored slightly below 0.58, so times 50
      // it comes out just under 29 and is cut to 28; computing 58 * 50 / 100 would give 29 and
      // disagree with the goldens.
      const int filled = static_cast<int>(sections[i].percent / 100 * width);
      std::string want;
      for (int k = 0; k < width; ++k) want += k < filled ? "\u2588" : "\u2592";
      EXPECT_EQ(Cells(g, kMeterColumn, y, width), want) << sections[i].label;
      // The cell after the meter must be neither filled nor shaded, otherwise a meter longer than
      // the computed width would pass.
      EXPECT_NE(g.At(kMeterColumn + width, y).Rune, 0x2588);
      EXPECT_NE(g.At(kMeterColumn + width, y).Rune, 0x2592);
      // Eleven cells are the length of "Filesystem:", the longest label; for the shorter ones the
      // text is cut back to the label before comparing.
      EXPECT_EQ(Cells(g, 10, y, 11).substr(0, std::string_view(sections[i].label).size()),
                sections[i].label);
      EXPECT_EQ(Cells(g, 24, y, 7), sections[i].value);
      const std::string_view detail = sections[i].detail;
      // Byte length serves as cell count here only because the detail texts are plain ASCII.
      EXPECT_EQ(Cells(g, 12, y + 1, static_cast<int>(detail.size())), detail);
    }
    // From kLayoutRows up the rows are fixed and no longer depend on the height. Lower grids, such
    // as 80 x 18, skip this check because their gaps have closed up.
    if (h >= kLayoutRows) {
      EXPECT_EQ(rows, (std::vector<int>{7, 11, 15}));
    }
  }
}

// ---- Colours and weights ----

TEST(SimpleStatScreen, ColoursAndWeights) {
  // Builds the complete expected frame cell by cell and then compares all 147 x 37 cells, so
  // colours, weights and stray cells are covered, which the text goldens cannot show.
  auto reader = FixedMachine();
  SimpleStatScreen screen(reader);
  CharGrid g = Frame(screen, 147, 37);
  const RGBA cyan = layout::Color("cyan");
  const RGBA gray30 = layout::Color("gray30");
  const RGBA gray60 = layout::Color("gray60");
  const RGBA white = layout::Color("white");
  const RGBA yellow = layout::Color("yellow");
  const RGBA green = layout::Color("green");

  // What each drawn cell should be; everything else stays a cleared cell.
  std::vector<std::optional<Cell>> want(g.Cells.size());
  // The index uses the grid's width of 147 and goes row by row; it has to match the size passed to
  // Frame. A later put on the same cell replaces the earlier one.
  auto put = [&](int x, int y, std::int32_t rune, RGBA fg, const char* weight) {
    want[static_cast<std::size_t>(y) * 147 + x] = Cell{rune, fg, fbdraw::Black, weight, false};
  };
  // x is the lambda's own copy and moves on by one cell for each code point, so a character of
  // several bytes still takes a single cell.
  auto text = [&](int x, int y, std::string_view s, RGBA fg, const char* weight) {
    base::ForEachCodePoint(
        s, [&](char32_t c) { put(x++, y, static_cast<std::int32_t>(c), fg, weight); });
  };
  // Filled and shaded cells share one colour and differ only in the character, so the shaded part
  // of a meter also tells its state.
  auto meter = [&](int y, int filled, RGBA fg) {
    for (int i = 0; i < 50; ++i) put(40 + i, y, i < filled ? 0x2588 : 0x2592, fg, "regular");
  };
  text(67, 3, "fbhost: info", cyan, "bold");
  text(66, 4, "Uptime: 1h2m5s", gray60, "regular");
  text(10, 7, "CPU Usage:", white, "regular");
  text(24, 7, "  58.0%", white, "regular");
  meter(7, 28, yellow);  // 58 > 50: yellow by the CPU rule
  text(12, 8, "4 cores, 8 threads @ 2.40 GHz", gray60, "regular");
  text(10, 11, "Memory:", white, "regular");
  text(24, 11, "  62.5%", white, "regular");
  meter(11, 31, green);  // 62.5 is not above 70: green by the memory rule
  text(12, 12, "10.0 GB / 16.0 GB", gray60, "regular");
  text(10, 15, "Filesystem:", white, "regular");
  text(24, 15, "  85.0%", white, "regular");
  meter(15, 42, yellow);  // 85 > 80 but not above 90: yellow by the filesystem rule
  text(12, 16, "/home: 425.0 GB / 500.0 GB", gray60, "regular");
  // The border runs from (1, 1) to (145, 35), since 147 - 2 = 145 and 37 - 2 = 35. The corners are
  // set here and the loops below start one cell further in, so they do not overwrite them.
  put(1, 1, 0x250C, gray30, "regular");
  put(145, 1, 0x2510, gray30, "regular");
  put(1, 35, 0x2514, gray30, "regular");
  put(145, 35, 0x2518, gray30, "regular");
  for (int x = 2; x <= 144; ++x) {
    put(x, 1, 0x2500, gray30, "regular");
    put(x, 35, 0x2500, gray30, "regular");
  }
  for (int y = 2; y <= 34; ++y) {
    put(1, y, 0x2502, gray30, "regular");
    put(145, y, 0x2502, gray30, "regular");
  }
  for (int y = 0; y < g.Height; ++y) {
    for (int x = 0; x < g.Width; ++x) {
      const std::optional<Cell>& w = want[static_cast<std::size_t>(y) * 147 + x];
      const Cell& got = g.At(x, y);
      if (w) {
        EXPECT_EQ(got, *w) << "cell (" << x << ", " << y << ") " << got.String();
      } else {
        // A cell that was never drawn has to equal a default Cell in all its fields, so leftovers
        // are found anywhere in the margin or between the texts.
        EXPECT_EQ(got, Cell{}) << "cell (" << x << ", " << y << ") " << got.String();
      }
    }
  }
}

// Runs the colour rules through the whole screen, where ColourRules tests them as functions: it
// checks that each meter uses the rule of its own reading and not a neighbour's.
TEST(SimpleStatScreen, MeterColoursFollowTheScreensRules) {
  struct Case {
    double cpu, mem, fs;
    const char *cpuColor, *memColor, *fsColor;
  } cases[] = {
      {45, 60, 75, "green", "green", "green"},
      {50, 70, 80, "green", "green", "green"},  // strict comparisons
      {51, 71, 81, "yellow", "yellow", "yellow"},
      {80, 90, 90, "yellow", "yellow", "yellow"},
      {81, 91, 91, "red", "red", "red"},
      {100, 100, 100, "red", "red", "red"},
  };
  for (const Case& c : cases) {
    auto reader = FixedMachine();
    reader->cpuPercent = std::vector<double>{c.cpu};
    // Only the percentage is changed; the sizes stay those of the fixed machine, which is enough
    // since the test looks at colours alone.
    reader->memory->UsedPercent = c.mem;
    // The old filesystems must go first. /home with 500 GiB would otherwise remain the largest and
    // keep the third meter at 85 % whatever c.fs says.
    reader->partitions.reset();
    reader->usage.clear();
    // With a total of 1000 the used size is ten times the percentage, so 81 becomes 810 of 1000
    // and comes back as 81 %.
    reader->AddFilesystem("/", "ext4", 1000, static_cast<std::uint64_t>(c.fs * 10));
    SimpleStatScreen screen(reader);
    CharGrid g = Frame(screen, 147, 37);
    SCOPED_TRACE(std::to_string(c.cpu) + " " + std::to_string(c.mem) + " " + std::to_string(c.fs));
    // Column 89 is the meter's last cell, shaded below 100 % and filled at 100 %; together with
    // the check of column 40 it shows that both ends carry the same colour.
    EXPECT_EQ(g.At(89, 7).Foreground, layout::Color(c.cpuColor));
    EXPECT_EQ(g.At(89, 11).Foreground, layout::Color(c.memColor));
    EXPECT_EQ(g.At(89, 15).Foreground, layout::Color(c.fsColor));
    EXPECT_EQ(g.At(40, 7).Foreground, layout::Color(c.cpuColor));
  }
}

// The limits are 50 and 80 for the processor, 70 and 90 for memory, 80 and 90 for filesystems,
// each value on a limit still belonging to the lower colour. NaN comes out green because no
// comparison with it is true.
TEST(ColourRules, Thresholds) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double p;
    const char *cpu, *mem, *fs;
  } cases[] = {
      {-5, "green", "green", "green"},   {0, "green", "green", "green"},
      {50, "green", "green", "green"},   {50.01, "yellow", "green", "green"},
      {70, "yellow", "green", "green"},  {70.01, "yellow", "yellow", "green"},
      {80, "yellow", "yellow", "green"}, {80.01, "red", "yellow", "yellow"},
      {90, "red", "yellow", "yellow"},   {90.01, "red", "red", "red"},
      {250, "red", "red", "red"},        {inf, "red", "red", "red"},
      {-inf, "green", "green", "green"}, {nan, "green", "green", "green"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(getCPUColor(c.p), c.cpu) << c.p;
    EXPECT_EQ(getMemoryColor(c.p), c.mem) << c.p;
    EXPECT_EQ(getFSColor(c.p), c.fs) << c.p;
  }
}

// ---- Processor description ----

TEST(SimpleStatScreen, CPUInfoTexts) {
  // The unit is chosen from the unrounded speed: 999.6 is below 1000, so it stays in MHz and then
  // prints as 1000. A speed that is not above 0, NaN included, drops the "@" part, while a small
  // positive one such as 0.4 keeps it and reads 0 MHz.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::optional<std::vector<sysstat::CPUInfoStat>> info;
    std::optional<int> physical, logical;
    const char* want;
  } cases[] = {
      {std::vector{CPU(2400)}, 4, 8, "4 cores, 8 threads @ 2.40 GHz"},
      {std::vector{CPU(3400), CPU(800)}, 2, 4, "2 cores, 4 threads @ 3.40 GHz"},  // first entry
      {std::vector{CPU(800), CPU(3400)}, 2, 4, "2 cores, 4 threads @ 800 MHz"},
      {std::vector{CPU(999.6)}, 4, 8, "4 cores, 8 threads @ 1000 MHz"},  // unrounded value
      {std::vector{CPU(1000)}, 4, 8, "4 cores, 8 threads @ 1.00 GHz"},
      {std::vector{CPU(2445.412)}, 15, 15, "15 cores, 15 threads @ 2.45 GHz"},
      {std::vector{CPU(0.4)}, 1, 1, "1 cores, 1 threads @ 0 MHz"},
      {std::vector{CPU(0)}, 4, 8, "4 cores, 8 threads"},
      {std::vector{CPU(-100)}, 4, 8, "4 cores, 8 threads"},
      {std::vector{CPU(nan)}, 4, 8, "4 cores, 8 threads"},
      {std::vector{CPU(2400)}, std::nullopt, std::nullopt, "0 cores, 0 threads @ 2.40 GHz"},
      {std::vector{CPU(2400)}, std::nullopt, 8, "0 cores, 8 threads @ 2.40 GHz"},
  };
  for (const Case& c : cases) {
    // A bare reader, with nothing set but the three answers the description needs, so it cannot
    // depend on another reading.
    auto reader = std::make_shared<FakeReader>();
    reader->cpuInfo = c.info;
    reader->physicalCount = c.physical;
    reader->logicalCount = c.logical;
    SimpleStatScreen screen(reader);
    base::Result<std::string> got = screen.getCPUInfo();
    // ASSERT comes before the value is read, since a failed result holds an error and no text to
    // compare.
    ASSERT_TRUE(got.ok()) << c.want;
    EXPECT_EQ(*got, c.want);
  }
  // No description without the processors' list.
  const std::pair<std::optional<std::vector<sysstat::CPUInfoStat>>, const char*> failures[] = {
      {std::vector<sysstat::CPUInfoStat>{},
       "reading processor information: no processor listed in /proc/cpuinfo"},
      {std::nullopt, "no cpu info"},
  };
  // The counts are set in both cases, so the failure can only come from the processor list. The
  // empty list gets its message from the screen, while the reader's own error is passed on
  // unchanged.
  for (const auto& [info, want] : failures) {
    auto reader = std::make_shared<FakeReader>();
    reader->cpuInfo = info;
    reader->physicalCount = 4;
    reader->logicalCount = 8;
    SimpleStatScreen screen(reader);
    base::Result<std::string> got = screen.getCPUInfo();
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Message(), want);
  }
}

// ---- The filesystem choice ----

TEST(SimpleStatScreen, LargestFilesystemChoice) {
  // Checks the questions as well as the answer: the list is read once, without pseudo filesystems
  // asked for, and the two tmpfs mounts are dropped by type before their usage is read.
  auto reader = FixedMachine();  // /, /boot, /run (tmpfs), /dev/shm (tmpfs), /home
  SimpleStatScreen screen(reader);
  base::Result<FilesystemUsage> got = screen.getLargestFilesystemUsageWithDetails();
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(*got, (FilesystemUsage{"/home", 85.0, 425 * kGiB, 500 * kGiB}));
  EXPECT_EQ(reader->partitionFlags, std::vector<bool>{false});
  EXPECT_EQ(reader->usagePaths, (std::vector<std::string>{"/", "/boot", "/home"}));
}

// The rules the rows fix: mount points starting with /proc, /sys, /dev or /run are passed over by
// their leading text, so /proc2 and /system go too and /pro with 10 wins over them. Types are
// matched whole and by case, so tmpfs2 and TMPFS count as real filesystems.
TEST(SimpleStatScreen, LargestFilesystemTable) {
  struct Fs {
    const char* mountpoint;
    const char* fstype;
    std::uint64_t total;  // 0 with hasUsage false: asking for the usage fails
    bool hasUsage = true;
  };
  // Where none is chosen (wantTotal 0), the error names why.
  constexpr const char* kNoneMounted =
      "finding the largest filesystem: no real filesystem with a size is mounted";
  // With /u unreadable and /v readable, /v is chosen and the failure is not reported. A failing
  // /proc gives the general message and not "no usage of /proc", because it is passed over before
  // being measured.
  struct Case {
    const char* name;
    std::vector<Fs> list;
    const char* wantMountpoint;
    std::uint64_t wantTotal;
    const char* wantError = kNoneMounted;
  } cases[] = {
      {"equal sizes: the first listed", {{"/a", "ext4", 100}, {"/b", "ext4", 100}}, "/a", 100},
      {"strictly larger wins", {{"/a", "ext4", 100}, {"/b", "xfs", 101}}, "/b", 101},
      {"prefix tests are plain text",
       {{"/proc2", "ext4", 900},
        {"/system", "ext4", 900},
        {"/devices", "ext4", 900},
        {"/runner", "ext4", 900},
        {"/sys", "ext4", 900},
        {"/pro", "ext4", 10}},
       "/pro",
       10},
      {"tmpfs and devtmpfs exactly",
       {{"/t", "tmpfs", 900}, {"/d", "devtmpfs", 900}, {"/x", "tmpfs2", 5}, {"/y", "TMPFS", 4}},
       "/x",
       5},
      {"zero total never chosen", {{"/z", "ext4", 0}}, "/", 0},
      {"unreadable usage skipped", {{"/u", "ext4", 0, false}, {"/v", "ext4", 7}}, "/v", 7},
      {"every usage unreadable: the last cause",
       {{"/u", "ext4", 0, false}, {"/w", "ext4", 0, false}},
       "/",
       0,
       "no usage of /w"},
      {"only pseudo filesystems", {{"/proc", "proc", 0, false}, {"/dev", "devtmpfs", 9}}, "/", 0},
      {"empty list", {}, "/", 0},
      {"escaped space in a mount point", {{"/media/My Disk", "ext4", 3}}, "/media/My Disk", 3},
  };
  for (const Case& c : cases) {
    auto reader = std::make_shared<FakeReader>();
    // Sets an empty list, so that the row without filesystems tests a successful answer with
    // nothing in it and not a failing one.
    reader->partitions.emplace();
    for (const Fs& f : c.list) {
      if (f.hasUsage) {
        reader->AddFilesystem(f.mountpoint, f.fstype, f.total, f.total / 2);
      } else {
        reader->AddPartition(f.mountpoint, f.fstype);
      }
    }
    SimpleStatScreen screen(reader);
    const base::Result<FilesystemUsage> got = screen.getLargestFilesystemUsageWithDetails();
    // A wanted total of 0 marks the rows where no filesystem may be chosen; such a size is never a
    // valid choice, so the mark cannot clash with a real result.
    if (c.wantTotal == 0) {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error().Message(), c.wantError) << c.name;
      // "/" is not measured when nothing was chosen.
      for (const std::string& p : reader->usagePaths) EXPECT_NE(p, "/") << c.name;
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Message();
    EXPECT_EQ(got->Mountpoint, c.wantMountpoint) << c.name;
    EXPECT_EQ(got->Total, c.wantTotal) << c.name;
  }
}

// Over the Linux reader, where bind mounts of one directory share one answer: the first
// mount point of the largest place is chosen, and with every place failing the error is
// that of the last mount point listed, a bind mount sharing its place's answer.
TEST(SimpleStatScreen, LargestFilesystemOverSharedPlaces) {
  // Both /mnt/a and /mnt/b show /srv of device 8:2, and so count as one place; / is the same
  // device but another directory and counts as its own.
  testsupport::FixtureTree tree;
  tree.Write("proc/self/mounts",
             "/dev/sda2 / ext4 rw 0 0\n/dev/sda2 /mnt/a ext4 rw 0 0\n"
             "/dev/sdb1 /home ext4 rw 0 0\n/dev/sda2 /mnt/b ext4 rw 0 0\n");
  tree.Write("proc/self/mountinfo",
             "21 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
             "22 21 8:2 /srv /mnt/a rw - ext4 /dev/sda2 rw\n"
             "23 21 8:17 / /home rw - ext4 /dev/sdb1 rw\n"
             "24 21 8:2 /srv /mnt/b rw - ext4 /dev/sda2 rw\n");
  for (const bool failing : {false, true}) {
    SCOPED_TRACE(failing ? "every statvfs fails" : "sizes");
    std::vector<std::string> asked;  // the prober asks from one worker at a time
    // The function returns the error number itself, 0 meaning success, and does not go through
    // errno.
    auto stat = [&](const std::string& path, struct statvfs& out) {
      asked.push_back(path);
      // /home gets a different error from the others on purpose. The last mount listed is /mnt/b,
      // which shares the answer of /mnt/a, so the message must carry EIO; EACCES would mean that
      // the last place asked had been reported.
      if (failing) return path == "/home" ? EACCES : EIO;
      // Clearing leaves the free blocks at 0, so everything counts as used. With a fragment size
      // of 1 the block counts are bytes, which gives 300 of 300 and 100 % for /mnt/a.
      out = {};
      out.f_blocks = path == "/mnt/a" ? 300 : path == "/home" ? 200 : 100;
      out.f_frsize = 1;
      return 0;
    };
    SimpleStatScreen screen(std::make_shared<sysstat::LinuxReader>(tree.Root(), nullptr, stat));
    const base::Result<FilesystemUsage> got = screen.getLargestFilesystemUsageWithDetails();
    // Three calls for four mounts: /mnt/b must not be asked again. This holds for failures too, so
    // a failed answer is shared like a good one.
    EXPECT_EQ(asked, (std::vector<std::string>{"/", "/mnt/a", "/home"}));
    if (failing) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().Message(), "statvfs /mnt/a: " + base::Error::FromErrno(EIO).Message());
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(*got, (FilesystemUsage{"/mnt/a", 100.0, 300, 300}));
  }
}

// If the list itself cannot be read, its error is passed on as it is and no usage is asked for.
TEST(SimpleStatScreen, LargestFilesystemPartitionsUnavailable) {
  auto reader = BrokenMachine();
  SimpleStatScreen screen(reader);
  base::Result<FilesystemUsage> got = screen.getLargestFilesystemUsageWithDetails();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), "no partitions");
  EXPECT_TRUE(reader->usagePaths.empty());
}

// ---- Uptime ----

TEST(SimpleStatScreen, UptimeLine) {
  // The time is rounded to the nearest second before it is split up: 59.5 s becomes 60 s and so
  // "1m0s", while 400 ms becomes "0s". Leading units that are 0 are left out, and hours go on past
  // 24 without turning into days.
  const std::pair<std::optional<std::chrono::nanoseconds>, const char*> cases[] = {
      {3725s + 420ms, "Uptime: 1h2m5s"},
      {59s + 500ms, "Uptime: 1m0s"},
      {400ms, "Uptime: 0s"},
      {25h + 1min + 1200ms, "Uptime: 25h1m1s"},
      {std::nullopt, "Uptime: n/a"},
  };
  for (const auto& [up, want] : cases) {
    auto reader = FixedMachine();
    reader->uptime = up;
    SimpleStatScreen screen(reader);
    CharGrid g = Frame(screen, 147, 37);
    const int len = static_cast<int>(std::string_view(want).size());
    // The start follows from the length of the line: "Uptime: 0s" has 10 cells and starts at (147
    // - 10) / 2 = 68. Counting bytes is right as the texts are ASCII.
    EXPECT_EQ(Cells(g, (147 - len) / 2, 4, len), want);
    ASSERT_TRUE(screen.getSystemUptime().ok() == up.has_value());
  }
}

// ---- Fallbacks ----

// Every reading failing, the host name known: each value and detail line reads "n/a" and
// each meter is empty, all in grey; the labels, the host line and the frame are as ever.
constexpr const char* kGoldenFailed80x20 = R"(
                                                                                |
 ┌────────────────────────────────────────────────────────────────────────────┐ |
 │                                                                            │ |
 │                                fbhost: info                                │ |
 │                                Uptime: n/a                                 │ |
 │                                                                            │ |
 │                                                                            │ |
 │        CPU Usage:        n/a         ▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒│ |
 │          n/a                                                               │ |
 │                                                                            │ |
 │                                                                            │ |
 │        Memory:           n/a         ▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒│ |
 │          n/a                                                               │ |
 │                                                                            │ |
 │                                                                            │ |
 │        Filesystem:       n/a         ▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒│ |
 │          n/a                                                               │ |
 │                                                                            │ |
 └────────────────────────────────────────────────────────────────────────────┘ |
                                                                                |)";

// The log lines of a screen, caught.
struct LogLines {
  // The sink keeps a pointer to this object, so it has to outlive the screen and stay where it is;
  // the tests declare it before the screen for that reason. Each line is copied into a string
  // because the view may not last beyond the call.
  std::vector<std::string> lines;
  SimpleStatScreen::LogSink Sink() {
    return [this](std::string_view line) { lines.emplace_back(line); };
  }
  // The lines since the last call.
  std::vector<std::string> Take() { return std::exchange(lines, {}); }
};

TEST(SimpleStatScreen, FailedReadingsInGrey) {
  auto reader = BrokenMachine();
  // With the host name set, the host line is as on the fixed machine and the frame differs only in
  // the readings that fail.
  reader->hostName = "fbhost";
  LogLines log;
  SimpleStatScreen screen(reader, log.Sink());
  CharGrid g = Frame(screen, 80, 20);
  EXPECT_EQ(g.ToText(), Golden(kGoldenFailed80x20));

  const RGBA grey = layout::Color("gray50");
  // Looks at colour and weight only; the characters are already covered by the golden.
  const auto isGrey = [&](int x, int y, int n) {
    for (int i = x; i < x + n; ++i) {
      if (g.At(i, y).Foreground != grey || g.At(i, y).Weight != "regular") return false;
    }
    return true;
  };
  // The line has 11 cells and starts at (80 - 11) / 2 = 34, so "n/a" begins 8 cells later at 42.
  // Only that part takes the failure colour.
  EXPECT_TRUE(isGrey(42, 4, 3));  // "Uptime: " stays in its own grey
  EXPECT_EQ(g.At(34, 4).Foreground, layout::Color("gray60"));
  for (int y : {7, 11, 15}) {
    SCOPED_TRACE(y);
    // The value field begins at column 24 and is seven wide, so the three cells of "n/a", set to
    // the right, start at 28.
    EXPECT_TRUE(isGrey(28, y, 3));                              // the value
    EXPECT_TRUE(isGrey(40, y, 38));                             // the meter, empty
    EXPECT_TRUE(isGrey(12, y + 1, 3));                          // the detail line
    EXPECT_EQ(g.At(10, y).Foreground, layout::Color("white"));  // the label
    EXPECT_EQ(g.At(27, y), Cell{});  // nothing before the value but cleared cells
  }
  // The order is part of the check: the lines come in the order uptime, processor usage, processor
  // description, memory, filesystem. Usage and description are two readings with a log line each,
  // although they share a section on the screen.
  EXPECT_EQ(log.Take(), (std::vector<std::string>{
                            "Uptime reading failed, shown as n/a: no uptime",
                            "CPU usage reading failed, shown as n/a: no cpu percentage",
                            "CPU description reading failed, shown as n/a: no cpu info",
                            "Memory reading failed, shown as n/a: no memory",
                            "Filesystem reading failed, shown as n/a: no partitions",
                        }));
}

// Here the reader answers without error but has nothing usable, and the screen must treat that
// like a failed reading. The processor description still shows, since usage and description fail
// independently.
TEST(SimpleStatScreen, EmptyCPUListAndOnlyPseudoFilesystems) {
  auto reader = FixedMachine();
  reader->cpuPercent = std::vector<double>{};
  // The fixed machine's filesystems are taken out so that only mounts the choice passes over are
  // left.
  reader->partitions.reset();
  reader->usage.clear();
  reader->AddFilesystem("/proc", "proc", 0, 0);
  reader->AddFilesystem("/run", "tmpfs", 100, 10);
  reader->AddFilesystem("/dev/shm", "tmpfs", 100, 10);
  LogLines log;
  SimpleStatScreen screen(reader, log.Sink());
  CharGrid g = Frame(screen, 147, 37);
  EXPECT_EQ(Cells(g, 24, 7, 7), "    n/a");
  EXPECT_EQ(g.At(40, 7).Rune, 0x2592);
  EXPECT_EQ(Cells(g, 12, 8, 29), "4 cores, 8 threads @ 2.40 GHz");
  EXPECT_EQ(Cells(g, 24, 15, 7), "    n/a");
  EXPECT_EQ(g.At(40, 15).Foreground, layout::Color("gray50"));
  // The blank after "n/a" is part of the comparison, so that no rest of a longer detail text can
  // follow it.
  EXPECT_EQ(Cells(g, 12, 16, 4), "n/a ");
  EXPECT_EQ(log.Take(), (std::vector<std::string>{
                            "CPU usage reading failed, shown as n/a: reading cpu times: no value",
                            "Filesystem reading failed, shown as n/a: finding the largest "
                            "filesystem: no real filesystem with a size is mounted",
                        }));
}

// The first frame samples the CPU for 100 ms; every later one shows the time since the
// frame before and does not sleep.
TEST(SimpleStatScreen, CPUUsageSinceThePreviousFrame) {
  testsupport::FixtureTree tree;
  tree.Write("proc/stat", "cpu  1000 0 1000 8000 0 0 0 0 0 0\n");
  std::vector<std::chrono::nanoseconds> slept;
  auto reader =
      std::make_shared<sysstat::LinuxReader>(tree.Root(), [&](std::chrono::nanoseconds d) {
        slept.push_back(d);
        tree.Write("proc/stat", "cpu  1010 0 1010 8080 0 0 0 0 0 0\n");  // 20 of 100 busy
      });
  SimpleStatScreen screen(reader, [](std::string_view) {});
  CharGrid g(147, 37);
  ASSERT_TRUE(dashboard::DrawFrame(screen, g).ok());
  EXPECT_EQ(Cells(g, 24, 7, 7), "  20.0%");
  // A second later: 630 of 900 ticks busy since the first frame's second reading.
  tree.Write("proc/stat", "cpu  1600 30 1020 8350 0 0 0 0 0 0\n");
  ASSERT_TRUE(dashboard::DrawFrame(screen, g).ok());
  EXPECT_EQ(Cells(g, 24, 7, 7), "  70.0%");
  EXPECT_EQ(g.At(40, 7).Foreground, layout::Color("yellow"));
  EXPECT_EQ(slept, std::vector<std::chrono::nanoseconds>{100ms});
}

// The Linux reader over a fixture tree whose files break and mend: each reading that
// fails is logged once with its cause when it starts failing and once when it recovers,
// and once mended the frame is as before.
TEST(SimpleStatScreen, FailuresLoggedOnceAndRecovered) {
  testsupport::FixtureTree tree;
  if (testsupport::FilesystemBytes(tree.Root()) == 0) {
    GTEST_SKIP() << testsupport::kNoSizedTemporaryFilesystem;
  }
  const std::string data = tree.Root() + "/data";
  const auto heal = [&] {
    tree.Write("proc/stat", "cpu  100 0 100 800 0 0 0 0 0 0\n");
    tree.Write("proc/cpuinfo", "processor\t: 0\ncpu MHz\t\t: 2400.000\n");
    std::filesystem::remove_all(tree.Root() + "/proc/meminfo");
    tree.Write("proc/meminfo", "MemTotal: 8388608 kB\nMemAvailable: 2097152 kB\n");
    tree.Write("proc/self/mounts", "/dev/test " + data + " ext4 rw 0 0\n");
    tree.Write("proc/filesystems", "\text4\n");
    tree.Write("proc/uptime", "3725.42 7000.00\n");
    std::filesystem::create_directories(data);
  };
  const auto breakAll = [&] {
    tree.Write("proc/uptime", "garbage\n");                              // malformed
    std::filesystem::remove(tree.Root() + "/proc/stat");                 // missing
    tree.Write("proc/cpuinfo", "vendor_id\t: x\n");                      // no processor
    std::filesystem::remove(tree.Root() + "/proc/meminfo");              // unreadable:
    std::filesystem::create_directories(tree.Root() + "/proc/meminfo");  // a directory
    std::filesystem::remove_all(data);                                   // statvfs refused
  };
  heal();
  LogLines log;
  SimpleStatScreen screen(
      std::make_shared<sysstat::LinuxReader>(tree.Root(), [](std::chrono::nanoseconds) {}),
      log.Sink());
  CharGrid healthy = Frame(screen, 80, 20);
  EXPECT_EQ(
      Row(healthy, 4),
      " \u2502                               Uptime: 1h2m5s                               \u2502 ");
  EXPECT_EQ(Cells(healthy, 10, 11, 21), "Memory:         75.0%");
  EXPECT_EQ(Cells(healthy, 12, 16, static_cast<int>(data.size()) + 1), data + ":");
  EXPECT_TRUE(log.Take().empty());

  breakAll();
  const std::vector<std::string> failed = {
      "Uptime reading failed, shown as n/a: reading " + tree.Root() +
          "/proc/uptime: parsing uptime \"garbage\": not a number",
      "CPU usage reading failed, shown as n/a: reading cpu times: reading " + tree.Root() +
          "/proc/stat: No such file or directory",
      std::string("CPU description reading failed, shown as n/a: ") +
          "reading processor information: no processor listed in /proc/cpuinfo",
      "Memory reading failed, shown as n/a: reading memory information: reading " + tree.Root() +
          "/proc/meminfo: Is a directory",
      "Filesystem reading failed, shown as n/a: statvfs " + data + ": No such file or directory",
  };
  std::vector<std::string> golden;
  std::istringstream goldenText(Golden(kGoldenFailed80x20));
  for (std::string row; std::getline(goldenText, row);) golden.push_back(row);
  ASSERT_EQ(golden.size(), 20u);
  for (int frame = 0; frame < 3; ++frame) {
    CharGrid g = Frame(screen, 80, 20);
    // The golden's rows but the host line, which names the machine the test runs on.
    for (int y = 0; y < 20; ++y) {
      if (y != 3) {
        EXPECT_EQ(Row(g, y), golden[static_cast<std::size_t>(y)]) << y;
      }
    }
    EXPECT_EQ(log.Take(), frame == 0 ? failed : std::vector<std::string>{}) << frame;
  }

  heal();
  CharGrid mended = Frame(screen, 80, 20);
  EXPECT_EQ(log.Take(), (std::vector<std::string>{
                            "Uptime reading recovered",
                            "CPU usage reading recovered",
                            "CPU description reading recovered",
                            "Memory reading recovered",
                            "Filesystem reading recovered",
                        }));
  // Every cell as before, but those of the filesystem's rows, which show a live filesystem
  // that may have changed meanwhile.
  for (std::size_t i = 0; i < healthy.Cells.size(); ++i) {
    if (i / 80 == 15 || i / 80 == 16) continue;
    EXPECT_EQ(mended.Cells[i], healthy.Cells[i]) << i;
  }
  EXPECT_EQ(Cells(mended, 12, 16, static_cast<int>(data.size()) + 1), data + ":");
  Frame(screen, 80, 20);
  EXPECT_TRUE(log.Take().empty());
}

// The grid of 40 x 13 puts the host line on row 3. A missing name is taken as empty, leaving ":
// info" to be centred by itself, and does not make the frame fail.
TEST(SimpleStatScreen, HostNameUnavailableOrUnusual) {
  auto reader = FixedMachine();
  reader->hostName.reset();
  SimpleStatScreen screen(reader);
  CharGrid g = Frame(screen, 40, 13);
  EXPECT_EQ(Row(g, 3), " \u2502               : info               \u2502 ");  // (40 - 6) / 2 = 17

  // A name outside ASCII is centred by the cells it takes, not by its bytes.
  reader->hostName = "h\u00f4te";  // 4 code points, 5 bytes
  g = Frame(screen, 40, 13);
  EXPECT_EQ(Cells(g, 15, 3, 10), "h\u00f4te: info");  // (40 - 10) / 2 = 15

  // A format character in the host name is printed as it stands.
  reader->hostName = "100%d";
  g = Frame(screen, 40, 13);
  EXPECT_EQ(Cells(g, 14, 3, 11), "100%d: info");
}

// ---- Each frame reads afresh ----

TEST(SimpleStatScreen, EveryFrameAsksAgain) {
  auto reader = FixedMachine();
  SimpleStatScreen screen(reader);
  CharGrid g(147, 37);
  ASSERT_TRUE(dashboard::DrawFrame(screen, g).ok());
  EXPECT_EQ(Cells(g, 24, 7, 7), "  58.0%");
  reader->cpuPercent = std::vector<double>{91.25, 3.0};  // only the first value counts
  reader->hostName = "other";
  ASSERT_TRUE(dashboard::DrawFrame(screen, g).ok());  // the same grid, as the frame loop hands it
  EXPECT_EQ(Cells(g, 24, 7, 7), "  91.2%");
  EXPECT_EQ(g.At(40, 7).Foreground, layout::Color("red"));
  EXPECT_EQ(Cells(g, 68, 3, 11), "other: info");
  EXPECT_EQ(g.At(79, 3), Cell{});  // nothing of the longer old host line is left
  EXPECT_EQ(reader->cpuIntervals, (std::vector<std::chrono::nanoseconds>{100ms, 100ms}));
  EXPECT_EQ(reader->partitionFlags, (std::vector<bool>{false, false}));
}

// ---- The screen's contract ----

TEST(SimpleStatScreen, FramesPerSecondAndSampleDrawnOnEveryGrid) {
  auto reader = FixedMachine();
  SimpleStatScreen screen(reader);
  EXPECT_EQ(screen.FramesPerSecond(), 1.0);
  // One sample, laid out on grids of two sizes: each is that size's golden, and the
  // machine was read once.
  const dashboard::GridSize sizes[] = {{40, 10}, {147, 37}};
  ASSERT_TRUE(screen.Sample(sizes).ok());
  CharGrid small(40, 10);
  CharGrid large(147, 37);
  screen.Draw(small);
  screen.Draw(large);
  EXPECT_EQ(small.ToText(), Golden(kGolden40x10));
  EXPECT_EQ(Cells(large, 24, 7, 7), "  58.0%");
  EXPECT_EQ(reader->cpuIntervals, (std::vector<std::chrono::nanoseconds>{100ms}));
}

TEST(SimpleStatScreen, TinyGrids) {
  auto reader = FixedMachine();
  SimpleStatScreen screen(reader);
  for (auto [w, h] : {std::pair{0, 0}, {1, 1}, {3, 3}, {4, 4}, {5, 2}, {200, 3}}) {
    CharGrid g(w, h);
    EXPECT_TRUE(dashboard::DrawFrame(screen, g).ok());
  }
  CharGrid g = Frame(screen, 4, 4);
  // A 0 x 0 frame: its corners side by side on rows 1 and 2; nothing fits inside it, so
  // the host line below it is not drawn.
  EXPECT_EQ(g.ToText(), "    \n \u250C\u2510 \n \u2514\u2518 \n    ");
}

TEST(SimpleStatScreen, RealMachine) {
  std::unique_ptr<SimpleStatScreen> screen = NewSimpleStatScreen();
  CharGrid g(147, 37);
  ASSERT_TRUE(dashboard::DrawFrame(*screen, g).ok());
  EXPECT_NE(Row(g, 3).find(": info"), std::string::npos);
  EXPECT_NE(Row(g, 4).find("Uptime: "), std::string::npos);
  EXPECT_EQ(Cells(g, 10, 7, 10), "CPU Usage:");
  EXPECT_EQ(Cells(g, 30, 7, 1), "%");
  EXPECT_NE(Row(g, 8).find("cores, "), std::string::npos);
  EXPECT_EQ(Cells(g, 30, 11, 1), "%");
  EXPECT_NE(Row(g, 12).find(" / "), std::string::npos);
  // The largest real filesystem this machine has, or n/a where it has none (a chroot whose
  // / is not a mount point).
  const base::Result<FilesystemUsage> fs = screen->getLargestFilesystemUsageWithDetails();
  if (fs) {
    EXPECT_EQ(Cells(g, 12, 16, static_cast<int>(fs->Mountpoint.size()) + 2), fs->Mountpoint + ": ");
  } else {
    EXPECT_EQ(Cells(g, 24, 15, 7), "    n/a");
    EXPECT_EQ(Cells(g, 12, 16, 4), "n/a ");
  }
}

// ---- Font size and small grids ----

TEST(GlancerFontSize, DisplaySizes) {
  // The largest whole size whose grid holds 92 x 22 cells (13 x 27 pixels at 24 points), at
  // most 24 x k points with k = max(1, floor(min(width / 1280, height / 720))); 8 points at
  // the floor, where the layout gives way.
  const struct {
    // Pixels of the whole display. 1280 x 720 at 24 points gives 98 columns and 26 rows, and the
    // three header rows leave the 98 x 23 grid of the golden.
    int w, h;
    // Points. The 92 columns asked for are what a full meter needs, 40 before it, 50 for it and 2
    // for border and margin; the 22 rows are three header rows and the 19 of the full layout.
    double size;
  } cases[] = {
      {320, 240, 8},
      {480, 320, 10},
      {800, 480, 15},
      {1024, 600, 20},
      {1024, 768, 20},
      {1280, 720, 24},
      {1920, 1080, 24},
      {2559, 1440, 24},  // k = 1 below twice 1280 x 720
      {2560, 1440, 47},  // k = 2: 48 points is 28 pixels wide, 92 cells are 2576
      {3840, 2160, 70},  // k = 3, the width again
      {7680, 4320, 140},
      {3840, 1439, 24},  // k = 1 by the height, whatever the width
      {1080, 1920, 20},  // portrait: the width decides
      {800, 1280, 15},
      {480, 800, 10},
      {320, 480, 8},
      {1196, 594, 24},  // 92 x 22 cells
                        // exactly
      {1195, 594, 22},  // one pixel short: 23 points has the same 13-pixel cell
      {1196, 593, 23},  // one row short: 23 points is 26 pixels high
      {1, 1, 8},
      {0, 0, 8},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChooseFontSize(c.w, c.h), c.size) << c.w << "x" << c.h;
  }
}

TEST(ShortenDetail, WholePartsAndCutPaths) {
  const struct {
    const char* text;
    int cells;
    const char* want;
  } cases[] = {
      {"4 cores, 8 threads @ 2.40 GHz", 29, "4 cores, 8 threads @ 2.40 GHz"},
      {"4 cores, 8 threads @ 2.40 GHz", 28, "4 cores, 8 threads"},
      {"4 cores, 8 threads @ 2.40 GHz", 17, "4 cores"},
      {"4 cores, 8 threads @ 2.40 GHz", 6, ""},
      {"10.0 GB / 16.0 GB", 16, "10.0 GB"},
      {"Unknown CPU", 10, ""},
      {"anything", -3, ""},
      // A mount path gives way to the sizes: cut in its middle, the end kept longer.
      {"/home: 425.0 GB / 500.0 GB", 26, "/home: 425.0 GB / 500.0 GB"},
      {"/srv/containers/web/rootfs: 1.0 GB / 2.0 GB", 43,
       "/srv/containers/web/rootfs: 1.0 GB / 2.0 GB"},
      {"/srv/containers/web/rootfs: 1.0 GB / 2.0 GB", 36, "/srv/con...b/rootfs: 1.0 GB / 2.0 GB"},
      {"/srv/containers/web/rootfs: 1.0 GB / 2.0 GB", 33, "/srv/c.../rootfs: 1.0 GB / 2.0 GB"},
      {"/srv/containers/web/rootfs: 1.0 GB / 2.0 GB", 22, "/...s: 1.0 GB / 2.0 GB"},
      {"/m\u00fcllhalde/\u00e4\u00e4\u00e4: 1.0 GB / 2.0 GB", 26,
       "/m\u00fc...\u00e4\u00e4\u00e4: 1.0 GB / 2.0 GB"},  // cells, not bytes
      // A mount point with ": " in it is cut as a whole, before the figures.
      {"/media/u/Data: Photos: 1.0 GB / 2.0 GB", 30, "/medi...hotos: 1.0 GB / 2.0 GB"},
      {"/media/u/Data: Photos: 1.0 GB / 2.0 GB", 20, "1.0 GB / 2.0 GB"},
      // No room for "/...e": the sizes alone, then as many whole parts of them as fit.
      {"/home: 425.0 GB / 500.0 GB", 25, "425.0 GB / 500.0 GB"},
      {"/srv/containers/web/rootfs: 1.0 GB / 2.0 GB", 21, "1.0 GB / 2.0 GB"},
      {"/home: 425.0 GB / 500.0 GB", 19, "425.0 GB / 500.0 GB"},
      {"/home: 425.0 GB / 500.0 GB", 18, "425.0 GB"},
      {"/home: 425.0 GB / 500.0 GB", 7, ""},
      // A path with no figures after it keeps the whole-parts rule.
      {"/just/a/path", 5, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShortenDetail(c.text, c.cells), c.want) << c.text << " in " << c.cells;
  }
}

TEST(SimpleStatScreen, LongTextsStayInsideTheFrame) {
  // A long mount point is cut in its middle, its sizes shown whole; a host name too long
  // for the frame is shortened with "..."; nothing reaches the frame's edge or beyond.
  auto reader = FixedMachine();
  const std::string mount = "/srv/" + std::string(50, 'm');
  reader->AddFilesystem(mount, "ext4", 900 * kGiB, 90 * kGiB);
  reader->hostName = std::string(80, 'h');
  SimpleStatScreen screen(reader);
  CharGrid g = Frame(screen, 80, 20);
  EXPECT_EQ(Cells(g, 12, 16, 66),
            "/srv/" + std::string(16, 'm') + "..." + std::string(22, 'm') + ": 90.0 GB / 900.0 GB");
  EXPECT_EQ(Cells(g, 2, 3, 76), std::string(73, 'h') + "...");
  for (int y = 2; y < 18; ++y) {
    EXPECT_EQ(g.At(78, y).Rune, 0x2502) << y;
    EXPECT_EQ(g.At(79, y), Cell{}) << y;
  }
}

// ---- Compact layout ----

// The grids the font choice gives on the small panels, each one's whole grid where the
// header is left out, the grid below it where it is kept.
constexpr const char* kCompact32x4 = R"(
fbhost                 up 1h2m5s|
CPU  58% ▀▀▀▀▀▀▀▀▀▀▀▀▀━━━━━━━━━━|
Mem  62% ▀▀▀▀▀▀▀▀▀▀▀▀▀▀━━━━━━━━━|
FS   85% ▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀━━━━|)";
constexpr const char* kCompact21x5 = R"(
       fbhost        |
   Uptime: 1h2m5s    |
CPU  58% ▀▀▀▀▀▀━━━━━━|
Mem  62% ▀▀▀▀▀▀▀━━━━━|
FS   85% ▀▀▀▀▀▀▀▀▀▀━━|)";
constexpr const char* kCompact20x5 = R"(
       fbhost       |
   Uptime: 1h2m5s   |
CPU  58% ▀▀▀▀▀▀━━━━━|
Mem  62% ▀▀▀▀▀▀━━━━━|
FS   85% ▀▀▀▀▀▀▀▀▀━━|)";
constexpr const char* kCompact20x20 = R"(
       fbhost       |
   Uptime: 1h2m5s   |
                    |
CPU  58% ▀▀▀▀▀▀━━━━━|
 4 cores, 8 threads |
                    |
Mem  62% ▀▀▀▀▀▀━━━━━|
 10.0 GB / 16.0 GB  |
                    |
FS   85% ▀▀▀▀▀▀▀▀▀━━|
 425.0 GB / 500.0 GB|
                    |
                    |
                    |
                    |
                    |
                    |
                    |
                    |
                    |)";
constexpr const char* kStandard60x9 = R"(
                                                            |
 ┌────────────────────────────────────────────────────────┐ |
 │                      fbhost: info                      │ |
 │                     Uptime: 1h2m5s                     │ |
 │        CPU Usage:      58.0%         ██████████▒▒▒▒▒▒▒▒│ |
 │        Memory:         62.5%         ███████████▒▒▒▒▒▒▒│ |
 │        Filesystem:     85.0%         ███████████████▒▒▒│ |
 └────────────────────────────────────────────────────────┘ |
                                                            |)";
constexpr const char* kStandard33x18 = R"(
                                 |
 ┌─────────────────────────────┐ |
 │                             │ |
 │        fbhost: info         │ |
 │       Uptime: 1h2m5s        │ |
 │                             │ |
 │ CPU Usage:   58.0% █████▒▒▒▒│ |
 │   4 cores, 8 threads        │ |
 │                             │ |
 │ Memory:      62.5% █████▒▒▒▒│ |
 │   10.0 GB / 16.0 GB         │ |
 │                             │ |
 │ Filesystem:  85.0% ███████▒▒│ |
 │   /home: 425.0 GB / 500.0 GB│ |
 │                             │ |
 │                             │ |
 └─────────────────────────────┘ |
                                 |)";

TEST(SimpleStatScreen, GoldensAtSmallPanels) {
  const struct {
    int pixelWidth, pixelHeight;
    double size;
    fbdraw::Leading leading;
    int cols, rows;  // the whole grid
    bool header;
    const char* golden;  // of the screen's grid
  } cases[] = {
      {128, 32, 8, fbdraw::Leading::kNone, 32, 4, false, kCompact32x4},
      {128, 64, 12, fbdraw::Leading::kNone, 21, 5, false, kCompact21x5},
      {160, 80, 15, fbdraw::Leading::kNone, 20, 5, false, kCompact20x5},
      // 160 x 80 turned: 9 points would give the same 4-pixel cells, and is passed over.
      {80, 160, 8, fbdraw::Leading::kNone, 20, 20, false, kCompact20x20},
      // The standard layout shows every reading at 8 points: unchanged.
      {240, 135, 8, fbdraw::Leading::kThreePixels, 60, 12, true, kStandard60x9},
      {135, 240, 8, fbdraw::Leading::kThreePixels, 33, 21, true, kStandard33x18},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pixelWidth << "x" << c.pixelHeight);
    const double size = ChooseFontSize(c.pixelWidth, c.pixelHeight);
    EXPECT_EQ(size, c.size);
    const fbdraw::Leading leading = ChooseLeading(c.pixelWidth, c.pixelHeight, size);
    EXPECT_EQ(leading, c.leading);
    auto grid =
        fbdraw::CalculateGridSize(c.pixelWidth, c.pixelHeight, "ibmplexmono", size, leading);
    ASSERT_TRUE(grid.ok());
    EXPECT_EQ(*grid, std::pair(c.cols, c.rows));
    auto reader = FixedMachine();
    SimpleStatScreen screen(reader);
    EXPECT_EQ(dashboard::HeaderWrapper::KeepsHeader(screen, c.cols, c.rows), c.header);
    const int rows = c.header ? c.rows - dashboard::HeaderWrapper::kHeaderRows : c.rows;
    EXPECT_TRUE(screen.Fits(c.cols, rows));
    CharGrid g = Frame(screen, c.cols, rows);
    EXPECT_EQ(g.ToText(), Golden(c.golden));
  }
}

// The leading at a size given with --font-size too: none only where the compact layout is
// drawn; the standard meters' full blocks need the three pixels.
TEST(GlancerLeading, NoneOnlyForTheCompactLayout) {
  const struct {
    int w, h, size;
    fbdraw::Leading want;
  } cases[] = {
      {128, 32, 8, fbdraw::Leading::kNone},
      {160, 128, 15, fbdraw::Leading::kNone},
      // Without leading, 40 x 16 cells: the standard layout below the header.
      {160, 128, 8, fbdraw::Leading::kThreePixels},
      {128, 32, 24, fbdraw::Leading::kThreePixels},  // no layout fits: as it always was
      {320, 240, 8, fbdraw::Leading::kThreePixels},
      {1920, 1080, 24, fbdraw::Leading::kThreePixels},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChooseLeading(c.w, c.h, c.size), c.want) << c.w << "x" << c.h << " " << c.size;
  }
}

TEST(PlanCompactRows, ByHeight) {
  const struct {
    int height;
    StatRows want;
  } cases[] = {
      {3, {}},                               // too short: the standard layout's
      {4, {0, 0, {1, 2, 3}, {-1, -1, -1}}},  // host and uptime share a row
      {5, {0, 1, {2, 3, 4}, {-1, -1, -1}}},
      {6, {0, 1, {2, 4, 5}, {3, -1, -1}}},  // descriptions in the readings' order
      {7, {0, 1, {2, 4, 6}, {3, 5, -1}}},
      {8, {0, 1, {2, 4, 6}, {3, 5, 7}}},
      {9, {0, 1, {3, 5, 7}, {4, 6, 8}}},  // then a blank row after the uptime
      {10, {0, 1, {3, 5, 7}, {4, 6, 8}}},
      {11, {0, 1, {3, 6, 9}, {4, 7, 10}}},  // then one between the readings
      {20, {0, 1, {3, 6, 9}, {4, 7, 10}}},
  };
  for (const auto& c : cases) {
    const StatRows got = PlanCompactRows(c.height);
    EXPECT_EQ(got, c.want) << c.height << ": host " << got.host << " uptime " << got.uptime
                           << " readings " << got.reading[0] << "," << got.reading[1] << ","
                           << got.reading[2] << " details " << got.detail[0] << "," << got.detail[1]
                           << "," << got.detail[2];
  }
}

// The compact layout takes over exactly where the standard one loses a reading and the
// compact one keeps them all; on grids too small for the compact one, the standard one
// draws what it can.
TEST(SimpleStatScreen, CompactLayoutWhereTheStandardLosesReadings) {
  for (int w = 0; w <= 60; ++w) {
    for (int h = 0; h <= 24; ++h) {
      SCOPED_TRACE(testing::Message() << w << "x" << h);
      auto reader = FixedMachine();
      SimpleStatScreen screen(reader);
      CharGrid g = Frame(screen, w, h);
      const bool compact = !StandardLayoutFits(w, h) && CompactLayoutFits(w, h);
      const std::string text = g.ToText();
      // The standard layout's frame, or none.
      if (w >= 4 && h >= 4) {
        EXPECT_EQ(text.find("\u250C") == std::string::npos, compact);
      }
      if (!compact) continue;
      // Each reading whole on its row: label, value and a meter to the grid's edge.
      for (const char* reading : {"CPU  58% ", "Mem  62% ", "FS   85% "}) {
        EXPECT_NE(text.find(reading), std::string::npos) << reading;
      }
      // The host shares the first row with the uptime on four rows, where 16 columns hold both.
      if (h > 4 || w >= 16) {
        EXPECT_NE(text.find("fbhost"), std::string::npos);
      }
      EXPECT_NE(text.find("1h2m5s"), std::string::npos);
      EXPECT_NE(g.At(w - 1, PlanCompactRows(h).reading[2]).Rune, U' ');
    }
  }
}

TEST(SimpleStatScreen, CompactFailedReadingsAndColours) {
  auto reader = BrokenMachine();
  reader->hostName = "fbhost";
  SimpleStatScreen screen(reader);
  CharGrid g = Frame(screen, 20, 8);
  EXPECT_EQ(g.ToText(), Golden(R"(
       fbhost       |
    Uptime: n/a     |
CPU  n/a ━━━━━━━━━━━|
 n/a                |
Mem  n/a ━━━━━━━━━━━|
 n/a                |
FS   n/a ━━━━━━━━━━━|
 n/a                |)"));
  const RGBA grey = layout::Color("gray50");
  for (int y : {2, 4, 6}) {
    SCOPED_TRACE(y);
    EXPECT_EQ(g.At(0, y).Foreground, layout::Color("white"));  // the label
    for (int x = 5; x < 20; ++x) {
      if (x >= 8 && x < 9) continue;
      EXPECT_EQ(g.At(x, y).Foreground, grey) << x;  // "n/a" and the empty meter
    }
    EXPECT_EQ(g.At(1, y + 1).Foreground, grey);  // the description
  }

  auto fixed = FixedMachine();
  SimpleStatScreen colours(fixed);
  CharGrid c = Frame(colours, 20, 5);
  EXPECT_EQ(c.At(7, 0).Foreground, layout::Color("cyan"));  // "fbhost", centred
  EXPECT_EQ(c.At(7, 0).Weight, "bold");
  EXPECT_EQ(c.At(3, 1).Foreground, layout::Color("gray60"));  // "Uptime: 1h2m5s"
  EXPECT_EQ(c.At(3, 1).Weight, "regular");
  // By each reading's own rule: CPU 58 % yellow, memory 62.5 % green, filesystem 85 % yellow.
  EXPECT_EQ(c.At(9, 2).Foreground, layout::Color("yellow"));
  EXPECT_EQ(c.At(19, 2).Foreground, layout::Color("yellow"));
  EXPECT_EQ(c.At(9, 3).Foreground, layout::Color("green"));
  EXPECT_EQ(c.At(9, 4).Foreground, layout::Color("yellow"));
}

TEST(SimpleStatScreen, CompactSharedRowShortensTheHost) {
  auto reader = FixedMachine();
  reader->hostName = "raspberrypi-kitchen";
  reader->uptime = std::chrono::hours(9600) + 3725s;
  SimpleStatScreen screen(reader);
  CharGrid g = Frame(screen, 24, 4);
  EXPECT_EQ(Row(g, 0), "raspberr... up 9601h2m5s");
  // No room for "up": the duration alone, and no host.
  reader->uptime = std::chrono::hours(100000) + 3725s;
  CharGrid narrow = Frame(screen, 13, 4);
  EXPECT_EQ(Row(narrow, 0), "  100001h2m5s");
}

}  // namespace
}  // namespace glancer
