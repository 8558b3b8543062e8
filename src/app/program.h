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
  // The cell's leading at that font size on the display; none means `leading` everywhere.
  std::function<fbdraw::Leading(int pixelWidth, int pixelHeight, double fontSize)> leadingFor;
};

// The whole life of a dashboard program: puts the process into a known state (see
// PrepareProcessState), takes SIGINT, SIGTERM, SIGHUP and SIGQUIT, opens the display the
// options name or else the first usable one (waiting for a monitor where a DRM card has
// none connected), uses the options' font size or else chooses one from its pixel size, runs the
// screen below the system header until a signal comes, then stops in order. A display that goes
// away is waited for and, when one is back, the font size and grid are chosen again for its size
// (fbdraw::DisplaySupervisor). Returns the exit status: 0 after an orderly stop on a signal, 1 when
// the dashboard ended on its own; a fatal start-up failure (no display, one another instance draws
// on) ends the process with status 1 instead of returning.
int RunProgram(const ProgramSettings& settings, const ProgramOptions& options = {});

}  // namespace app
