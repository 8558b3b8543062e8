// The statistics screens over a machine whose /proc and /sys files are missing, empty,
// truncated, garbage, directories or far too large: each statistic that cannot be read
// shows "n/a" (glancer, with one log line naming the cause) or its fallback (salutor), the
// others stay as they were, and nothing fails.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "fbdraw/model/grid.h"
#include "hello_screen.h"
#include "stat_screen.h"
#include "support/fixed_clock.h"
#include "support/fixture_tree.h"
#include "sysstat/sysstat.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The files the reader reads, relative to its root.
constexpr const char* kStat = "proc/stat";
constexpr const char* kCpuInfo = "proc/cpuinfo";
constexpr const char* kCpuFreq = "sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq";
constexpr const char* kMemInfo = "proc/meminfo";
constexpr const char* kMounts = "proc/self/mounts";
constexpr const char* kFilesystems = "proc/filesystems";
constexpr const char* kUptime = "proc/uptime";
const char* const kAllFiles[] = {kStat,   kCpuInfo,     kCpuFreq, kMemInfo,
                                 kMounts, kFilesystems, kUptime};

// Two readings of /proc/stat, 50 % busy between them.
constexpr const char* kStatBefore =
    "cpu  100 0 100 800 0 0 0 0 0 0\ncpu0 50 0 50 400 0 0 0 0 0 0\n";
constexpr const char* kStatAfter = "cpu  150 0 150 900 0 0 0 0 0 0\ncpu0 75 0 75 450 0 0 0 0 0 0\n";
constexpr const char* kCpuInfoText =
    "processor\t: 0\nmodel name\t: Test CPU\ncpu MHz\t\t: 2400.000\nphysical id\t: 0\n"
    "core id\t\t: 0\n\nprocessor\t: 1\nmodel name\t: Test CPU\ncpu MHz\t\t: 2400.000\n"
    "physical id\t: 0\ncore id\t\t: 1\n";
constexpr const char* kMemInfoText =
    "MemTotal:        8388608 kB\nMemFree:          524288 kB\nMemAvailable:    2097152 kB\n"
    "Buffers:          262144 kB\nCached:          1048576 kB\n";
// Binary noise: NUL bytes, invalid UTF-8, no line of the expected form.
const std::string kNoise("\x00\xff\xfe\x7f#!\x01garbage\xc3\x28\xed\xa0\x80\n\x00\x00", 22);

enum class Hostility { kMissing, kEmpty, kTruncated, kGarbage, kDirectory, kOversized };

