#include "base/console.h"

#include <fcntl.h>
#include <linux/kd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include <gtest/gtest.h>

namespace base {
namespace {

// A pseudo console that reports every mode change as one byte on a pipe ('T' text,
// 'G' graphics), which works from a signal handler and across fork.
class PipeConsole : public ConsoleOps {
 public:
  PipeConsole(int fd, int mode, bool isConsole = true, bool canSet = true)
      : fd_(fd), mode_(mode), isConsole_(isConsole), canSet_(canSet) {}
  bool GetMode(int& mode) override {
    mode = mode_;
    return isConsole_;
  }
  bool SetMode(int mode) override {
    if (!canSet_) return false;
    mode_ = mode;
    const char c = mode == KD_GRAPHICS ? 'G' : 'T';
    (void)!::write(fd_, &c, 1);
    return true;
  }
  void Unblank() override { (void)!::write(fd_, "u", 1); }
  int ActiveTerminal() override { return active; }
  int active = 2;  // the terminal on the screen; the test switches it

 private:
  int fd_;
  int mode_;
  bool isConsole_;
  bool canSet_;
};

class ConsoleGuardTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::pipe2(fds_, O_CLOEXEC | O_NONBLOCK), 0); }
  void TearDown() override {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  std::string Drain() {
    std::string out;
    char buf[64];
    ssize_t n;
    while ((n = ::read(fds_[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }
  int fds_[2];
};

TEST_F(ConsoleGuardTest, SwitchesToGraphicsAndRestoresOnDestruction) {
  auto guard = ConsoleGuard::Acquire(std::make_unique<PipeConsole>(fds_[1], KD_TEXT));
  ASSERT_NE(guard, nullptr);
  EXPECT_EQ(Drain(), "uG");
  guard.reset();
  EXPECT_EQ(Drain(), "T");
}

TEST_F(ConsoleGuardTest, RestoresTheSavedModeOnceOnly) {
  auto guard = ConsoleGuard::Acquire(std::make_unique<PipeConsole>(fds_[1], KD_GRAPHICS));
  ASSERT_NE(guard, nullptr);
  Drain();
  RestoreConsoleForExit();
  EXPECT_EQ(Drain(), "G") << "the saved mode was graphics";
  RestoreConsoleForExit();
  guard.reset();
  EXPECT_EQ(Drain(), "");
}

TEST_F(ConsoleGuardTest, TellsWhenItsTerminalIsBackOnScreen) {
  auto ops = std::make_unique<PipeConsole>(fds_[1], KD_TEXT);
  PipeConsole* console = ops.get();
  auto guard = ConsoleGuard::Acquire(std::move(ops));
  ASSERT_NE(guard, nullptr);
  EXPECT_FALSE(guard->ReturnedToScreen()) << "still on terminal 2";
  console->active = 5;
  EXPECT_FALSE(guard->ReturnedToScreen()) << "another terminal is on the screen";
  EXPECT_FALSE(guard->ReturnedToScreen());
  console->active = 2;
  EXPECT_TRUE(guard->ReturnedToScreen()) << "back: the screen must be drawn whole";
  EXPECT_FALSE(guard->ReturnedToScreen()) << "once only";
  console->active = 0;
  EXPECT_FALSE(guard->ReturnedToScreen()) << "unknown is not a switch";
}

TEST_F(ConsoleGuardTest, NoConsoleMeansNoGuard) {
  EXPECT_EQ(ConsoleGuard::Acquire(nullptr), nullptr);
  EXPECT_EQ(ConsoleGuard::Acquire(std::make_unique<PipeConsole>(fds_[1], KD_TEXT, false)), nullptr);
  EXPECT_EQ(ConsoleGuard::Acquire(std::make_unique<PipeConsole>(fds_[1], KD_TEXT, true, false)),
            nullptr);
  RestoreConsoleForExit();
  EXPECT_EQ(Drain(), "u") << "only the console that answered was unblanked";
  // A later guard still works.
  EXPECT_NE(ConsoleGuard::Acquire(std::make_unique<PipeConsole>(fds_[1], KD_TEXT)), nullptr);
}

TEST_F(ConsoleGuardTest, CrashRestoresThenDiesOfTheSignal) {
  for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE}) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto guard = ConsoleGuard::Acquire(std::make_unique<PipeConsole>(fds_[1], KD_TEXT));
      if (!guard) ::_exit(3);
      ::raise(sig);
      ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "signal " << sig << " status " << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_EQ(Drain(), "uGT") << "signal " << sig;
  }
}

// Signals that end the process by default restore the console first; one that was
// ignored or handled by someone else before the guard stays as it was.
TEST_F(ConsoleGuardTest, EndingSignalRestoresUnlessAlreadyTakenOver) {
  enum class Before { kDefault, kIgnored, kHandled };
  struct Case {
    int sig;
    Before before;
    int exitStatus;  // -1: dies of the signal
    const char* modes;
  } cases[] = {
      {SIGUSR1, Before::kDefault, -1, "uGT"},
      {SIGXFSZ, Before::kDefault, -1, "uGT"},
      {SIGRTMIN + 2, Before::kDefault, -1, "uGT"},
      {SIGALRM, Before::kIgnored, 4, "uGT"},  // survives; the guard restores on destruction
      {SIGUSR2, Before::kHandled, 5, "uG"},   // the earlier handler runs and exits
      // A crash is always the guard's, whatever was there.
      {SIGSEGV, Before::kHandled, -1, "uGT"},
  };
  for (const Case& c : cases) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (c.before == Before::kIgnored) ::signal(c.sig, SIG_IGN);
      if (c.before == Before::kHandled) ::signal(c.sig, [](int) { ::_exit(5); });
      {
        auto guard = ConsoleGuard::Acquire(std::make_unique<PipeConsole>(fds_[1], KD_TEXT));
        if (!guard) ::_exit(3);
        ::raise(c.sig);
      }
      ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (c.exitStatus < 0) {
      ASSERT_TRUE(WIFSIGNALED(status)) << "signal " << c.sig << " status " << status;
      EXPECT_EQ(WTERMSIG(status), c.sig);
    } else {
      ASSERT_TRUE(WIFEXITED(status)) << "signal " << c.sig << " status " << status;
      EXPECT_EQ(WEXITSTATUS(status), c.exitStatus) << "signal " << c.sig;
    }
    EXPECT_EQ(Drain(), c.modes) << "signal " << c.sig;
  }
}

TEST(LinuxConsole, AbsentConsoleIsNotAnError) {
  // Under CI there is usually no virtual console; either way nothing may crash, and a
  // console that is found must report a mode.
  auto ops = OpenLinuxConsole();
  if (ops) {
    int mode = -1;
    EXPECT_TRUE(ops->GetMode(mode));
  }
}

}  // namespace
}  // namespace base
