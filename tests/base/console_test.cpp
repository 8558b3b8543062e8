#include "base/console.h"

#include <fcntl.h>
#include <linux/kd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "support/pipe_console.h"

namespace base {
namespace {

using fbtest::ConsoleRefusals;
using fbtest::PipeConsole;

constexpr SwitchSignals kSignals{40, 41};

class ConsoleGuardTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::pipe2(fds_, O_CLOEXEC | O_NONBLOCK), 0); }
  void TearDown() override {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  std::string Drain() { return fbtest::DrainPipe(fds_[0]); }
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

// Switches come to the process before graphics mode is set, and go back to the kernel
// before the mode is restored; a switch still waiting for its answer is let go then.
TEST_F(ConsoleGuardTest, TakesSwitchesAndGivesThemBack) {
  auto ops = std::make_unique<PipeConsole>(fds_[1], KD_TEXT);
  PipeConsole* console = ops.get();
  auto guard = ConsoleGuard::Acquire(std::move(ops), kSignals);
  ASSERT_NE(guard, nullptr);
  EXPECT_TRUE(guard->TakesSwitches());
  EXPECT_EQ(Drain(), "uPG");
  EXPECT_FALSE(guard->AllowSwitchAway()) << "nothing pending";
  console->pending = true;
  EXPECT_TRUE(guard->AllowSwitchAway());
  guard->AcknowledgeReturn();
  EXPECT_EQ(Drain(), "rRK");
  guard.reset();
  EXPECT_EQ(Drain(), "rAT");

  ops = std::make_unique<PipeConsole>(fds_[1], KD_TEXT);
  ops->pending = true;
  guard = ConsoleGuard::Acquire(std::move(ops), kSignals);
  ASSERT_NE(guard, nullptr);
  guard.reset();
  EXPECT_EQ(Drain(), "uPGRAT") << "the pending switch goes ahead";
}

TEST_F(ConsoleGuardTest, ConsoleThatRefusesSwitchesIsGuardedAsBefore) {
  auto ops = std::make_unique<PipeConsole>(fds_[1], KD_TEXT);
  ops->canSwitch = false;
  auto guard = ConsoleGuard::Acquire(std::move(ops), kSignals);
  ASSERT_NE(guard, nullptr);
  EXPECT_FALSE(guard->TakesSwitches());
  guard.reset();
  EXPECT_EQ(Drain(), "uGT");
  // Graphics refused: the switches go back at once and there is no guard.
  EXPECT_EQ(ConsoleGuard::Acquire(
                std::make_unique<PipeConsole>(fds_[1], KD_TEXT, ConsoleRefusals{.setMode = true}),
                kSignals),
            nullptr);
  EXPECT_EQ(Drain(), "uPA");
}

TEST_F(ConsoleGuardTest, OnScreenWhenItsTerminalIsActiveOrEitherIsUnknown) {
  struct Case {
    int own, active;
    bool onScreen;
  } cases[] = {{2, 2, true}, {2, 5, false}, {2, 0, true}, {0, 5, true}};
  for (const Case& c : cases) {
    auto ops = std::make_unique<PipeConsole>(fds_[1], KD_TEXT);
    ops->own = c.own;
    PipeConsole* console = ops.get();
    auto guard = ConsoleGuard::Acquire(std::move(ops), kSignals);
    ASSERT_NE(guard, nullptr);
    console->active = c.active;
    EXPECT_EQ(guard->OnScreen(), c.onScreen) << "own " << c.own << " active " << c.active;
  }
}

// Stop, fatal failure and crash, each while another terminal is on the screen: both modes
// are restored and nothing else is asked of the console, so the user stays where they are.
TEST_F(ConsoleGuardTest, EveryWayOutRestoresBothModesWhileAway) {
  enum Way { kStop, kFatal, kCrash };
  for (Way way : {kStop, kFatal, kCrash}) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto ops = std::make_unique<PipeConsole>(fds_[1], KD_TEXT);
      PipeConsole* console = ops.get();
      auto guard = ConsoleGuard::Acquire(std::move(ops), kSignals);
      if (!guard) ::_exit(3);
      console->pending = true;
      if (!guard->AllowSwitchAway()) ::_exit(4);
      if (way == kStop) {
        guard.reset();
        ::_exit(0);
      }
      if (way == kFatal) {
        RestoreConsoleForExit();
        ::_exit(1);
      }
      ::raise(SIGSEGV);
      ::_exit(6);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (way == kCrash) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == (way == kStop ? 0 : 1))
          << "way " << way << " status " << status;
    }
    EXPECT_EQ(Drain(), "uPGRrAT") << "way " << way;
  }
}

TEST_F(ConsoleGuardTest, NoConsoleMeansNoGuard) {
  EXPECT_EQ(ConsoleGuard::Acquire(nullptr), nullptr);
  EXPECT_EQ(ConsoleGuard::Acquire(std::make_unique<PipeConsole>(
                fds_[1], KD_TEXT, ConsoleRefusals{.notAConsole = true})),
            nullptr);
  EXPECT_EQ(ConsoleGuard::Acquire(
                std::make_unique<PipeConsole>(fds_[1], KD_TEXT, ConsoleRefusals{.setMode = true})),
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

// A terminal found in graphics mode while this program holds the display was left so by an
// instance that died: it is given back in text mode with the kernel's switching, whether
// the switches were taken or not. Without that knowledge the mode found is kept.
TEST_F(ConsoleGuardTest, GraphicsModeLeftByADeadInstanceIsGivenBackAsText) {
  auto guard = ConsoleGuard::Acquire(std::make_unique<PipeConsole>(fds_[1], KD_GRAPHICS), kSignals,
                                     FoundGraphics::kLeftOver);
  ASSERT_NE(guard, nullptr);
  EXPECT_EQ(Drain(), "uPG");
  guard.reset();
  EXPECT_EQ(Drain(), "rAT");

  auto ops = std::make_unique<PipeConsole>(fds_[1], KD_GRAPHICS);
  ops->canSwitch = false;
  guard = ConsoleGuard::Acquire(std::move(ops), kSignals, FoundGraphics::kLeftOver);
  ASSERT_NE(guard, nullptr);
  Drain();
  guard.reset();
  EXPECT_EQ(Drain(), "AT") << "switching goes back to the kernel even though it was not taken";

  guard = ConsoleGuard::Acquire(std::make_unique<PipeConsole>(fds_[1], KD_TEXT), kSignals,
                                FoundGraphics::kLeftOver);
  Drain();
  guard.reset();
  EXPECT_EQ(Drain(), "rAT") << "a text terminal is restored as before";
}

}  // namespace
}  // namespace base
