#include "dashboard/header_wrapper.h"

#include <fmt/format.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <string_view>
#include <system_error>

#include "base/ascii.h"
#include "base/utf8.h"
#include "fbdraw/model/grid_writer.h"

namespace dashboard {

namespace {

std::string_view TrimQuotes(std::string_view s) {
  const std::size_t first = s.find_first_not_of('"');
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of('"') - first + 1);
}

// A line of another program's output as the header shows it: trimmed, with control
// characters as spaces.
std::string Clean(std::string_view text) { return base::ControlsToSpaces(base::TrimSpace(text)); }

int Cells(std::string_view text) { return static_cast<int>(base::CountCodePoints(text)); }

// The text whole when it takes at most limit cells; otherwise its first limit - 3 cells
// (none when the limit is below 3) and "...".
std::string Fit(std::string_view text, int limit) {
  if (Cells(text) <= limit) return std::string(text);
  const auto keep = static_cast<std::size_t>(std::max(0, limit - 3));
  return std::string(base::PrefixCodePoints(text, keep)) + "...";
}

// "Mon 2024-01-15 10:30:00 <zone>": the instant shifted by offsetSeconds, then the zone.
std::string Stamp(std::time_t instant, long offsetSeconds, std::string_view zone) {
  const std::time_t shifted = instant + offsetSeconds;
  std::tm t{};
  gmtime_r(&shifted, &t);
  return fmt::format("{} {:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d} {}",
                     base::WeekdayAbbreviation(t.tm_wday), t.tm_year + 1900, t.tm_mon + 1,
                     t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, zone);
}

// Copies the content grid into grid from row top down, as far as grid reaches.
void PlaceContent(fbdraw::CharGrid& grid, const fbdraw::CharGrid& content, int top) {
  for (int y = 0; y < content.Height; ++y) {
    for (int x = 0; x < content.Width; ++x) {
      if (grid.Contains(x, y + top)) grid.At(x, y + top) = content.At(x, y);
    }
  }
}

}  // namespace

base::Result<SystemIdentity> KernelIdentity() {
  utsname u{};
  if (::uname(&u) != 0) return base::Error::Wrap("uname", base::Error::FromErrno(errno));
  return SystemIdentity{u.sysname, u.nodename, u.release, u.machine};
}

HeaderWrapper::HeaderWrapper(std::unique_ptr<Screen> wrapped,
                             std::unique_ptr<base::CommandRunner> runner,
                             std::unique_ptr<base::Clock> clock, IdentityFn identity)
    : wrapped_(std::move(wrapped)),
      runner_(runner ? std::move(runner) : base::NewSystemCommandRunner()),
      clock_(clock ? std::move(clock) : base::NewSystemClock()),
      identity_(identity ? std::move(identity) : IdentityFn(KernelIdentity)) {
  try {
    lsbThread_ = std::thread([this] { readDistribution(); });
  } catch (const std::system_error&) {
    // Run when the first frame needs it instead.
  }
}

HeaderWrapper::~HeaderWrapper() {
  if (lsbThread_.joinable()) lsbThread_.join();
}

std::unique_ptr<HeaderWrapper> NewHeaderWrapper(std::unique_ptr<Screen> wrapped) {
  return NewHeaderWrapper(std::move(wrapped), nullptr, nullptr);
}

std::unique_ptr<HeaderWrapper> NewHeaderWrapper(std::unique_ptr<Screen> wrapped,
                                                std::unique_ptr<base::CommandRunner> runner,
                                                std::unique_ptr<base::Clock> clock,
                                                IdentityFn identity) {
  return std::make_unique<HeaderWrapper>(std::move(wrapped), std::move(runner), std::move(clock),
                                         std::move(identity));
}

void HeaderWrapper::readDistribution() {
  const base::SteadyTime deadline = std::chrono::steady_clock::now() + base::kCommandTimeout;
  auto out = runner_->RunBy("lsb_release", {"-ds"}, deadline);
  std::lock_guard lock(lsbMu_);
  if (out.ok()) lsbCache_ = Clean(TrimQuotes(base::TrimSpace(*out)));
  // A run stopped because the program stops is not tried again.
  lsbFailed_ = !out.ok() && !runner_->Cancelled();
  lsbDone_ = true;
}

void HeaderWrapper::awaitDistribution() {
  if (lsbAwaited_) return;
  lsbAwaited_ = true;
  if (lsbThread_.joinable()) lsbThread_.join();
  bool done = false;
  {
    std::lock_guard lock(lsbMu_);
    done = lsbDone_;
  }
  if (!done) readDistribution();
  lsbTriedAt_ = clock_->Now();
}

