// glancer: the system statistics dashboard.
#include "app/program.h"
#include "stat_screen.h"

int main(int argc, char** argv) {
  // Before anything else: --help and --version open nothing.
  const app::ProgramOptions options = app::ParseCommandLine(
      argc, argv, "glancer",
      "Shows the host name, the time since boot, the CPU load, the memory use and the use\n"
      "of the largest file system, each with a meter, below a header with the kernel, the\n"
      "distribution and the time.\n");
  return app::RunProgram(
      {.name = "glancer", .newScreen = [] { return glancer::NewSimpleStatScreen(); }}, options);
}
