#include "stat_screen.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string_view>
#include <utility>

#include "base/log.h"
#include "base/utf8.h"
#include "fbdraw/model/grid_writer.h"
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

// What a failed reading shows in place of its value and detail line, and the colour of
// that text and of its empty meter.
constexpr std::string_view kNotAvailable = "n/a";
fbdraw::RGBA unavailableColor() { return layout::Color("gray50"); }

// The names of SimpleStatScreen's readings in its log lines, in the order of its enum.
constexpr std::array<std::string_view, 5> kReadingNames = {"Uptime", "CPU usage", "CPU description",
                                                           "Memory", "Filesystem"};

template <typename T>
const base::Error* failureOf(const base::Result<T>& r) {
  return r ? nullptr : &r.error();
}

// The one value a reader gives for the whole machine.
base::Result<double> machineValue(const base::Result<std::vector<double>>& values) {
  if (!values) return values.error();
  if (values->empty()) return base::Error("reading cpu times: no value");
  return values->front();
}

}  // namespace

bool StandardLayoutFits(int width, int height) {
  return width >= kStandardMinColumns && height >= kStandardMinRows;
}

bool CompactLayoutFits(int width, int height) {
  return width >= kCompactLayoutMinColumns && height >= kCompactLayoutRows;
}

StatRows PlanCompactRows(int height) {
  StatRows rows;
  if (height < kCompactLayoutRows) return rows;
  rows.host = 0;
  int y = 1;
  if (height == kCompactLayoutRows) {
    rows.uptime = 0;
  } else {
    rows.uptime = y++;
  }
  int left = height - y - 3;
  const int details = std::min(3, left);
  left -= details;
  if (left > 0) {
    ++y;
    --left;
  }
  const int gap = left >= 2 ? 1 : 0;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) y += gap;
    rows.reading[i] = y++;
    if (i < details) rows.detail[i] = y++;
  }
  return rows;
}

StatRows PlanStatRows(int height, ReadingRows readings) {
  const bool readingsFit = readings == ReadingRows::kShown;
  StatRows rows;
  // Rows 0 and 1 hold the margin and the frame's top edge, the last two its bottom edge.
  const int bottom = height - 3;
  if (bottom >= 10) {
    // Two blank rows before and between the sections where the grid has room, fewer on a
    // shorter one.
    const int gap = std::clamp((height - 13) / 3, 0, 2);
    rows.host = 3;
    rows.uptime = 4;
    if (!readingsFit) return rows;
    for (int i = 0, y = 5 + gap; i < 3; ++i, y += 2 + gap) {
      rows.reading[i] = y;
      rows.detail[i] = y + 1;
    }
    return rows;
  }
  // Every row inside the frame, 2 to bottom, is shared out by priority.
  int left = std::max(0, bottom - 1);
  const int shown = readingsFit ? std::min(3, left) : 0;
  left -= shown;
  const bool host = left > 0;
  left -= host ? 1 : 0;
  const bool uptime = left > 0;
  left -= uptime ? 1 : 0;
  const int details = std::min(shown, left);
  left -= details;
  // Spare rows: one above the host line, one before the readings.
  int y = 2;
  if (left > 0) {
    ++y;
    --left;
  }
  if (host) rows.host = y++;
  if (uptime) rows.uptime = y++;
  if (left > 0) ++y;
  for (int i = 0; i < shown; ++i) {
    rows.reading[i] = y++;
    if (i < details) rows.detail[i] = y++;
  }
  return rows;
}