void HeaderWrapper::refreshDistribution(std::chrono::system_clock::time_point now) {
  {
    std::lock_guard lock(lsbMu_);
    if (!lsbDone_) return;  // a run goes on
    lsbShown_ = lsbCache_;
    // The wall clock may be set back: a try "in the future" counts as due.
    if (!lsbFailed_ || (now - lsbTriedAt_ < kDistributionRetry && now >= lsbTriedAt_)) return;
    lsbDone_ = false;
  }
  if (lsbThread_.joinable()) lsbThread_.join();
  lsbTriedAt_ = now;
  try {
    lsbThread_ = std::thread([this] { readDistribution(); });
  } catch (const std::system_error&) {
    std::lock_guard lock(lsbMu_);
    lsbDone_ = true;  // tried again a minute later
  }
}

bool HeaderWrapper::KeepsHeader(const Screen& screen, int width, int height) {
  return KeepsHeader([&screen](int w, int h) { return screen.Fits(w, h); }, width, height);
}

bool HeaderWrapper::KeepsHeader(const std::function<bool(int width, int height)>& fits, int width,
                                int height) {
  if (!fits(width, height)) return true;
  return width >= kHeaderColumns && fits(width, height - kHeaderRows);
}

bool HeaderWrapper::Fits(int width, int height) const {
  return wrapped_->Fits(width,
                        KeepsHeader(*wrapped_, width, height) ? height - kHeaderRows : height);
}

base::Status HeaderWrapper::Sample(std::span<const GridSize> grids) {
  below_.clear();
  bool kept = false;
  for (const GridSize& g : grids) {
    const bool keeps = KeepsHeader(*wrapped_, g.columns, g.rows);
    kept = kept || keeps;
    below_.push_back({g.columns, keeps ? std::max(0, g.rows - kHeaderRows) : g.rows});
  }
  if (auto s = wrapped_->Sample(below_); !s.ok()) return s;
  // Without the header nothing runs for it.
  if (!kept) return base::Ok();
  if (!identityRead_) {
    identityRead_ = true;
    if (base::Result<SystemIdentity> id = identity_(); id.ok()) {
      // A field that is empty still takes its place (and its separating space), as an empty
      // line of `uname -n` did.
      unameCache_ = Clean(id->sysname) + ' ' + Clean(id->nodename) + ' ' + Clean(id->release) +
                    ' ' + Clean(id->machine);
    } else {
      unameCache_ = "Unknown System";
    }
  }
  awaitDistribution();
  // One instant for both times.
  const std::chrono::system_clock::time_point instant = clock_->Now();
  refreshDistribution(instant);
  base::Result<std::string> uptime = runner_->Run("uptime", {});
  // A run refused or killed because the program stops says nothing about the machine: no
  // frame rather than one that shows a blank uptime as the last picture.
  if (!uptime.ok() && runner_->Cancelled()) {
    return base::Error::Wrap("no frame while stopping", uptime.error());
  }
  now_ = std::chrono::system_clock::to_time_t(instant);
  uptime_ = std::move(uptime);
  return base::Ok();
}

void HeaderWrapper::Draw(fbdraw::CharGrid& grid) const {
  const int width = std::max(0, grid.Width);
  const int height = std::max(0, grid.Height);
  const int headerRows = KeepsHeader(*wrapped_, width, height) ? kHeaderRows : 0;
  fbdraw::CharGrid content = fbdraw::NewCharGrid(width, std::max(0, height - headerRows));
  content.FontSize = grid.FontSize;
  content.FontFamily = grid.FontFamily;
  wrapped_->Draw(content);
  grid.Clear(fbdraw::Black);
  if (headerRows > 0) drawHeader(grid);
  PlaceContent(grid, content, headerRows);
}

void HeaderWrapper::drawHeader(fbdraw::CharGrid& grid) const {
  const int w = std::max(0, grid.Width);
  const std::time_t now = now_;
  const base::Result<std::string>& uptime = uptime_;
  fbdraw::GridWriter writer = fbdraw::NewGridWriter(grid);
  writer.MoveAbs(0, 0).SetColor(fbdraw::Gray60);

  std::string system = unameCache_;
  if (!lsbShown_.empty()) system += " " + lsbShown_;

  const std::string utc = Stamp(now, 0, "UTC");
  const int utcCells = Cells(utc);

  // One blank column is left before the UTC text.
  writer.Write("%s", Fit(system, w - utcCells - 1));

  const base::ZoneInfo zone = clock_->LocalZone(std::chrono::system_clock::from_time_t(now));
  std::string local;
  if (zone.OffsetSeconds != 0) local = Stamp(now, zone.OffsetSeconds, base::ZoneName(zone));

  writer.MoveAbs(0, 1);
  if (uptime.ok()) {
    const int limit = local.empty() ? w - 1 : w - Cells(local) - 1;
    writer.Write("%s", Fit(Clean(*uptime), limit));
  }

  writer.MoveAbs(std::max(0, w - utcCells), 0).Write("%s", utc);
  if (!local.empty()) writer.MoveAbs(std::max(0, w - Cells(local)), 1).Write("%s", local);

  writer.MoveAbs(0, 2).SetColor(fbdraw::Gray30);
  for (int x = 0; x < w; ++x) writer.Write("%s", "\u2500");
}

}  // namespace dashboard
