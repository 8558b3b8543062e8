// glancer's dashboard second by second, for the benchmarks: the real statistics screen
// inside the real header wrapper, over a fixed clock, command runner and statistics
// reader whose answers move on with every frame as on a lightly loaded machine (the
// clocks, the uptime, the load averages, the CPU and memory figures and their meters).
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/command.h"
#include "dashboard/font_choice.h"
#include "dashboard/header_wrapper.h"
#include "fbdraw/model/font_metrics.h"
#include "fbdraw/model/grid.h"
#include "stat_screen.h"
#include "sysstat/sysstat.h"

namespace bench {

// What glancer's frame loop gives its grids at 24 points with three pixels of leading.
inline constexpr int kCellWidth = 13, kCellHeight = 27;
inline constexpr double kFontSize = 24;

// The cell glancer draws in on a screen of that size: at the font size it chooses there.
inline fbdraw::CharDimensions GlancerCell(int pixelWidth, int pixelHeight) {
  const double size = dashboard::ChooseFontSize(glancer::kStatScreenNeeds, pixelWidth, pixelHeight);
  auto cell = fbdraw::MeasureCharDimensions("ibmplexmono", size, fbdraw::Leading::kThreePixels);
  return cell.ok() ? *cell : fbdraw::CharDimensions{kCellWidth, kCellHeight};
}

// The dashboard's second since the start.
struct Second {
  int value = 0;
};

class FakeClock final : public base::Clock {
 public:
  explicit FakeClock(std::shared_ptr<Second> s) : s_(std::move(s)) {}
  std::chrono::system_clock::time_point Now() override {
    // 2024-05-01 12:00:00 UTC.
    return std::chrono::system_clock::from_time_t(1714564800 + s_->value);
  }
  base::ZoneInfo LocalZone(std::chrono::system_clock::time_point) override {
    return {"CEST", 7200};
  }

 private:
  std::shared_ptr<Second> s_;
};

class FakeRunner final : public base::CommandRunner {
 public:
  explicit FakeRunner(std::shared_ptr<Second> s) : s_(std::move(s)) {}
  base::Result<std::string> Run(const std::string& program,
                                const std::vector<std::string>& args) override {
    (void)args;
    if (program == "lsb_release") return std::string("\"Debian GNU/Linux 12 (bookworm)\"\n");
    const int t = 14 * 3600 + s_->value;
    const double load = 0.15 + 0.05 * std::sin(s_->value / 7.0);
    return fmt::format(
        " {:02d}:{:02d}:{:02d} up 3 days,  4:05,  1 user,  load average: {:.2f}, "
        "{:.2f}, {:.2f}\n",
        t / 3600 % 24, t / 60 % 60, t % 60, load, load * 0.8, load * 0.5);
  }

 private:
  std::shared_ptr<Second> s_;
};

class FakeReader final : public sysstat::Reader {
 public:
  explicit FakeReader(std::shared_ptr<Second> s) : s_(std::move(s)) {}
  base::Result<std::vector<double>> CPUPercent(std::chrono::nanoseconds) override {
    const int k = s_->value;
    return std::vector<double>{12 + 9 * std::fabs(std::sin(k * 1.3)) + (k * 37 % 11) * 0.3};
  }
  base::Result<std::vector<sysstat::CPUInfoStat>> CPUInfo() override {
    sysstat::CPUInfoStat c;
    c.ModelName = "AMD EPYC";
    c.Mhz = 3200;
    return std::vector<sysstat::CPUInfoStat>{c};
  }
  base::Result<int> Counts(sysstat::CpuUnit unit) override {
    return unit == sysstat::CpuUnit::kLogical ? 16 : 8;
  }
  base::Result<sysstat::VirtualMemoryStat> VirtualMemory() override {
    sysstat::VirtualMemoryStat m;
    m.Total = 16ull << 30;
    m.Used = (6ull << 30) + static_cast<std::uint64_t>(s_->value % 17) * (3ull << 20);
    m.Available = m.Total - m.Used;
    m.UsedPercent = 100.0 * static_cast<double>(m.Used) / static_cast<double>(m.Total);
    return m;
  }
  base::Result<std::vector<sysstat::PartitionStat>> Partitions(sysstat::MountSet) override {
    return std::vector<sysstat::PartitionStat>{{"/dev/sda1", "/", "ext4", "rw"}};
  }
  base::Result<sysstat::UsageStat> Usage(const std::string& path) override {
    sysstat::UsageStat u;
    u.Path = path;
    u.Total = 466ull << 30;
    u.Used = (310ull << 30) + static_cast<std::uint64_t>(s_->value / 10) * (1ull << 20);
    u.Free = u.Total - u.Used;
    u.UsedPercent = 100.0 * static_cast<double>(u.Used) / static_cast<double>(u.Total);
    return u;
  }
  base::Result<std::string> HostName() override { return std::string("glancer-host"); }
  base::Result<std::chrono::nanoseconds> Uptime() override {
    return std::chrono::nanoseconds(std::chrono::seconds(273912 + s_->value));
  }

 private:
  std::shared_ptr<Second> s_;
};

// One grid that a call of Next fills with the following second's frame, as the frame loop
// does for one screen.
class Dashboard {
 public:
  // The grid of a screen of pixelWidth x pixelHeight, at the font size glancer chooses.
  Dashboard(int pixelWidth, int pixelHeight)
      : second_(std::make_shared<Second>()),
        wrapper_(dashboard::NewHeaderWrapper(
            std::make_unique<glancer::SimpleStatScreen>(std::make_shared<FakeReader>(second_)),
            std::make_unique<FakeRunner>(second_), std::make_unique<FakeClock>(second_),
            [] {
              return base::Result<dashboard::SystemIdentity>(
                  dashboard::SystemIdentity{"Linux", "glancer-host", "6.1.0-18-amd64", "x86_64"});
            })),
        cell_(GlancerCell(pixelWidth, pixelHeight)),
        grid_(pixelWidth / cell_.Width, pixelHeight / cell_.Height) {
    grid_.FontSize = dashboard::ChooseFontSize(glancer::kStatScreenNeeds, pixelWidth, pixelHeight);
    grid_.CharWidth = cell_.Width;
    grid_.CharHeight = cell_.Height;
    (void)dashboard::DrawFrame(*wrapper_, grid_);
  }

  fbdraw::CharGrid& Grid() { return grid_; }
  void Next() {
    ++second_->value;
    (void)dashboard::DrawFrame(*wrapper_, grid_);
  }

 private:
  std::shared_ptr<Second> second_;
  std::unique_ptr<dashboard::HeaderWrapper> wrapper_;
  fbdraw::CharDimensions cell_;
  fbdraw::CharGrid grid_;
};

}  // namespace bench
