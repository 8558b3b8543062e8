// salutor: the greeting dashboard.
#include "app/program.h"
#include "hello_screen.h"

int main(int argc, char** argv) {
  // Before anything else: --help and --version open nothing.
  const app::ProgramOptions options = app::ParseCommandLine(
      argc, argv, "salutor",
      "Shows a greeting with the local date and time and the time since boot, below a\n"
      "header with the kernel, the distribution and the time.\n");
  return app::RunProgram(
      {.name = "salutor", .newScreen = [] { return salutor::NewHelloWorldScreen(); }}, options);
}
