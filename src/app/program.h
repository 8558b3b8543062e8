#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/options.h"
#include "dashboard/screen.h"

namespace app {

// What tells one program from the other: its name in the log lines and its screen, whose
// needs (dashboard::Screen::Needs) choose each display's font size and leading.
struct ProgramSettings {
  std::string name;  // "Starting <name>...", "<name> exited cleanly"
  std::function<std::unique_ptr<dashboard::Screen>()> newScreen;
};

// The whole life of a dashboard program, in three steps: open (the process's start state,
// SIGINT, SIGTERM, SIGHUP and SIGQUIT taken, the header, the display the options name or
// else the first usable one, waiting for a monitor where a DRM card has none connected),
// take the console, run the screen below the system header until a signal comes. Each thing
// taken is given back, in reverse order, on every way out. A display that goes away is waited
// for and, when one is back, the font size and grid are chosen again for its size
// (fbdraw::DisplaySupervisor). Returns the exit status: 0 after an orderly stop on a signal
// (or a stop while waiting for a display), 1 on a start-up failure (no display, one another
// instance draws on), logged.
int RunProgram(const ProgramSettings& settings, const ProgramOptions& options = {});

}  // namespace app
