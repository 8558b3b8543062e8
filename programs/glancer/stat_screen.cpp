#include "stat_screen.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <utility>

#include "base/utf8.h"
#include "fbdraw/model/carousel.h"
#include "fbdraw/model/header_wrapper.h"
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

int cellsOf(std::string_view text) { return static_cast<int>(base::CountCodePoints(text)); }

}  // namespace

double ChooseFontSize(int pixelWidth, int pixelHeight) {
  return fbdraw::LargestFittingFontSize(pixelWidth, pixelHeight, kLayoutColumns,
                                        kLayoutRows + fbdraw::HeaderWrapper::kHeaderRows,
                                        fbdraw::Leading::kThreePixels);
}

std::string ShortenDetail(std::string_view text, int cells) {
  if (cellsOf(text) <= cells) return std::string(text);
  static constexpr std::array<std::string_view, 4> kSeparators = {", ", " @ ", ": ", " / "};
  // Each separator ends the part before it; the longest prefix that fits wins.
  std::size_t keep = 0;
  for (std::size_t at = 1; at < text.size(); ++at) {
    for (std::string_view sep : kSeparators) {
      if (text.substr(at, sep.size()) != sep) continue;
      if (cellsOf(text.substr(0, at)) > cells) return std::string(text.substr(0, keep));
      keep = at;
    }
  }
  return std::string(text.substr(0, keep));
}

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
  base::Result<sysstat::CPUSummaryStat> info = reader_->CPUSummary();
  if (!info) return "Unknown CPU";
  const int logical = info->Logical;
  const int physical = info->Physical;
  const double f = info->Mhz;
  if (!(f > 0)) return base::Sprintf("%d cores, %d threads", physical, logical);
  const std::string freq =
      f >= 1000 ? base::Sprintf("%.2f GHz", f / 1000) : base::Sprintf("%.0f MHz", f);
  return base::Sprintf("%d cores, %d threads @ %s", physical, logical, freq);
}

