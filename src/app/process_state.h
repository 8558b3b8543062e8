#pragma once

#include "base/result.h"

namespace app {

// Puts the process into the state the programs rely on, whatever the parent left:
// - descriptors 0, 1 and 2 that are closed are opened on /dev/null, so that no descriptor
//   the program opens later (the framebuffer) takes their place and receives log lines;
// - SIGPIPE is ignored: a write to a pipe whose reader went away fails with EPIPE instead
//   of ending the program;
// - SIGCHLD has its default action: with it ignored, the kernel reaps children itself and
//   waiting for a command fails.
// Must run first, before anything opens a descriptor. Fails only when /dev/null cannot be
// opened in place of a closed standard descriptor.
base::Status PrepareProcessState();

}  // namespace app
