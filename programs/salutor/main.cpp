// salutor: the greeting dashboard.
#include "app/program.h"
#include "hello_screen.h"

int main() {
  return app::RunProgram({
      .name = "salutor",
      .screenName = "Hello World",
      .leading = fbdraw::Leading::kNone,
      .newScreen = [] { return salutor::NewHelloWorldScreen(); },
      .fontSize = salutor::ChooseFontSize,
  });
}