FilesystemUsage SimpleStatScreen::getLargestFilesystemUsageWithDetails() {
  FilesystemUsage chosen;
  base::Result<std::vector<sysstat::PartitionStat>> parts = reader_->Partitions(false);
  if (!parts) return chosen;
  std::vector<std::string> candidates;
  candidates.reserve(parts->size());
  for (const sysstat::PartitionStat& p : *parts) {
    if (hasPrefix(p.Mountpoint, "/proc") || hasPrefix(p.Mountpoint, "/sys") ||
        hasPrefix(p.Mountpoint, "/dev") || hasPrefix(p.Mountpoint, "/run")) {
      continue;
    }
    if (p.Fstype == "tmpfs" || p.Fstype == "devtmpfs") continue;
    candidates.push_back(p.Mountpoint);
  }
  // All asked at once: the reader asks each filesystem once, in one batch.
  const std::vector<base::Result<sysstat::UsageStat>> usages = reader_->Usages(candidates);
  std::uint64_t largest = 0;
  for (std::size_t i = 0; i < candidates.size() && i < usages.size(); ++i) {
    const base::Result<sysstat::UsageStat>& usage = usages[i];
    if (!usage) continue;
    if (usage->Total > largest) {
      chosen = FilesystemUsage{candidates[i], usage->UsedPercent, usage->Used, usage->Total};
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

  // The frame's inside: columns 2 to right, rows 2 to bottom. Nothing is drawn outside it,
  // so the frame never replaces a cell of a text or a meter.
  const int right = w - 3;
  const int bottom = h - 3;
  const auto rowInside = [&](int y) { return y >= 2 && y <= bottom; };
  // Texts that are shown whole or not at all: labels and values.
  const auto whole = [&](int x, int y, const std::string& text) {
    if (rowInside(y) && x + cellsOf(text) - 1 <= right) d.WriteText(x, y, text);
  };
  const auto detail = [&](int y, const std::string& text) {
    constexpr int kDetailColumn = 12;
    if (rowInside(y)) d.WriteText(kDetailColumn, y, ShortenDetail(text, right - kDetailColumn + 1));
  };
  // The meter ends before the frame's edge; its filled cells stay in proportion to its width.
  const int meterCells = std::min(kMeterCells, right - kMeterColumn + 1);
  const auto meter = [&](int y, double percent, fbdraw::RGBA color) {
    if (rowInside(y) && meterCells > 0) {
      d.Grid(kMeterColumn, y, kMeterCells + 1, 1).Bar(0, 0, meterCells, percent, color);
    }
  };
  // Two blank rows before and between the sections where the grid has room, fewer on a
  // short one.
  const int gap = std::clamp((h - 13) / 3, 0, 2);
  const int cpuRow = 5 + gap;
  const int memRow = cpuRow + 2 + gap;
  const int fsRow = memRow + 2 + gap;

  // Host line, centred: a host name too long for the frame is shortened, with "...".
  const int insideCells = w - 4;
  base::Result<std::string> host = reader_->HostName();
  d.Color(layout::Color("cyan"));
  d.Bold();
  std::string hostLine = fbdraw::Sprintf("%s: info", host ? *host : std::string());
  if (cellsOf(hostLine) > insideCells) {
    hostLine = insideCells > 3 ? std::string(base::PrefixCodePoints(
                                     hostLine, static_cast<std::size_t>(insideCells - 3))) +
                                     "..."
                               : std::string();
  }
  if (rowInside(3)) d.WriteTextCentered(3, hostLine);
  d.Plain();

  // Uptime line.
  base::Result<std::chrono::nanoseconds> uptime = getSystemUptime();
  d.Color(layout::Color("gray60"));
  const std::string uptimeLine = fbdraw::Sprintf(
      "Uptime: %s", sysstat::FormatDuration(uptime ? *uptime : std::chrono::nanoseconds(0)));
  if (rowInside(4) && cellsOf(uptimeLine) <= insideCells) d.WriteTextCentered(4, uptimeLine);

  // CPU.
  base::Result<std::vector<double>> cpuResult = reader_->CPUPercent(kCPUSampleInterval);
  const double cpu = cpuResult && !cpuResult->empty() ? cpuResult->front() : 0;
  d.Color(layout::Color("white"));
  whole(10, cpuRow, "CPU Usage:");
  whole(24, cpuRow, fbdraw::Sprintf("%6.1f%%", cpu));
  meter(cpuRow, cpu, layout::Color(getCPUColor(cpu)));
  d.Color(layout::Color("gray60"));
  detail(cpuRow + 1, getCPUInfo());

  // Memory.
  base::Result<sysstat::VirtualMemoryStat> memResult = reader_->VirtualMemory();
  const sysstat::VirtualMemoryStat mem = memResult ? *memResult : sysstat::VirtualMemoryStat{};
  d.Color(layout::Color("white"));
  whole(10, memRow, "Memory:");
  whole(24, memRow, fbdraw::Sprintf("%6.1f%%", mem.UsedPercent));
  meter(memRow, mem.UsedPercent, layout::Color(getMemoryColor(mem.UsedPercent)));
  d.Color(layout::Color("gray60"));
  detail(memRow + 1, fbdraw::Sprintf("%s / %s", layout::Bytes(mem.Used), layout::Bytes(mem.Total)));

  // Filesystem.
  const FilesystemUsage fs = getLargestFilesystemUsageWithDetails();
  d.Color(layout::Color("white"));
  whole(10, fsRow, "Filesystem:");
  whole(24, fsRow, fbdraw::Sprintf("%6.1f%%", fs.UsedPercent));
  meter(fsRow, fs.UsedPercent, layout::Color(getFSColor(fs.UsedPercent)));
  d.Color(layout::Color("gray60"));
  detail(fsRow + 1, fbdraw::Sprintf("%s: %s / %s", fs.Mountpoint, layout::Bytes(fs.Used),
                                    layout::Bytes(fs.Total)));

  // Frame, drawn last.
  d.Grid(2, 2, w - 4, h - 4).Border(layout::Color("gray30"));
  return base::Ok();
}

}  // namespace glancer
