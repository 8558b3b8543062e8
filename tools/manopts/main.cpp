// fbdash-manopts: the options' texts of src/app/options.cpp for the man pages and the
// README, so that an option added there shows in --help, both man pages and the README.
//   fbdash-manopts --roff FILE          writes the man pages' OPTIONS entries to FILE
//   fbdash-manopts --readme FILE        puts the table of options into FILE between its markers
//   fbdash-manopts --check-readme FILE  exit status 1 when FILE's table is not the options'
// Exit status 2 on a wrong command line, 1 on any other failure, with the reason.
#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "app/options.h"
#include "option_pages.h"

namespace {

int fail(const std::string& message) {
  fmt::print(stderr, "fbdash-manopts: {}\n", message);
  return 1;
}

bool readFile(const std::string& path, std::string& text, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buffer;
  if (in) buffer << in.rdbuf();
  if (!in) {
    error = fmt::format("reading {}: {}", path, std::strerror(errno));
    return false;
  }
  text = buffer.str();
  return true;
}

bool writeFile(const std::string& path, std::string_view text, std::string& error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    error = fmt::format("writing {}: {}", path, std::strerror(errno));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc == 3 ? argv[1] : "";
  if (mode != "--roff" && mode != "--readme" && mode != "--check-readme") {
    fmt::print(stderr, "usage: fbdash-manopts --roff|--readme|--check-readme FILE\n");
    return 2;
  }
  const std::string path = argv[2];
  std::string error;
  if (mode == "--roff") {
    const base::Result<std::string> roff = manopts::RoffOptions(app::OptionTexts());
    if (!roff) return fail(roff.error().Message());
    return writeFile(path, *roff, error) ? 0 : fail(error);
  }

  const base::Result<std::string> table = manopts::MarkdownOptions(app::OptionTexts());
  if (!table) return fail(table.error().Message());
  std::string text;
  if (!readFile(path, text, error)) return fail(error);
  const base::Result<std::string> updated = manopts::ReplaceBetweenMarkers(text, *table);
  if (!updated) return fail(fmt::format("{}: {}", path, updated.error().Message()));
  if (*updated == text) return 0;
  if (mode == "--check-readme") {
    return fail(fmt::format(
        "{}: the table of options is not that of src/app/options.cpp; it should read\n{}"
        "(fbdash-manopts --readme {} puts it there)",
        path, *table, path));
  }
  return writeFile(path, *updated, error) ? 0 : fail(error);
}
