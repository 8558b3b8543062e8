#include "base/log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include "base/console.h"

namespace base {
namespace {

// One line goes out in one write, so lines from different threads never mix; the loop
// only continues a write that a signal or a full pipe cut short.
void WriteAll(int fd, std::string_view text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t w = ::write(fd, p, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += w;
    left -= static_cast<std::size_t>(w);
  }
}

}  // namespace

void Log(std::string_view message) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line(stamp, n);
  line.append(message);
  line.push_back('\n');
  WriteAll(STDERR_FILENO, line);
}

void Fatal(std::string_view message) {
  Log(message);
  RestoreConsoleForExit();
  std::fflush(stdout);
  ::_exit(1);
}

void Print(std::string_view text) { WriteAll(STDOUT_FILENO, text); }

}  // namespace base
