#include "app/shutdown_signals.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

namespace app {
namespace {

// Real signals sent to the process reach the handlers on the waiting thread: the stop
// signal once, the switch signals before and after it. Run in a child, whose blocked
// signals and waiting thread leave the test process as it was.
TEST(ShutdownSignals, SwitchSignalsAreServedBeforeAndAfterTheStop) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::mutex mu;
    std::condition_variable cv;
    std::string seen;  // guarded by mu
    auto note = [&](char c) {
      std::lock_guard lock(mu);
      seen.push_back(c);
      cv.notify_all();
    };
    auto signals =
        ShutdownSignals::Start([&] { note('S'); }, {[&] { note('R'); }, [&] { note('A'); }});
    if (!signals.ok()) ::_exit(1);
    const base::SwitchSignals vt = ShutdownSignals::Switches();
    // One at a time, each after the last was handled: pending signals are read lowest
    // number first, not in the order sent.
    for (int sig : {vt.release, vt.acquire, SIGTERM, SIGINT, vt.release}) {
      std::unique_lock lock(mu);
      const std::size_t before = seen.size();
      ::kill(::getpid(), sig);
      if (sig == SIGINT) {
        // Absorbed: give it time to be read, then go on.
        cv.wait_for(lock, std::chrono::milliseconds(100));
        continue;
      }
      if (!cv.wait_for(lock, std::chrono::seconds(20), [&] { return seen.size() > before; })) {
        break;
      }
    }
    std::lock_guard lock(mu);
    (void)!::write(fds[1], seen.data(), seen.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string got;
  char buf[16];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(got, "RASR");
}

}  // namespace
}  // namespace app
