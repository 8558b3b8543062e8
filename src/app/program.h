#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/options.h"
#include "fbdraw/model/font_metrics.h"
#include "fbdraw/model/interfaces.h"

namespace app {

// What tells one program from the other: its name in the log lines, its screen, its
// character cell height and the font size its layout needs on a display of a given size.
struct ProgramSettings {
  std::string name;        // "Starting <name>...", "<name> exited cleanly"
  std::string screenName;  // the carousel's name for the screen
  fbdraw::Leading leading = fbdraw::Leading::kNone;
  std::function<std::unique_ptr<fbdraw::FrameGenerator>()> newScreen;
  // The font size for the display's pixel width and height; none means 24.
  std::function<double(int pixelWidth, int pixelHeight)> fontSize;
};

// The whole life of a dashboard program: puts the process into a known state (see
// PrepareProcessState), takes SIGINT, SIGTERM, SIGHUP and SIGQUIT, opens the display the
// options name (or the first usable one), uses the options' font size or else chooses one
// from the display's pixel size, runs the screen below the system header until a signal
// comes, then stops in order. Returns the exit status: 0 after an orderly stop; a fatal
// start-up failure ends the process with status 1 instead of returning.
int RunProgram(const ProgramSettings& settings, const ProgramOptions& options = {});

}  // namespace app
