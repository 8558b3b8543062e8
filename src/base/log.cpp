#include "base/log.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

#include "base/console.h"
#include "base/unique_fd.h"
#include "base/utf8.h"

namespace base {
namespace {

using Clock = std::chrono::steady_clock;

// How long one line may wait for room on its descriptor before it is dropped. A reader
// that stopped reading (a full pipe, a terminal stopped with Ctrl+S) must never hold up a
// frame or the stop.
constexpr std::chrono::milliseconds kLineDeadline{100};

// True when fd has room before the deadline (a deadline in the past polls once).
bool WaitWritable(int fd, Clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd, POLLOUT, 0};
    const int n = ::poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
    if (n < 0 && errno == EINTR) continue;
    return n > 0 && (p.revents & POLLOUT) != 0;
  }
}

// One standard descriptor, written without ever blocking for long.
//
// The descriptor's file status flags are shared with every process that holds the same
// open file (the shell, a service manager, the other programs on the same pipe), so
// O_NONBLOCK is never set on it. Instead:
// - a pipe or a terminal is opened a second time through /proc/self/fd, with O_NONBLOCK on
//   that private open file only; a line of up to PIPE_BUF bytes then goes into a pipe
//   whole or not at all;
// - a socket is written with send(MSG_DONTWAIT);
// - anything else (a regular file, /dev/null), or a pipe that cannot be reopened, is
//   written when poll reports room; a write that the poll let through can still block only
//   when another writer fills the pipe in between, or the line is longer than the room.
class Sink {
 public:
  explicit Sink(int fd) : fd_(fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return;
    if (S_ISSOCK(st.st_mode)) {
      socket_ = true;
    } else if (S_ISFIFO(st.st_mode) || ::isatty(fd)) {
      // fmt, not "..." + std::to_string: g++ 12 at -O3 warns falsely (-Wrestrict) on that.
      const std::string path = fmt::format("/proc/self/fd/{}", fd);
      private_.Reset(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    }
  }

  // Writes the text with as few writes as the descriptor allows (one for a line into a
  // pipe, so lines from different threads never mix). What has not gone out by the
  // deadline is dropped; once a line was dropped, later ones do not wait until one goes
  // out whole again. Errors (EPIPE, EBADF, EIO) drop the text too.
  void Write(std::string_view text) {
    const Clock::time_point deadline =
        Clock::now() + (stuck_.load(std::memory_order_relaxed) ? Clock::duration::zero()
                                                               : Clock::duration(kLineDeadline));
    const bool nonBlocking = socket_ || private_.Valid();
    const int fd = private_.Valid() ? private_.Get() : fd_;
    const char* p = text.data();
    std::size_t left = text.size();
    bool timedOut = false;
    while (left > 0) {
      if (!nonBlocking && !WaitWritable(fd, deadline)) {
        timedOut = true;
        break;
      }
      const ssize_t w =
          socket_ ? ::send(fd, p, left, MSG_DONTWAIT | MSG_NOSIGNAL) : ::write(fd, p, left);
      if (w < 0) {
        if (errno == EINTR) continue;
        if (nonBlocking && (errno == EAGAIN || errno == EWOULDBLOCK)) {
          if (WaitWritable(fd, deadline)) continue;
          timedOut = true;
        }
        break;
      }
      p += w;
      left -= static_cast<std::size_t>(w);
    }
    if (timedOut) {
      stuck_.store(true, std::memory_order_relaxed);
    } else if (left == 0) {
      stuck_.store(false, std::memory_order_relaxed);
    }
  }

 private:
  const int fd_;
  bool socket_ = false;
  UniqueFd private_;                // the private non-blocking open file, when there is one
  std::atomic<bool> stuck_{false};  // the last text ran out of time
};

Sink& StandardError() {
  static Sink sink(STDERR_FILENO);
  return sink;
}

Sink& StandardOutput() {
  static Sink sink(STDOUT_FILENO);
  return sink;
}

}  // namespace

void Log(std::string_view message) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line(stamp, n);
  line.append(EscapeControls(message));
  line.push_back('\n');
  StandardError().Write(line);
}

void Fatal(std::string_view message) {
  Log(message);
  RestoreConsoleForExit();
  std::fflush(stdout);
  ::_exit(1);
}

void Print(std::string_view text) { StandardOutput().Write(text); }

}  // namespace base
