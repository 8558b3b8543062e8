/*
 * Draws one Screen's content on every display that currently shows, from a single thread paced by
 * a ticker. As the listener of ScreenFrames, it keeps a grid for each shown display in shown_,
 * guarded by mu_. A frame copies those entries under the lock, samples and draws without it, then
 * offers WriteFrame only the grids whose version is still current. Stop is final: it raises a
 * one-shot signal and joins the thread.
 */
#include "dashboard/dashboard.h"

#include <fmt/printf.h>

#include <cstdint>
#include <system_error>
#include <vector>

#include "base/log.h"
#include "dashboard/font_choice.h"

namespace dashboard {

namespace {

constexpr double kMaxFramesPerSecond = 1000;

}  // namespace

std::chrono::nanoseconds FramePeriod(double framesPerSecond) {
  double fps = framesPerSecond;
  // The negated test also catches NaN, which fails every comparison; NaN, zero and negative rates
  // all become 1 frame per second.
  if (!(fps > 0)) fps = 1;
  if (fps > kMaxFramesPerSecond) fps = kMaxFramesPerSecond;
  const double period = 1e9 / fps;
  // Compared as a double before the cast, because a tiny rate gives a period that does not fit in
  // 64 bits. A rate of 50 gives 20,000,000 ns.
  if (period >= static_cast<double>(base::Ticker::kMaxPeriod.count())) {
    return base::Ticker::kMaxPeriod;
  }
  return std::chrono::nanoseconds(static_cast<std::int64_t>(period));
}

Dashboard::Dashboard(Screen& screen, fbdraw::ScreenFrames& frames, std::optional<double> fontSize)
    : screen_(screen),
      frames_(frames),
      fontSize_(fontSize),
      ticker_(FramePeriod(screen_.FramesPerSecond())) {
  frames_.SetListener(this);
}

Dashboard::~Dashboard() {
  // The thread uses this object's members, so it must have ended before they are destroyed.
  Stop();
  frames_.SetListener(nullptr);
}

FontChoice Dashboard::fontFor(std::pair<int, int> pixelSize) const {
  const ScreenNeeds needs = screen_.Needs();
  // A configured size replaces only the chosen one; the leading is still fitted, and needs the
  // final size.
  const double size =
      fontSize_ ? *fontSize_ : ChooseFontSize(needs, pixelSize.first, pixelSize.second);
  return {size, ChooseLeading(needs, pixelSize.first, pixelSize.second, size)};
}

void Dashboard::ScreenShown(const fbdraw::ScreenId& id, std::pair<int, int> pixelSize) {
  const FontChoice font = fontFor(pixelSize);
  const auto [pixelWidth, pixelHeight] = pixelSize;
  std::lock_guard lock(mu_);
  // The old entry goes first, so a failure below leaves the screen without a grid rather than with
  // one of an outdated size.
  shown_.erase(id);
  // The lines are printed once for each screen, font and display size, however often the
  // screen shows again at that size.
  const std::tuple<double, fbdraw::Leading, int, int> printing{font.size, font.leading, pixelWidth,
                                                               pixelHeight};
  auto last = printed_.find(id);
  const bool print = last == printed_.end() || last->second != printing;
  auto cell = print ? fbdraw::CalculateCharDimensions(kFontFamily, font.size, font.leading)
                    : fbdraw::MeasureCharDimensions(kFontFamily, font.size, font.leading);
  if (!cell.ok()) {
    base::Log("No frames on " + id.Name() +
              ": calculating char dimensions: " + cell.error().Message());
    return;
  }
  if (print) {
    base::Print(fmt::sprintf("Font size: %.0f, Char dimensions: %dx%d pixels\n", font.size,
                             cell->Width, cell->Height));
  }
  auto size =
      fbdraw::CalculateGridSize(pixelWidth, pixelHeight, kFontFamily, font.size, font.leading);
  if (!size.ok()) {
    base::Log("No frames on " + id.Name() + ": " + size.error().Message());
    return;
  }
  if (print) {
    base::Print(fmt::sprintf("Display: %dx%d pixels, Grid: %dx%d chars\n", pixelWidth, pixelHeight,
                             size->first, size->second));
    // Recorded only once both measurements succeeded, so after a failure the next showing prints
    // again.
    printed_[id] = printing;
  }
  auto grid = std::make_shared<fbdraw::CharGrid>(fbdraw::NewCharGrid(size->first, size->second));
  grid->FontSize = font.size;
  grid->CharWidth = cell->Width;
  grid->CharHeight = cell->Height;
  // The new version makes a grid that frame copied earlier for this screen count as stale.
  shown_[id] = Shown{id, font, std::move(grid), nextVersion_++};
}

void Dashboard::ScreenGone(const fbdraw::ScreenId& id) {
  std::lock_guard lock(mu_);
  shown_.erase(id);
}

void Dashboard::DrawNow() {
  // The tick must be hurried before the wake: a thread woken first could read the old tick and go
  // back to sleep until then.
  ticker_.Hurry();
  stop_.Wake();
}

std::optional<FontChoice> Dashboard::FontOf(const fbdraw::ScreenId& id) const {
  std::lock_guard lock(mu_);
  auto it = shown_.find(id);
  if (it == shown_.end()) return std::nullopt;
  return it->second.font;
}

std::optional<GridSize> Dashboard::GridOf(const fbdraw::ScreenId& id) const {
  std::lock_guard lock(mu_);
  auto it = shown_.find(id);
  if (it == shown_.end()) return std::nullopt;
  return GridSize{it->second.grid->Width, it->second.grid->Height};
}

base::Status Dashboard::Start() {
  // stop_ cannot be lowered again, so a stopped dashboard never restarts.
  if (stop_.IsRaised()) return base::CancellationToken::Err();
  try {
    thread_ = std::jthread([this] { run(); });
  } catch (const std::system_error& e) {
    return base::Error::Wrap("starting the frame thread", base::Error::FromErrno(e.code().value()));
  }
  return base::Ok();
}

void Dashboard::Stop() {
  stop_.Raise();  // does nothing when already raised
  ticker_.Stop();
  // run watches stop_, not jthread's own stop token, so joining without the Raise above would
  // block forever. A dashboard never started, or already joined, skips this.
  if (thread_.joinable()) thread_.join();
}

void Dashboard::run() {
  // The first frame is drawn at once instead of one period after the start.
  frame();
  while (base::WaitSignalOrTick(stop_, ticker_) == base::Wake::kTick) frame();
}

void Dashboard::frame() {
  drawing_.clear();
  sizes_.clear();
  {
    std::lock_guard lock(mu_);
    for (const auto& [id, shown] : shown_) {
      // The copy shares ownership of the grid, so it survives ScreenGone erasing the entry during
      // the drawing.
      drawing_.push_back(shown);
      sizes_.push_back({shown.grid->Width, shown.grid->Height});
    }
  }
  // Nothing shows: no readings are taken until a screen does.
  if (drawing_.empty()) return;
  // A failed sample draws nothing; the next tick tries again.
  if (!screen_.Sample(sizes_).ok()) return;
  // Each grid is touched by this thread only: a screen shown again meanwhile gets a new one.
  for (Shown& shown : drawing_) screen_.Draw(*shown.grid);
  (void)frames_.WriteFrame([this](const fbdraw::ScreenId& id) -> fbdraw::CharGrid* {
    // The lock covers only the lookup; drawing_ keeps the returned grid alive afterwards. If
    // version 4 was drawn and the screen has since been shown again as version 5, it gets nullptr,
    // as the old grid may have the wrong dimensions.
    std::lock_guard lock(mu_);
    auto now = shown_.find(id);
    if (now == shown_.end()) return nullptr;
    for (Shown& shown : drawing_) {
      if (shown.id == id && shown.version == now->second.version) return shown.grid.get();
    }
    return nullptr;
  });
  // The grids of screens gone meanwhile go now, on this thread.
  drawing_.clear();
}

}  // namespace dashboard