std::string ShortenDetail(std::string_view text, int cells) {
  if (cellsOf(text) <= cells) return std::string(text);
  // A leading path ("/srv/...: 1.0 GB / 2.0 GB") gives way first: cut in its middle, it
  // leaves the figures after it whole; with no room for even "/...x", they go alone.
  if (text.starts_with('/')) {
    // The last ": ": a mount point may hold one itself, the figures never do.
    const std::size_t colon = text.rfind(": ");
    if (colon != std::string_view::npos) {
      const std::string_view path = text.substr(0, colon);
      const std::string_view rest = text.substr(colon);
      constexpr std::string_view kEllipsis = "...";
      constexpr int kLeastPath = 2 + static_cast<int>(kEllipsis.size());  // a first, a last
      const int room = cells - cellsOf(rest);
      if (room < kLeastPath) return ShortenDetail(rest.substr(2), cells);
      const auto kept = static_cast<std::size_t>(room) - kEllipsis.size();
      const std::size_t head = kept / 2;  // the end, which names the mount, gets the odd one
      const std::string_view tail = path.substr(
          base::PrefixCodePoints(path, base::CountCodePoints(path) - (kept - head)).size());
      return std::string(base::PrefixCodePoints(path, head)) + std::string(kEllipsis) +
             std::string(tail) + std::string(rest);
    }
  }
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

SimpleStatScreen::SimpleStatScreen(std::shared_ptr<sysstat::Reader> reader, LogSink log)
    : reader_(std::move(reader)),
      log_(log ? std::move(log) : LogSink(base::Log)),
      last_{base::Error("not read"), base::Error("not read"), base::Error("not read"),
            base::Error("not read"), base::Error("not read"), base::Error("not read")} {}

std::unique_ptr<SimpleStatScreen> NewSimpleStatScreen() {
  return std::make_unique<SimpleStatScreen>();
}

dashboard::ScreenNeeds SimpleStatScreen::Needs() const { return kStatScreenNeeds; }

base::Status SimpleStatScreen::Sample(std::span<const dashboard::GridSize> grids) {
  (void)grids;
  last_ = read();
  return base::Ok();
}

base::Result<std::chrono::nanoseconds> SimpleStatScreen::getSystemUptime() {
  return reader_->Uptime();
}

base::Result<std::string> SimpleStatScreen::getCPUInfo() {
  base::Result<sysstat::CPUSummaryStat> info = reader_->CPUSummary();
  if (!info) return info.error();
  const int logical = info->Logical;
  const int physical = info->Physical;
  const double f = info->Mhz;
  if (!(f > 0)) return base::Sprintf("%d cores, %d threads", physical, logical);
  const std::string freq =
      f >= 1000 ? base::Sprintf("%.2f GHz", f / 1000) : base::Sprintf("%.0f MHz", f);
  return base::Sprintf("%d cores, %d threads @ %s", physical, logical, freq);
}

base::Result<FilesystemUsage> SimpleStatScreen::getLargestFilesystemUsageWithDetails() {
  // The reader's own table: the candidates are views of its mount points, kept alive by it
  // for this call, and their vector keeps its room from frame to frame.
  base::Result<std::shared_ptr<const std::vector<sysstat::PartitionStat>>> parts =
      reader_->PartitionTable(sysstat::MountSet::kReal);
  if (!parts) return parts.error();
  candidates_.clear();
  for (const sysstat::PartitionStat& p : **parts) {
    if (hasPrefix(p.Mountpoint, "/proc") || hasPrefix(p.Mountpoint, "/sys") ||
        hasPrefix(p.Mountpoint, "/dev") || hasPrefix(p.Mountpoint, "/run")) {
      continue;
    }
    if (p.Fstype == "tmpfs" || p.Fstype == "devtmpfs") continue;
    candidates_.push_back(p.Mountpoint);
  }
  // All asked at once: the reader asks each filesystem once, in one batch, and the paths
  // that reach one filesystem share its answer.
  reader_->UsagesByPlace(candidates_, usages_);
  std::uint64_t largest = 0;
  std::size_t chosen = 0;
  const base::Error* lastFailure = nullptr;  // of the filesystems left out
  for (std::size_t i = 0; i < candidates_.size() && i < usages_.answerOf.size(); ++i) {
    const base::Result<sysstat::UsageStat>& usage = usages_.answers[usages_.answerOf[i]];
    if (!usage) {
      lastFailure = &usage.error();
      continue;
    }
    if (usage->Total > largest) {
      chosen = i;
      largest = usage->Total;
    }
  }
  if (largest > 0) {
    const sysstat::UsageStat& u = *usages_.answers[usages_.answerOf[chosen]];
    return FilesystemUsage{std::string(candidates_[chosen]), u.UsedPercent, u.Used, u.Total};
  }
  if (lastFailure) return *lastFailure;
  return base::Error("finding the largest filesystem: no real filesystem with a size is mounted");
}

void SimpleStatScreen::noteReading(Reading reading, const base::Error* failure) {
  const bool failed = failure != nullptr;
  if (failing_[reading] == failed) return;
  failing_[reading] = failed;
  const std::string name(kReadingNames[reading]);
  log_(failed ? name + " reading failed, shown as n/a: " + failure->Message()
              : name + " reading recovered");
}

SimpleStatScreen::Readings SimpleStatScreen::read() {
  Readings r{reader_->HostName(),     getSystemUptime(),       base::Error("not read"),
             base::Error("not read"), base::Error("not read"), base::Error("not read")};
  noteReading(kUptime, failureOf(r.uptime));
  r.cpu = machineValue(reader_->CPUPercent(kCPUSampleInterval));
  r.cpuInfo = getCPUInfo();
  noteReading(kCPUUsage, failureOf(r.cpu));
  noteReading(kCPUDescription, failureOf(r.cpuInfo));
  r.memory = reader_->VirtualMemory();
  noteReading(kMemory, failureOf(r.memory));
  r.filesystem = getLargestFilesystemUsageWithDetails();
  noteReading(kFilesystem, failureOf(r.filesystem));
  return r;
}

namespace {

std::string memoryDetail(const sysstat::VirtualMemoryStat& mem) {
  return fbdraw::Sprintf("%s / %s", layout::Bytes(mem.Used), layout::Bytes(mem.Total));
}

std::string filesystemDetail(const FilesystemUsage& fs) {
  return fbdraw::Sprintf("%s: %s / %s", fs.Mountpoint, layout::Bytes(fs.Used),
                         layout::Bytes(fs.Total));
}

// A meter of the compact layout: upper half blocks for the filled part, a heavy line low in
// the cell for the rest, all in the meter's colour. Both lie inside a cell as high as the
// font size, where the full block and the shade of the standard meters reach a third of a
// cell into the row below.
void compactMeter(layout::Draw& d, int x, int y, int cells, double percent, fbdraw::RGBA colour) {
  const int filled = fbdraw::MeterFill(std::clamp(percent, 0.0, 100.0), cells);
  std::string runes;
  for (int i = 0; i < cells; ++i) runes += i < filled ? "\u2580" : "\u2501";
  d.Color(colour);
  d.WriteText(x, y, runes);
}

// The compact layout (see CompactLayoutFits) on the whole grid.
void drawCompact(layout::Draw& d, int w, int h, const std::string& host,
                 const base::Result<std::chrono::nanoseconds>& uptime,
                 const std::array<std::optional<double>, 3>& percents,
                 const std::array<std::optional<std::string>, 3>& details) {
  const StatRows rows = PlanCompactRows(h);
  const std::string duration =
      uptime ? sysstat::FormatDuration(*uptime) : std::string(kNotAvailable);
  // The uptime text: "Uptime: ..." on a row of its own where it fits, else "up ...", else
  // the duration alone.
  std::string uptimeText = "up " + duration;
  if (rows.uptime != rows.host && cellsOf("Uptime: " + duration) <= w) {
    uptimeText = "Uptime: " + duration;
  }
  if (cellsOf(uptimeText) > w) uptimeText = duration;
  const int uptimeCells = cellsOf(uptimeText);
  const auto drawUptime = [&](int x) {
    d.Color(layout::Color("gray60"));
    d.WriteText(x, rows.uptime, uptimeText);
    if (!uptime) {
      d.Color(unavailableColor());
      d.WriteText(x + uptimeCells - cellsOf(kNotAvailable), rows.uptime, kNotAvailable);
    }
  };
  // The host name, shortened with "..." to the room it has.
  const int hostRoom = rows.uptime == rows.host ? w - uptimeCells - 1 : w;
  std::string hostText = host;
  if (cellsOf(hostText) > hostRoom) {
    hostText = hostRoom > 3 ? std::string(base::PrefixCodePoints(
                                  hostText, static_cast<std::size_t>(hostRoom - 3))) +
                                  "..."
                            : std::string();
  }
  d.Color(layout::Color("cyan"));
  d.Bold();
  if (rows.uptime == rows.host) {
    d.WriteText(0, rows.host, hostText);
    d.Plain();
    drawUptime(w - uptimeCells);
  } else {
    d.WriteTextCentered(rows.host, hostText);
    d.Plain();
    drawUptime(d.CenterColumn(static_cast<std::size_t>(uptimeCells)));
  }

  static constexpr std::array<std::string_view, 3> kLabels = {"CPU", "Mem", "FS"};
  static constexpr std::array<std::string (*)(double), 3> kColours = {getCPUColor, getMemoryColor,
                                                                      getFSColor};
  // Label in columns 0 to 3, value in 4 to 7, meter from kCompactLayoutMeterColumn.
  constexpr int valueColumn = 4;
  const int meterCells = w - kCompactLayoutMeterColumn;
  for (std::size_t i = 0; i < 3; ++i) {
    const int y = rows.reading[i];
    d.Color(layout::Color("white"));
    d.WriteText(0, y, kLabels[i]);
    if (percents[i]) {
      const double p = *percents[i];
      d.WriteText(valueColumn, y, fbdraw::Sprintf("%3.0f%%", p));
      compactMeter(d, kCompactLayoutMeterColumn, y, meterCells, p, layout::Color(kColours[i](p)));
    } else {
      d.Color(unavailableColor());
      d.WriteText(valueColumn + kCompactValueCells - cellsOf(kNotAvailable), y, kNotAvailable);
      compactMeter(d, kCompactLayoutMeterColumn, y, meterCells, 0, unavailableColor());
    }
    if (rows.detail[i] < 0) continue;
    d.Color(details[i] ? layout::Color("gray60") : unavailableColor());
    d.WriteText(1, rows.detail[i],
                details[i] ? ShortenDetail(*details[i], w - 1) : std::string(kNotAvailable));
  }
}

}  // namespace

void SimpleStatScreen::Draw(fbdraw::CharGrid& grid) const {
  const int w = grid.Width;
  const int h = grid.Height;
  layout::Draw d(grid);
  d.Clear();
  const Readings& r = last_;
  const base::Result<std::string>& host = r.host;
  const base::Result<std::chrono::nanoseconds>& uptime = r.uptime;
  const base::Result<double>& cpu = r.cpu;
  const base::Result<std::string>& cpuInfo = r.cpuInfo;
  const base::Result<sysstat::VirtualMemoryStat>& mem = r.memory;
  const base::Result<FilesystemUsage>& fs = r.filesystem;

  if (!StandardLayoutFits(w, h) && CompactLayoutFits(w, h)) {
    drawCompact(d, w, h, host ? *host : std::string(), uptime,
                {cpu ? std::optional(*cpu) : std::nullopt,
                 mem ? std::optional(mem->UsedPercent) : std::nullopt,
                 fs ? std::optional(fs->UsedPercent) : std::nullopt},
                {cpuInfo ? std::optional(*cpuInfo) : std::nullopt,
                 mem ? std::optional(memoryDetail(*mem)) : std::nullopt,
                 fs ? std::optional(filesystemDetail(*fs)) : std::nullopt});
    return;
  }

  // The frame's inside: columns 2 to right, rows 2 to bottom. Nothing is drawn outside it,
  // so the frame never replaces a cell of a text or a meter.
  const int right = w - 3;
  const int bottom = h - 3;
  const auto rowInside = [&](int y) { return y >= 2 && y <= bottom; };
  // A reading's label, value and meter go in the wide layout's columns while its meter keeps
  // kMinWideMeterCells there, otherwise in compact columns near the frame's left edge.
  const bool compact = right - kMeterColumn + 1 < kMinWideMeterCells;
  const int labelColumn = compact ? kCompactLabelColumn : kLabelColumn;
  const int valueColumn = compact ? kCompactValueColumn : kValueColumn;
  const int meterColumn = compact ? kCompactMeterColumn : kMeterColumn;
  const int detailColumn = compact ? kCompactLabelColumn + 2 : kLabelColumn + 2;
  // The meter ends before the frame's edge; its filled cells stay in proportion to its width.
  const int meterCells = std::min(kMeterCells, right - meterColumn + 1);
  const StatRows rows =
      PlanStatRows(h, meterCells >= kMinMeterCells ? ReadingRows::kShown : ReadingRows::kNone);
  // Texts that are shown whole or not at all: labels and values.
  const auto whole = [&](int x, int y, const std::string& text) {
    if (rowInside(y) && x + cellsOf(text) - 1 <= right) d.WriteText(x, y, text);
  };
  const auto detail = [&](int y, const std::string& text) {
    if (rowInside(y)) d.WriteText(detailColumn, y, ShortenDetail(text, right - detailColumn + 1));
  };
  const auto meter = [&](int y, double percent, fbdraw::RGBA color) {
    if (rowInside(y) && meterCells > 0) {
      d.Grid(meterColumn, y, kMeterCells + 1, 1).Bar(0, 0, meterCells, percent, color);
    }
  };
  const int cpuRow = rows.reading[0], memRow = rows.reading[1], fsRow = rows.reading[2];

  // Host line, centred: a host name too long for the frame is shortened, with "...".
  const int insideCells = w - 4;
  d.Color(layout::Color("cyan"));
  d.Bold();
  std::string hostLine = fbdraw::Sprintf("%s: info", host ? *host : std::string());
  if (cellsOf(hostLine) > insideCells) {
    hostLine = insideCells > 3 ? std::string(base::PrefixCodePoints(
                                     hostLine, static_cast<std::size_t>(insideCells - 3))) +
                                     "..."
                               : std::string();
  }
  if (rowInside(rows.host)) d.WriteTextCentered(rows.host, hostLine);
  d.Plain();

  // Uptime line.
  d.Color(layout::Color("gray60"));
  const std::string uptimeLine =
      uptime ? fbdraw::Sprintf("Uptime: %s", sysstat::FormatDuration(*uptime))
             : "Uptime: " + std::string(kNotAvailable);
  if (rowInside(rows.uptime) && cellsOf(uptimeLine) <= insideCells) {
    d.WriteTextCentered(rows.uptime, uptimeLine);
    if (!uptime) {
      d.Color(unavailableColor());
      d.WriteText(d.CenterColumn(uptimeLine.size()) + cellsOf("Uptime: "), rows.uptime,
                  kNotAvailable);
    }
  }

  // A section: the label, the percentage and its meter on row y, the detail line on row
  // detailRow. A
  // reading that failed shows "n/a" where its percentage ends and as its detail, with an
  // empty meter, all in grey.
  const auto section = [&](int y, int detailRow, std::string_view label,
                           std::optional<double> percent, std::string (*colorOf)(double),
                           std::optional<std::string> details) {
    d.Color(layout::Color("white"));
    whole(labelColumn, y, std::string(label));
    if (percent) {
      whole(valueColumn, y, fbdraw::Sprintf("%6.1f%%", *percent));
      meter(y, *percent, layout::Color(colorOf(*percent)));
    } else {
      d.Color(unavailableColor());
      // "%6.1f%%" takes seven cells.
      whole(valueColumn + 7 - cellsOf(kNotAvailable), y, std::string(kNotAvailable));
      meter(y, 0, unavailableColor());
    }
    d.Color(details ? layout::Color("gray60") : unavailableColor());
    detail(detailRow, details ? *details : std::string(kNotAvailable));
  };

  // CPU.
  section(cpuRow, rows.detail[0], "CPU Usage:", cpu ? std::optional(*cpu) : std::nullopt,
          getCPUColor, cpuInfo ? std::optional(*cpuInfo) : std::nullopt);

  // Memory.
  section(memRow, rows.detail[1], "Memory:", mem ? std::optional(mem->UsedPercent) : std::nullopt,
          getMemoryColor, mem ? std::optional(memoryDetail(*mem)) : std::nullopt);

  // Filesystem.
  section(fsRow, rows.detail[2], "Filesystem:", fs ? std::optional(fs->UsedPercent) : std::nullopt,
          getFSColor, fs ? std::optional(filesystemDetail(*fs)) : std::nullopt);

  // Frame, drawn last.
  d.Grid(2, 2, w - 4, h - 4).Border(layout::Color("gray30"));
}

}  // namespace glancer
