#pragma once

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/command.h"
#include "base/result.h"
#include "dashboard/screen.h"
#include "fbdraw/model/grid.h"

namespace dashboard {

// The kernel's identification: what `uname -s`, `-n`, `-r` and `-m` print.
struct SystemIdentity {
  std::string sysname, nodename, release, machine;
};
using IdentityFn = std::function<base::Result<SystemIdentity>()>;

// The running kernel's, from the uname system call (the same strings the uname program
// prints, without starting four processes).
base::Result<SystemIdentity> KernelIdentity();

// Puts three rows above a screen: the system identification with the UTC time, the output
// of `uptime` with the local time (only where the zone is not at UTC), and a rule. Texts
// are measured and cut in cells, one per code point, never inside a UTF-8 sequence. On a
// grid where the screen shows every reading (Fits) but would lose some below the header,
// or is too narrow for the UTC time, the header is left out and the screen has the whole
// grid; where the screen does not fit the whole grid either, the header stays.
class HeaderWrapper : public Screen {
 public:
  static constexpr int kHeaderRows = 3;
  // The UTC time's 27 cells and the blank column before it.
  static constexpr int kHeaderColumns = 28;

  // Whether the header goes above the screen on a grid of that size: where the screen fits
  // below it on a grid at least kHeaderColumns wide, or where it does not fit the whole
  // grid either (leaving the header out would not make it fit).
  static bool KeepsHeader(const Screen& screen, int width, int height);
  // The same for a screen that fits as `fits` says.
  static bool KeepsHeader(const std::function<bool(int width, int height)>& fits, int width,
                          int height);

  // wrapped must not be null; a null runner, clock or identity stands for the real one.
  // Starts `lsb_release -ds` (within one command time limit) on a thread of its own, so
  // that it runs while the program opens its display and takes its first sample; the first
  // frame waits for it. A run that failed (too slow on a busy boot, not installed yet) is
  // tried again on that thread once a minute, the frames going on meanwhile.
  HeaderWrapper(std::unique_ptr<Screen> wrapped, std::unique_ptr<base::CommandRunner> runner,
                std::unique_ptr<base::Clock> clock, IdentityFn identity = nullptr);
  // Waits for the lsb_release run, if it still goes on.
  ~HeaderWrapper() override;
  HeaderWrapper(const HeaderWrapper&) = delete;
  HeaderWrapper& operator=(const HeaderWrapper&) = delete;

  double FramesPerSecond() const override { return wrapped_->FramesPerSecond(); }
  // The wrapped screen's needs, which are those of the rows below the header.
  ScreenNeeds Needs() const override { return wrapped_->Needs(); }
  // The wrapped screen's answer, for the grid below the header where one is kept.
  bool Fits(int width, int height) const override;
  // Takes the wrapped screen's sample (for the grids below the header), then, where some grid
  // keeps the header, the header's: the system identification once ("Unknown System" when
  // it fails), the clock and one `uptime` run. When the wrapped screen fails, or the uptime
  // run fails because the runner was cancelled (the program stops), an error is returned and
  // the last sample stays.
  base::Status Sample(std::span<const GridSize> grids) override;
  // Lets the wrapped screen draw into a content grid of the rows below the header (the whole
  // grid where the header is left out), then redraws the whole grid: header above, content
  // below.
  void Draw(fbdraw::CharGrid& grid) const override;

 private:
  void drawHeader(fbdraw::CharGrid& grid) const;
  static constexpr std::chrono::seconds kDistributionRetry{60};

  // The lsb_release run; its answer lands in lsbCache_.
  void readDistribution();
  // Waits for the first lsb_release run (runs it here if its thread could not start).
  void awaitDistribution();
  // Takes a finished run's answer into lsbShown_, and starts another run when the last
  // one failed at least kDistributionRetry before now.
  void refreshDistribution(std::chrono::system_clock::time_point now);

  std::unique_ptr<Screen> wrapped_;
  std::unique_ptr<base::CommandRunner> runner_;
  std::unique_ptr<base::Clock> clock_;
  IdentityFn identity_;
  bool identityRead_ = false;
  std::string unameCache_;
  std::vector<GridSize> below_;  // the wrapped screen's grids, reused by each sample
  // The header's last sample.
  std::time_t now_ = 0;
  base::Result<std::string> uptime_ = base::Error("not run");
  std::mutex lsbMu_;        // guards lsbCache_, lsbDone_ and lsbFailed_
  std::string lsbCache_;    // empty when lsb_release is unavailable; written by lsbThread_
  bool lsbDone_ = false;    // lsbCache_ holds the last run's answer
  bool lsbFailed_ = false;  // the last run failed
  std::string lsbShown_;    // the answer the frames show (the frames' own copy)
  bool lsbAwaited_ = false;
  std::chrono::system_clock::time_point lsbTriedAt_;
  std::thread lsbThread_;  // last: ended before the runner it uses goes
};

std::unique_ptr<HeaderWrapper> NewHeaderWrapper(std::unique_ptr<Screen> wrapped);
std::unique_ptr<HeaderWrapper> NewHeaderWrapper(std::unique_ptr<Screen> wrapped,
                                                std::unique_ptr<base::CommandRunner> runner,
                                                std::unique_ptr<base::Clock> clock,
                                                IdentityFn identity = nullptr);

}  // namespace dashboard
