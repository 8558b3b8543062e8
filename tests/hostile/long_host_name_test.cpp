// Host names as long as the kernel allows (64 characters), set in a UTS namespace of a
// child process; skipped where the namespace may not be made.
#include <gtest/gtest.h>
#include <limits.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "sysstat/sysstat.h"

namespace sysstat {
namespace {

constexpr int kNoNamespace = 77;

// In a child with a host name of its own: the reader's answer, written to the pipe.
void ReportHostNameAs(const std::string& name, int out) {
  if (::unshare(CLONE_NEWUTS) != 0 || ::sethostname(name.data(), name.size()) != 0) {
    ::_exit(kNoNamespace);
  }
  base::Result<std::string> got = LinuxReader().HostName();
  const std::string answer = got.ok() ? "ok " + *got : "error " + got.error().Message();
  (void)!::write(out, answer.data(), answer.size());
  ::_exit(0);
}

TEST(LongHostName, ReadWhole) {
  for (const std::size_t length : {std::size_t{63}, std::size_t{HOST_NAME_MAX}}) {
    std::string name(length, 'x');
    name.front() = 'h';
    name.back() = 'z';
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) ReportHostNameAs(name, fds[1]);
    ::close(fds[1]);
    std::string answer;
    char buf[256];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) answer.append(buf, n);
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kNoNamespace) GTEST_SKIP() << "no permission for a UTS namespace";
    EXPECT_EQ(answer, "ok " + name) << "host name of " << length << " characters";
  }
}

}  // namespace
}  // namespace sysstat
