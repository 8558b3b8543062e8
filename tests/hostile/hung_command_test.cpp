// Commands that never end: the run is cut off at its time limit with everything it started.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "base/command.h"

namespace base {
namespace {

using namespace std::chrono_literals;

// Whether pid is gone or only waits to be reaped by whoever adopted it.
bool Ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  const std::size_t paren = text.rfind(')');
  return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'Z';
}

class HungCommand : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/fbdash-hung-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::remove((dir_ + "/pid").c_str());
    ::rmdir(dir_.c_str());
  }
  // The pid the script wrote, once it is there.
  pid_t WrittenPid() {
    std::ifstream in(dir_ + "/pid");
    pid_t pid = 0;
    in >> pid;
    return pid;
  }
  std::string dir_;
};

TEST_F(HungCommand, ProgramThatNeverExitsIsKilledAtTheLimit) {
  const auto start = std::chrono::steady_clock::now();
  auto out = RunCommand("sh", {"-c", "echo $$ >" + dir_ + "/pid; exec sleep 1000"},
                        kMaxCommandOutput, 300ms);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().Message(), "running sh: no exit within 300 ms");
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 10s);
  const pid_t pid = WrittenPid();
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(Ended(pid));
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);  // reaped: nothing left to wait for
  EXPECT_EQ(errno, ECHILD);
}

// Each script writes the pid of the process that would hold the run up. The deadline is
// 2 s; every run must end well before it, or exactly at it where the program itself
// never exits.
TEST_F(HungCommand, OneDeadlineAndAShortGraceCoverTheWholeRun) {
  struct Case {
    const char* name;
    std::string script;
    bool ok;
    std::string result;  // the output, or the error
    bool atDeadline;     // took the whole 2 s
    bool heldEnds;       // the pid written is gone afterwards
  } cases[] = {
      // Closes its output at once, then never exits: the wait for the exit is bounded too.
      {"closes output, never exits", "echo $$ >$D/pid; exec >&- 2>&-; exec sleep 1000", false,
       "running sh: no exit within 2000 ms", true, true},
      // Exits, leaving a member of its group holding the pipe: the output is taken after
      // the grace and the member is killed.
      {"background in the group", "sleep 1000 & echo $! >$D/pid; echo up", true, "up\n", false,
       true},
      // Exits, leaving a grandchild in a session of its own holding the pipe: out of reach,
      // but it costs only the grace.
      {"escaped grandchild", "setsid sleep 1000 & echo $! >$D/pid; echo up", true, "up\n", false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string script = c.script;
    for (std::size_t at; (at = script.find("$D")) != std::string::npos;)
      script.replace(at, 2, dir_);
    const auto start = std::chrono::steady_clock::now();
    auto out = RunCommand("sh", {"-c", script}, {.timeout = 2s});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(out.ok(), c.ok);
    EXPECT_EQ(out.ok() ? *out : out.error().Message(), c.result);
    if (c.atDeadline) {
      EXPECT_GE(took, 2s);
      EXPECT_LT(took, 4s);
    } else {
      EXPECT_LT(took, 1500ms);
    }
    const pid_t pid = WrittenPid();
    ASSERT_GT(pid, 0);
    // A killed process is adopted by the system's reaper, which may take a moment.
    for (int i = 0; i < 100 && c.heldEnds && !Ended(pid); ++i) ::usleep(10000);
    EXPECT_EQ(Ended(pid), c.heldEnds);
    if (!c.heldEnds) ::kill(pid, SIGKILL);
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
  }
}

// A cancellation ends the run in progress at once, with its whole group, and refuses the
// next one.
TEST_F(HungCommand, CancellationKillsTheRunAndRefusesTheNext) {
  CancellationToken cancel;
  std::thread canceller([&] {
    while (WrittenPid() == 0) ::usleep(5000);
    cancel.Cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  auto out = RunCommand("sh",
                        {"-c", "sleep 1000 & echo $! >" + dir_ + "/pid.tmp; mv " + dir_ +
                                   "/pid.tmp " + dir_ + "/pid; wait"},
                        {.cancel = &cancel});
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().Message(), "running sh: cancelled");
  const pid_t pid = WrittenPid();
  for (int i = 0; i < 100 && !Ended(pid); ++i) ::usleep(10000);
  EXPECT_TRUE(Ended(pid));

  std::remove((dir_ + "/pid").c_str());
  auto next = RunCommand("sh", {"-c", "echo $$ >" + dir_ + "/pid"}, {.cancel = &cancel});
  ASSERT_FALSE(next.ok());
  EXPECT_EQ(next.error().Message(), "not starting sh: stopping");
  EXPECT_EQ(WrittenPid(), 0);
}

// Runs that share a deadline: the one that meets it is cut off there, and once it has
// passed none starts.
TEST_F(HungCommand, SharedDeadlineEndsTheRunAndStartsNoMore) {
  auto runner = NewSystemCommandRunner();
  const SteadyTime deadline = std::chrono::steady_clock::now() + 300ms;
  auto slow = runner->RunBy("sleep", {"1000"}, deadline);
  ASSERT_FALSE(slow.ok());
  // The run is allowed what is left of the deadline when it starts: 300 ms, or a little less
  // on a loaded machine.
  int allowed = 0;
  ASSERT_EQ(
      std::sscanf(slow.error().Message().c_str(), "running sleep: no exit within %d ms", &allowed),
      1)
      << slow.error().Message();
  EXPECT_LE(allowed, 300);
  EXPECT_GE(allowed, 200);
  auto late = runner->RunBy("echo", {"hi"}, deadline);
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().Message(), "not starting echo: no time left");
  auto plain = runner->Run("echo", {"hi"});
  ASSERT_TRUE(plain.ok()) << plain.error().Message();
  EXPECT_EQ(*plain, "hi\n");
}

TEST_F(HungCommand, QuickProgramsAreUntouchedByTheLimit) {
  auto out = RunCommand("sh", {"-c", "sleep 0.1; echo done"}, kMaxCommandOutput, 5s);
  ASSERT_TRUE(out.ok()) << out.error().Message();
  EXPECT_EQ(*out, "done\n");
}

}  // namespace
}  // namespace base