// A machine's root made of the files above, each replaceable by a hostile one.
class Machine {
 public:
  Machine() {
    std::string tmpl = (fs::temp_directory_path() / "fbdash-hostile.XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp";
    root_ = tmpl;
    // The only mount is the fixture's own directory, so its usage is that of the temporary
    // filesystem.
    mounts_ = "tmpfs /proc tmpfs rw 0 0\n/dev/test " + root_ + " ext4 rw,relatime 0 0\n";
    for (const char* f : kAllFiles) Set(f, Hostility::kMissing, true);
  }
  ~Machine() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const std::string& Root() const { return root_; }

  // The file as a healthy machine has it (valid) or made hostile.
  void Set(const std::string& file, Hostility h, bool valid = false) {
    const fs::path p = fs::path(root_) / file;
    std::error_code ec;
    fs::remove_all(p, ec);
    fs::create_directories(p.parent_path());
    std::string text = Valid(file, false);
    if (!valid) {
      switch (h) {
        case Hostility::kMissing:
          return;
        case Hostility::kDirectory:
          fs::create_directories(p);
          return;
        case Hostility::kEmpty:
          text.clear();
          break;
        case Hostility::kTruncated:
          text = text.substr(0, Truncation(file));
          break;
        case Hostility::kGarbage:
          text = kNoise;
          break;
        case Hostility::kOversized:
          text = std::string(17 << 20, 'x');
          break;
      }
    }
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    if (file == kStat) statAfter_ = valid ? Valid(kStat, true) : text;
  }

  // The file with the given text.
  void Write(const std::string& file, const std::string& text) {
    std::ofstream(fs::path(root_) / file, std::ios::binary | std::ios::trunc) << text;
  }

  // The second reading of /proc/stat, written while the reader waits between its two.
  std::shared_ptr<sysstat::Reader> Reader() {
    return std::make_shared<sysstat::LinuxReader>(root_, [this](std::chrono::nanoseconds) {
      if (fs::is_regular_file(fs::path(root_) / kStat)) {
        std::ofstream(fs::path(root_) / kStat, std::ios::trunc) << statAfter_;
      }
    });
  }

 private:
  std::string Valid(const std::string& file, bool second) const {
    if (file == kStat) return second ? kStatAfter : kStatBefore;
    if (file == kCpuInfo) return kCpuInfoText;
    if (file == kCpuFreq) return "3600000\n";
    if (file == kMemInfo) return kMemInfoText;
    if (file == kMounts) return mounts_;
    if (file == kFilesystems) return "nodev\tsysfs\nnodev\ttmpfs\nnodev\tproc\n\text4\n";
    return "3725.42 7000.00\n";
  }
  // Where a file breaks off: inside a number or a key, as a read cut short leaves it.
  static std::size_t Truncation(const std::string& file) {
    if (file == kStat) return 12;         // "cpu  100 0 1"
    if (file == kCpuInfo) return 49;      // the first entry, its MHz cut to "24"
    if (file == kCpuFreq) return 2;       // "36": 36 kHz
    if (file == kMemInfo) return 35;      // MemTotal, then "MemFre"
    if (file == kMounts) return 28;       // "tmpfs /proc tmpfs rw 0 0\n/dev"
    if (file == kFilesystems) return 14;  // "nodev\tsysfs\nno"
    return 2;                             // "37"
  }

  std::string root_;
  std::string mounts_;
  std::string statAfter_ = kStatAfter;
};

std::vector<std::string> Rows(const fbdraw::CharGrid& grid) {
  std::vector<std::string> rows;
  std::istringstream in(grid.ToText());
  for (std::string row; std::getline(in, row);) rows.push_back(row);
  return rows;
}

// The statistics screen's frame, row by row (content rows, as the header leaves them); its
// log lines go to log.
std::vector<std::string> StatFrame(Machine& m, std::vector<std::string>& log) {
  glancer::SimpleStatScreen screen(m.Reader(),
                                   [&log](std::string_view line) { log.emplace_back(line); });
  fbdraw::CharGrid grid(100, 20);
  EXPECT_TRUE(dashboard::DrawFrame(screen, grid).ok());
  return Rows(grid);
}

bool Has(const std::string& row, const std::string& text) {
  return row.find(text) != std::string::npos;
}

bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// A section's row when its reading failed: the label, then "n/a" where the percentage
// ends (column 30).
std::string NotAvailable(const std::string& label) {
  return label + std::string(18 - label.size(), ' ') + "n/a";
}
// A detail line (from column 12) that reads "n/a".
const std::string kDetailNotAvailable = "\u2502          n/a ";

// The rows that show each statistic, and what a healthy machine shows there.
struct Statistic {
  int row;
  std::string healthy;
};
const Statistic kUptimeRow{4, "Uptime: 1h2m5s"};
const Statistic kCpuRow{7, "CPU Usage:      50.0%"};
const Statistic kCpuInfoRow{8, "2 cores, 2 threads @ 3.60 GHz"};
const Statistic kMemRow{11, "Memory:         75.0%"};
const Statistic kMemDetailRow{12, "6.0 GB / 8.0 GB"};

TEST(StatFallbacks, HealthyMachine) {
  if (testsupport::FilesystemBytes(fs::temp_directory_path().string()) == 0) {
    GTEST_SKIP() << testsupport::kNoSizedTemporaryFilesystem;
  }
  Machine m;
  std::vector<std::string> log;
  const std::vector<std::string> rows = StatFrame(m, log);
  EXPECT_TRUE(log.empty()) << log.front();
  ASSERT_EQ(rows.size(), 20u);
  for (const Statistic& s : {kUptimeRow, kCpuRow, kCpuInfoRow, kMemRow, kMemDetailRow}) {
    EXPECT_TRUE(Has(rows[s.row], s.healthy)) << "row " << s.row << ": " << rows[s.row];
  }
  EXPECT_TRUE(Has(rows[16], m.Root() + ": ")) << rows[16];
}

// Every file hostile in the same way at once: every statistic reads "n/a", and each is
// logged once.
TEST(StatFallbacks, EveryFileHostile) {
  for (Hostility h : {Hostility::kMissing, Hostility::kEmpty, Hostility::kGarbage,
                      Hostility::kDirectory, Hostility::kOversized}) {
    SCOPED_TRACE(static_cast<int>(h));
    Machine m;
    for (const char* f : kAllFiles) m.Set(f, h);
    std::vector<std::string> log;
    const std::vector<std::string> rows = StatFrame(m, log);
    ASSERT_EQ(rows.size(), 20u);
    EXPECT_TRUE(Has(rows[4], "Uptime: n/a")) << rows[4];
    EXPECT_TRUE(Has(rows[7], NotAvailable("CPU Usage:"))) << rows[7];
    EXPECT_TRUE(Has(rows[8], kDetailNotAvailable)) << rows[8];
    EXPECT_TRUE(Has(rows[11], NotAvailable("Memory:"))) << rows[11];
    EXPECT_TRUE(Has(rows[12], kDetailNotAvailable)) << rows[12];
    EXPECT_TRUE(Has(rows[15], NotAvailable("Filesystem:"))) << rows[15];
    EXPECT_TRUE(Has(rows[16], kDetailNotAvailable)) << rows[16];
    ASSERT_EQ(log.size(), 5u);
    const char* const readings[] = {"Uptime", "CPU usage", "CPU description", "Memory",
                                    "Filesystem"};
    for (std::size_t i = 0; i < 5; ++i) {
      EXPECT_TRUE(StartsWith(log[i], std::string(readings[i]) + " reading failed, shown as n/a: "))
          << log[i];
    }
  }
}

// One file hostile at a time: its statistic reads "n/a" (or shows what is left of a
// truncated file) and one log line names the cause; every other row is as on the healthy
// machine.
TEST(StatFallbacks, OneFileHostile) {
  if (testsupport::FilesystemBytes(fs::temp_directory_path().string()) == 0) {
    GTEST_SKIP() << testsupport::kNoSizedTemporaryFilesystem;
  }
  const std::string kCpuNA = NotAvailable("CPU Usage:");
  const std::string kMemNA = NotAvailable("Memory:");
  const std::string kStatLog = "CPU usage reading failed, shown as n/a: reading cpu times: ";
  const std::string kCpuInfoLog =
      "CPU description reading failed, shown as n/a: reading processor information: ";
  const std::string kMemLog = "Memory reading failed, shown as n/a: reading memory information: ";
  const std::string kMemFormatLog = "Memory reading failed, shown as n/a: invalid /proc/meminfo";
  const std::string kFsLog = "Filesystem reading failed, shown as n/a: ";
  const std::string kUptimeLog = "Uptime reading failed, shown as n/a: reading ";
  struct Case {
    const char* file;
    Hostility hostility;
    int row;
    std::string shown;
    std::string log;  // how the one log line starts; empty: no line
  } cases[] = {
      {kStat, Hostility::kMissing, 7, kCpuNA, kStatLog + "reading "},
      {kStat, Hostility::kEmpty, 7, kCpuNA, kStatLog + "invalid /proc/stat format"},
      {kStat, Hostility::kTruncated, 7, kCpuNA, kStatLog + "invalid /proc/stat format"},
      {kStat, Hostility::kGarbage, 7, kCpuNA, kStatLog + "invalid /proc/stat format"},
      {kStat, Hostility::kDirectory, 7, kCpuNA, kStatLog + "reading "},
      {kCpuInfo, Hostility::kMissing, 8, kDetailNotAvailable, kCpuInfoLog + "reading "},
      {kCpuInfo, Hostility::kEmpty, 8, kDetailNotAvailable, kCpuInfoLog + "no processor listed"},
      // One entry is left, its own frequency cut to 24 MHz; cpufreq still knows better.
      {kCpuInfo, Hostility::kTruncated, 8, "1 cores, 1 threads @ 3.60 GHz", ""},
      {kCpuInfo, Hostility::kGarbage, 8, kDetailNotAvailable, kCpuInfoLog + "no processor listed"},
      {kCpuInfo, Hostility::kDirectory, 8, kDetailNotAvailable, kCpuInfoLog + "reading "},
      // Without cpufreq, the frequency of /proc/cpuinfo.
      {kCpuFreq, Hostility::kMissing, 8, "2 cores, 2 threads @ 2.40 GHz", ""},
      {kCpuFreq, Hostility::kEmpty, 8, "2 cores, 2 threads @ 2.40 GHz", ""},
      {kCpuFreq, Hostility::kTruncated, 8, "2 cores, 2 threads @ 0 MHz", ""},
      {kCpuFreq, Hostility::kGarbage, 8, "2 cores, 2 threads @ 2.40 GHz", ""},
      {kCpuFreq, Hostility::kDirectory, 8, "2 cores, 2 threads @ 2.40 GHz", ""},
      {kMemInfo, Hostility::kMissing, 11, kMemNA, kMemLog + "reading "},
      {kMemInfo, Hostility::kEmpty, 11, kMemNA, kMemFormatLog},
      // MemTotal alone: what is available cannot be told.
      {kMemInfo, Hostility::kTruncated, 11, kMemNA, kMemFormatLog},
      {kMemInfo, Hostility::kGarbage, 11, kMemNA, kMemFormatLog},
      {kMemInfo, Hostility::kDirectory, 12, kDetailNotAvailable, kMemLog + "reading "},
      {kMounts, Hostility::kMissing, 16, kDetailNotAvailable,
       kFsLog + "reading mounted filesystems: reading "},
      {kMounts, Hostility::kEmpty, 16, kDetailNotAvailable,
       kFsLog + "finding the largest filesystem: no real filesystem"},
      {kMounts, Hostility::kTruncated, 16, kDetailNotAvailable,
       kFsLog + "finding the largest filesystem: no real filesystem"},
      {kMounts, Hostility::kGarbage, 16, kDetailNotAvailable,
       kFsLog + "finding the largest filesystem: no real filesystem"},
      {kMounts, Hostility::kDirectory, 16, kDetailNotAvailable,
       kFsLog + "reading mounted filesystems: reading "},
      {kUptime, Hostility::kMissing, 4, "Uptime: n/a", kUptimeLog},
      {kUptime, Hostility::kEmpty, 4, "Uptime: n/a", kUptimeLog},
      {kUptime, Hostility::kTruncated, 4, "Uptime: 37s", ""},
      {kUptime, Hostility::kGarbage, 4, "Uptime: n/a", kUptimeLog},
      {kUptime, Hostility::kDirectory, 4, "Uptime: n/a", kUptimeLog},
  };
  Machine healthy;
  std::vector<std::string> healthyLog;
  std::vector<std::string> want = StatFrame(healthy, healthyLog);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " hostility " +
                 std::to_string(static_cast<int>(c.hostility)));
    Machine m;
    m.Set(c.file, c.hostility);
    std::vector<std::string> log;
    const std::vector<std::string> rows = StatFrame(m, log);
    ASSERT_EQ(rows.size(), want.size());
    EXPECT_TRUE(Has(rows[c.row], c.shown)) << rows[c.row];
    if (c.log.empty()) {
      EXPECT_TRUE(log.empty()) << log.front();
    } else {
      ASSERT_EQ(log.size(), 1u);
      EXPECT_TRUE(StartsWith(log[0], c.log)) << log[0];
    }
    for (std::size_t y = 0; y < rows.size(); ++y) {
      // The statistic's own rows change (memory: value and detail line); the filesystem's
      // rows show the live temporary filesystem under the fixture's own name.
      const int r = static_cast<int>(y);
      const bool memory = c.row == 11 || c.row == 12;
      const bool own = r == c.row || (memory && (r == 11 || r == 12));
      if (own || r == 15 || r == 16) continue;
      EXPECT_EQ(rows[y], want[y]) << "row " << y;
    }
  }
}

