#pragma once

#include <ctime>
#include <memory>
#include <string>

#include "base/clock.h"
#include "base/command.h"
#include "base/result.h"
#include "fbdraw/model/interfaces.h"

namespace fbdraw {

// Puts three rows above a screen: the system identification with the UTC time, the output
// of `uptime` with the local time (only where the zone is not at UTC), and a rule. Texts
// are measured and cut in cells, one per code point, never inside a UTF-8 sequence.
class HeaderWrapper : public FrameGenerator {
 public:
  static constexpr int kHeaderRows = 3;

  // wrapped must not be null; a null runner or clock stands for the real one.
  HeaderWrapper(std::unique_ptr<FrameGenerator> wrapped,
                std::unique_ptr<base::CommandRunner> runner, std::unique_ptr<base::Clock> clock);

  double FramesPerSecond() override { return wrapped_->FramesPerSecond(); }
  // Keeps the size, reads the system identification (`uname -s`, `-n`, `-r`, `-m`) and
  // the distribution (`lsb_release -ds`) once, all five runs within one command time
  // limit, then initialises the wrapped screen with
  // the rows below the header (0 when the grid has fewer than three rows).
  base::Status Init(int width, int height) override;
  // Lets the wrapped screen draw into a fresh content grid, runs `uptime`, then redraws the
  // whole grid: header above, content below. When the wrapped screen fails, or the uptime
  // run fails because the runner was cancelled (the program stops), an error is returned
  // and the grid is left as it was.
  base::Status GenerateFrame(CharGrid& grid) override;

 private:
  void drawHeader(CharGrid& grid, std::time_t now, const base::Result<std::string>& uptime);

  std::unique_ptr<FrameGenerator> wrapped_;
  std::unique_ptr<base::CommandRunner> runner_;
  std::unique_ptr<base::Clock> clock_;
  int width_ = 0;   // whole grid, as given to Init
  int height_ = 0;  // whole grid, header included
  std::string unameCache_;
  std::string lsbCache_;  // empty when lsb_release is unavailable
};

std::unique_ptr<HeaderWrapper> NewHeaderWrapper(std::unique_ptr<FrameGenerator> wrapped);
std::unique_ptr<HeaderWrapper> NewHeaderWrapper(std::unique_ptr<FrameGenerator> wrapped,
                                                std::unique_ptr<base::CommandRunner> runner,
                                                std::unique_ptr<base::Clock> clock);

}  // namespace fbdraw
