#pragma once

#include <functional>
#include <memory>
#include <string>

#include "fbdraw/font_metrics.h"
#include "fbdraw/interfaces.h"

namespace app {

// What tells one program from the other: its name in the log lines, its screen and its
// character cell height.
struct ProgramSettings {
  std::string name;        // "Starting <name>...", "<name> exited cleanly"
  std::string screenName;  // the carousel's name for the screen
  fbdraw::Leading leading = fbdraw::Leading::kNone;
  std::function<std::unique_ptr<fbdraw::FrameGenerator>()> newScreen;
};

// The whole life of a dashboard program: puts the process into a known state (see
// PrepareProcessState), takes SIGINT, SIGTERM, SIGHUP and SIGQUIT, opens the first usable
// framebuffer, runs the screen below the system header at font size 24 until a signal
// comes, then stops in order. Returns the exit status: 0 after an orderly stop; a fatal
// start-up failure ends the process with status 1 instead of returning.
int RunProgram(const ProgramSettings& settings);

}  // namespace app
