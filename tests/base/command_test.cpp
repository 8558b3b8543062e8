#include "base/command.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <sstream>

namespace base {
namespace {

int OpenDescriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int n = 0;
  while (readdir(dir) != nullptr) ++n;
  closedir(dir);
  return n;
}

TEST(Command, RunsTheRealUname) {
  utsname u{};
  ASSERT_EQ(uname(&u), 0);
  auto out = RunCommand("uname", {"-s"});
  ASSERT_TRUE(out.ok()) << out.error().Message();
  EXPECT_EQ(*out, std::string(u.sysname) + "\n");
}

TEST(Command, FailuresContributeNothing) {
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {"fbdash-no-such-program", {}, "starting fbdash-no-such-program: No such file or directory"},
      {"false", {}, "running false: exit status 1"},
      {"sh", {"-c", "echo partial; exit 3"}, "running sh: exit status 3"},
      {"sh", {"-c", "kill -TERM $$"}, "running sh: killed by signal 15"},
  };
  // qemu-user runs posix_spawn's vfork-like clone as a fork, so a failed exec comes back
  // as the child's exit status 127 instead of the exec's error.
  const bool emulated = std::getenv("FBDASH_EMULATED") != nullptr;
  for (const auto& c : cases) {
    auto out = RunCommand(c.program, c.args);
    ASSERT_FALSE(out.ok()) << c.program;
    if (emulated && c.program == "fbdash-no-such-program") {
      EXPECT_EQ(out.error().Message(), "running fbdash-no-such-program: exit status 127");
      continue;
    }
    EXPECT_EQ(out.error().Message(), c.want);
  }
}

TEST(Command, ArgumentsReachTheProgramUnchangedWithoutAShell) {
  auto out = RunCommand("printf", {"%s|", "a b", "$HOME", "*"});
  ASSERT_TRUE(out.ok()) << out.error().Message();
  EXPECT_EQ(*out, "a b|$HOME|*|");
}

TEST(Command, StandardErrorIsDroppedAndStandardInputIsEmpty) {
  auto errOnly = RunCommand("sh", {"-c", "echo noise >&2"});
  ASSERT_TRUE(errOnly.ok()) << errOnly.error().Message();
  EXPECT_EQ(*errOnly, "");
  auto input = RunCommand("wc", {"-c"});
  ASSERT_TRUE(input.ok()) << input.error().Message();
  EXPECT_EQ(*input, "0\n");
}

// Far more output than is kept, on both streams: the run still completes normally (no
// broken pipe, no pipe left full) and keeps only the bound.
TEST(Command, BigOutputIsBoundedAndDrained) {
  auto out = RunCommand("sh", {"-c", "head -c 1000000 /dev/zero; head -c 300000 /dev/zero >&2"});
  ASSERT_TRUE(out.ok()) << out.error().Message();
  EXPECT_EQ(out->size(), kMaxCommandOutput);
  auto small = RunCommand("head", {"-c", "100", "/dev/zero"}, 10);
  ASSERT_TRUE(small.ok());
  EXPECT_EQ(small->size(), 10u);
}

TEST(Command, LeavesNoZombieAndNoDescriptor) {
  const int before = OpenDescriptors();
  ASSERT_GT(before, 0);
  (void)RunCommand("uname", {"-s"});
  (void)RunCommand("false", {});
  (void)RunCommand("fbdash-no-such-program", {});
  EXPECT_EQ(OpenDescriptors(), before);
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// The program gets /dev/null and the two pipes as 0, 1 and 2, and no other copy of either
// pipe (a read or write end carries the same pipe:[inode] name). Descriptors that the test
// process itself inherited without close-on-exec are not this code's to close.
TEST(Command, ProgramSeesNoOtherEndOfItsPipes) {
  auto out = RunCommand(
      "sh", {"-c", "for f in /proc/$$/fd/*; do echo \"${f##*/} $(readlink \"$f\")\"; done"});
  ASSERT_TRUE(out.ok()) << out.error().Message();
  std::map<int, std::string> target;
  std::istringstream lines(*out);
  int fd;
  std::string name;
  while (lines >> fd >> name) target[fd] = name;
  ASSERT_EQ(target.count(1), 1u) << *out;
  ASSERT_EQ(target.count(2), 1u) << *out;
  EXPECT_EQ(target[0], "/dev/null");
  for (const auto& [n, t] : target) {
    if (n != 1) {
      EXPECT_NE(t, target[1]) << *out;
    }
    if (n != 2) {
      EXPECT_NE(t, target[2]) << *out;
    }
  }
}

}  // namespace
}  // namespace base
