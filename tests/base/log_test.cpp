// What base::Log writes, seen from a process of its own (a forked death test, which also runs
// under qemu-user, where re-executing the test binary fails), whose standard error the test
// reads.
#include "base/log.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace base {
namespace {

// A value with a line end and escape sequences in it stays inside its one line.
TEST(LogDeathTest, AValueCannotForgeALine) {
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        Log("opening framebuffer /dev/fb9\n2027/01/01 00:00:00 Drawing on /dev/fb0\x1b[2J: gone");
        std::_Exit(0);
      },
      testing::ExitedWithCode(0),
      "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} opening framebuffer "
      "/dev/fb9\\\\n2027/01/01 00:00:00 Drawing on /dev/fb0\\\\x1b\\[2J: gone\n$");
}

}  // namespace
}  // namespace base
