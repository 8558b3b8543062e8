#include "base/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>

namespace base {
namespace {

// Close reports close's error once and gives the descriptor up either way, so that nothing
// closes it a second time (by then the number may belong to another open file).
TEST(UniqueFd, CloseReportsItsErrorAndGivesTheDescriptorUp) {
  UniqueFd open(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(open.Valid());
  const int number = open.Get();
  EXPECT_TRUE(open.Close().ok());
  EXPECT_FALSE(open.Valid());
  EXPECT_EQ(::fcntl(number, F_GETFD), -1) << "closed";
  EXPECT_TRUE(open.Close().ok()) << "closing none succeeds";

  UniqueFd stale(number);  // no longer open: close fails with EBADF
  const Status st = stale.Close();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Errno(), EBADF);
  EXPECT_FALSE(stale.Valid());
  EXPECT_TRUE(stale.Close().ok());
}

}  // namespace
}  // namespace base
