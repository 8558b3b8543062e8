// glancer: the system statistics dashboard.
#include "app/program.h"
#include "stat_screen.h"

int main() {
  return app::RunProgram({
      .name = "glancer",
      .screenName = "Simple Stats",
      .leading = fbdraw::Leading::kThreePixels,
      .newScreen = [] { return glancer::NewSimpleStatScreen(); },
      .fontSize = glancer::ChooseFontSize,
  });
}
