// fbemu-png: questions and checks about a screen image (PNG or PPM).
//   fbemu-png IMAGE QUESTION...          prints the answer
//   fbemu-png IMAGE -e CHECK [-e CHECK]  prints each outcome; exit 1 when any fails
// Exit status 2: the image cannot be read or a question is malformed.
#include <cstdio>
#include <string>
#include <vector>

#include "image.h"
#include "query.h"

namespace {

int Usage() {
  std::fputs(
      "usage: fbemu-png IMAGE QUESTION...\n"
      "       fbemu-png IMAGE -e 'QUESTION OP EXPECTED' [-e ...]\n"
      "questions: size | pixel X Y | colours [X Y W H] | histogram [X Y W H]\n"
      "           count RRGGBB [X Y W H] | bbox [RRGGBB [X Y W H]] | save OUT.png\n"
      "operators: = != < <= > >=\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  fbemu::Image image;
  std::string error;
  if (!fbemu::ReadImage(argv[1], &image, &error)) {
    std::fprintf(stderr, "fbemu-png: %s\n", error.c_str());
    return 2;
  }
  std::vector<std::string> args(argv + 2, argv + argc);
  if (args[0] != "-e") {
    std::string answer;
    if (!fbemu::Answer(image, args, &answer, &error)) {
      std::fprintf(stderr, "fbemu-png: %s\n", error.c_str());
      return 2;
    }
    std::printf("%s\n", answer.c_str());
    return 0;
  }
  bool all = true;
  for (std::size_t i = 0; i < args.size(); i += 2) {
    if (args[i] != "-e" || i + 1 >= args.size()) return Usage();
    bool passed = false;
    std::string message;
    if (!fbemu::Check(image, args[i + 1], &passed, &message)) {
      std::fprintf(stderr, "fbemu-png: %s\n", message.c_str());
      return 2;
    }
    std::printf("%s\n", message.c_str());
    all = all && passed;
  }
  return all ? 0 : 1;
}