// Files well formed whose figures are no reading: "n/a" in grey and one log line, where a
// figure made of them would mislead (100 % of memory used, 0 B / 0 B, "-5s").
TEST(StatFallbacks, FiguresThatAreNoReading) {
  const struct {
    const char* file;
    std::string text;
    int row;
    std::string shown;
    std::string log;
  } cases[] = {
      {kMemInfo, "MemTotal:        8388608 kB\n", 11, NotAvailable("Memory:"),
       "Memory reading failed, shown as n/a: invalid /proc/meminfo format: neither MemAvailable "
       "nor MemFree"},
      {kMemInfo, "MemTotal: 8388608 kB\nBuffers: 262144 kB\nCached: 1048576 kB\n", 12,
       kDetailNotAvailable,
       "Memory reading failed, shown as n/a: invalid /proc/meminfo format: neither MemAvailable "
       "nor MemFree"},
      {kMemInfo, "MemTotal: 0 kB\nMemFree: 0 kB\nMemAvailable: 0 kB\n", 12, kDetailNotAvailable,
       "Memory reading failed, shown as n/a: invalid /proc/meminfo format: MemTotal is 0"},
      {kUptime, "-5.00 10.00\n", 4, "Uptime: n/a",
       "parsing uptime \"-5.00\": not a time since boot"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Machine m;
    m.Write(c.file, c.text);
    std::vector<std::string> log;
    const std::vector<std::string> rows = StatFrame(m, log);
    ASSERT_EQ(rows.size(), 20u);
    EXPECT_TRUE(Has(rows[c.row], c.shown)) << rows[c.row];
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(Has(log[0], c.log)) << log[0];
  }
}

// The filesystem types file only tells pseudo filesystems apart: without it every mount
// counts, and the fixture's own directory is still the one shown.
TEST(StatFallbacks, FilesystemTypesUnreadable) {
  if (testsupport::FilesystemBytes(fs::temp_directory_path().string()) == 0) {
    GTEST_SKIP() << testsupport::kNoSizedTemporaryFilesystem;
  }
  for (Hostility h : {Hostility::kMissing, Hostility::kEmpty, Hostility::kTruncated,
                      Hostility::kGarbage, Hostility::kDirectory}) {
    Machine m;
    m.Set(kFilesystems, h);
    std::vector<std::string> log;
    const std::vector<std::string> rows = StatFrame(m, log);
    ASSERT_EQ(rows.size(), 20u);
    EXPECT_TRUE(Has(rows[16], m.Root() + ": ")) << static_cast<int>(h) << ": " << rows[16];
  }
}

// The greeting screen reads /proc/uptime as well.
TEST(StatFallbacks, GreetingWithoutUptime) {
  for (Hostility h : {Hostility::kMissing, Hostility::kEmpty, Hostility::kTruncated,
                      Hostility::kGarbage, Hostility::kDirectory, Hostility::kOversized}) {
    Machine m;
    m.Set(kUptime, h);
    const std::string root = m.Root();
    salutor::HelloWorldScreen screen(
        std::make_shared<testsupport::FixedClock>(
            std::chrono::system_clock::time_point(1705314600s), base::ZoneInfo{"UTC", 0}),
        [root] { return sysstat::GetSystemUptime(root); });
    fbdraw::CharGrid grid(60, 20);
    ASSERT_TRUE(dashboard::DrawFrame(screen, grid).ok());
    const std::vector<std::string> rows = Rows(grid);
    const std::string want =
        h == Hostility::kTruncated ? "System Uptime: 37s" : "System Uptime: 0s";
    EXPECT_TRUE(Has(rows[12], want)) << static_cast<int>(h) << ": " << rows[12];
  }
}

}  // namespace
