#include "stat_screen.h"

#include <cmath>
#include <string_view>
#include <utility>

#include "layout/draw.h"

namespace glancer {

namespace {

// "red" above high, "yellow" above mid, else "green"; NaN fails both tests.
std::string thresholdColor(double percent, double mid, double high) {
  if (percent > high) return "red";
  if (percent > mid) return "yellow";
  return "green";
}

bool hasPrefix(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::string getCPUColor(double percent) { return thresholdColor(percent, 50, 80); }
std::string getMemoryColor(double percent) { return thresholdColor(percent, 70, 90); }
std::string getFSColor(double percent) { return thresholdColor(percent, 80, 90); }

SimpleStatScreen::SimpleStatScreen() : SimpleStatScreen(sysstat::NewLinuxReader()) {}

SimpleStatScreen::SimpleStatScreen(std::shared_ptr<sysstat::Reader> reader)
    : reader_(std::move(reader)) {}

std::unique_ptr<SimpleStatScreen> NewSimpleStatScreen() {
  return std::make_unique<SimpleStatScreen>();
}

base::Status SimpleStatScreen::Init(int width, int height) {
  width_ = width;
  height_ = height;
  return base::Ok();
}

base::Result<std::chrono::nanoseconds> SimpleStatScreen::getSystemUptime() {
  return reader_->Uptime();
}

std::string SimpleStatScreen::getCPUInfo() {
  base::Result<std::vector<sysstat::CPUInfoStat>> info = reader_->CPUInfo();
  if (!info || info->empty()) return "Unknown CPU";
  // Errors of the counts are ignored: the count that comes with them is 0.
  base::Result<int> logicalResult = reader_->Counts(true);
  base::Result<int> physicalResult = reader_->Counts(false);
  const int logical = logicalResult ? *logicalResult : 0;
  const int physical = physicalResult ? *physicalResult : 0;
  const double f = info->front().Mhz;
  if (!(f > 0)) return base::Sprintf("%d cores, %d threads", physical, logical);
  const std::string freq =
      f >= 1000 ? base::Sprintf("%.2f GHz", f / 1000) : base::Sprintf("%.0f MHz", f);
  return base::Sprintf("%d cores, %d threads @ %s", physical, logical, freq);
}

FilesystemUsage SimpleStatScreen::getLargestFilesystemUsageWithDetails() {
  FilesystemUsage chosen;
  base::Result<std::vector<sysstat::PartitionStat>> parts = reader_->Partitions(false);
  if (!parts) return chosen;
  std::uint64_t largest = 0;
  for (const sysstat::PartitionStat& p : *parts) {
    if (hasPrefix(p.Mountpoint, "/proc") || hasPrefix(p.Mountpoint, "/sys") ||
        hasPrefix(p.Mountpoint, "/dev") || hasPrefix(p.Mountpoint, "/run")) {
      continue;
    }
    if (p.Fstype == "tmpfs" || p.Fstype == "devtmpfs") continue;
    base::Result<sysstat::UsageStat> usage = reader_->Usage(p.Mountpoint);
    if (!usage) continue;
    if (usage->Total > largest) {
      chosen = FilesystemUsage{p.Mountpoint, usage->UsedPercent, usage->Used, usage->Total};
      largest = usage->Total;
    }
  }
  return chosen;
}

base::Status SimpleStatScreen::GenerateFrame(fbdraw::CharGrid& grid) {
  const int w = grid.Width;
  const int h = grid.Height;
  layout::Draw d(grid);
  d.Clear();

  // Host line.
  base::Result<std::string> host = reader_->HostName();
  d.Color(layout::Color("cyan"));
  d.Bold();
  d.TextCenter(0, 3, "%s: info", host ? *host : std::string());
  d.Plain();

  // Uptime line.
  base::Result<std::chrono::nanoseconds> uptime = getSystemUptime();
  d.Color(layout::Color("gray60"));
  d.TextCenter(0, 4, "Uptime: %s",
               sysstat::FormatDuration(uptime ? *uptime : std::chrono::nanoseconds(0)));

  // CPU.
  base::Result<std::vector<double>> cpuResult = reader_->CPUPercent(kCPUSampleInterval);
  const double cpu = cpuResult && !cpuResult->empty() ? cpuResult->front() : 0;
  d.Color(layout::Color("white"));
  d.Text(10, 7, "CPU Usage:");
  d.Text(24, 7, "%6.1f%%", cpu);
  d.Grid(40, 7, 51, 1).Bar(0, 0, 50, cpu, layout::Color(getCPUColor(cpu)));
  d.Color(layout::Color("gray60"));
  d.Text(12, 8, "%s", getCPUInfo());

  // Memory.
  base::Result<sysstat::VirtualMemoryStat> memResult = reader_->VirtualMemory();
  const sysstat::VirtualMemoryStat mem = memResult ? *memResult : sysstat::VirtualMemoryStat{};
  d.Color(layout::Color("white"));
  d.Text(10, 11, "Memory:");
  d.Text(24, 11, "%6.1f%%", mem.UsedPercent);
  d.Grid(40, 11, 51, 1)
      .Bar(0, 0, 50, mem.UsedPercent, layout::Color(getMemoryColor(mem.UsedPercent)));
  d.Color(layout::Color("gray60"));
  d.Text(12, 12, "%s / %s", layout::Bytes(mem.Used), layout::Bytes(mem.Total));

  // Filesystem.
  const FilesystemUsage fs = getLargestFilesystemUsageWithDetails();
  d.Color(layout::Color("white"));
  d.Text(10, 15, "Filesystem:");
  d.Text(24, 15, "%6.1f%%", fs.UsedPercent);
  d.Grid(40, 15, 51, 1).Bar(0, 0, 50, fs.UsedPercent, layout::Color(getFSColor(fs.UsedPercent)));
  d.Color(layout::Color("gray60"));
  d.Text(12, 16, "%s: %s / %s", fs.Mountpoint, layout::Bytes(fs.Used), layout::Bytes(fs.Total));

  // Frame, drawn last over whatever lies on its cells.
  d.Grid(2, 2, w - 4, h - 4).Border(layout::Color("gray30"));
  return base::Ok();
}

}  // namespace glancer
