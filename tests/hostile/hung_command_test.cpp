// Commands that never end: the run is cut off at its time limit with everything it started.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>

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

// The program exits at once, but what it started in the background keeps its output open:
// the run ends at the limit and takes the background process with it.
TEST_F(HungCommand, BackgroundProcessHoldingTheOutputIsKilledToo) {
  const auto start = std::chrono::steady_clock::now();
  auto out = RunCommand("sh", {"-c", "sleep 1000 & echo $! >" + dir_ + "/pid; echo up"},
                        kMaxCommandOutput, 300ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  ASSERT_FALSE(out.ok());
  const pid_t pid = WrittenPid();
  ASSERT_GT(pid, 0);
  // Killed; adopted by the system's reaper, which may take a moment.
  for (int i = 0; i < 100 && !Ended(pid); ++i) ::usleep(10000);
  EXPECT_TRUE(Ended(pid));
}

TEST_F(HungCommand, QuickProgramsAreUntouchedByTheLimit) {
  auto out = RunCommand("sh", {"-c", "sleep 0.1; echo done"}, kMaxCommandOutput, 5s);
  ASSERT_TRUE(out.ok()) << out.error().Message();
  EXPECT_EQ(*out, "done\n");
}

}  // namespace
}  // namespace base
