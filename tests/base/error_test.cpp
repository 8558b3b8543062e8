#include "base/error.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "base/sync.h"

namespace base {
namespace {

TEST(Error, WrapKeepsCause) {
  Error e = Error::Wrap("opening framebuffer /dev/fb0", Error::FromErrno(ENOENT));
  EXPECT_EQ(e.Message(), "opening framebuffer /dev/fb0: No such file or directory");
  ASSERT_NE(e.Cause(), nullptr);
  EXPECT_EQ(e.Cause()->Message(), "No such file or directory");
  EXPECT_EQ(e.Errno(), ENOENT);
  EXPECT_EQ(Error("plain").Cause(), nullptr);
}

// A cancellation is recognised by its kind, also under the contexts added on its way up,
// and never by its text.
TEST(Error, KindSurvivesWrapping) {
  const Error canceled = CancellationToken::Err();
  EXPECT_EQ(canceled.Kind(), ErrorKind::kCanceled);
  EXPECT_TRUE(canceled.Is(ErrorKind::kCanceled));

  const Error wrapped = Error::Wrap("running screen", Error::Wrap("frame", canceled));
  EXPECT_EQ(wrapped.Kind(), ErrorKind::kFailure);
  EXPECT_TRUE(wrapped.Is(ErrorKind::kCanceled));

  EXPECT_FALSE(Error("context canceled").Is(ErrorKind::kCanceled));
  EXPECT_FALSE(Error::Wrap("x", Error::FromErrno(EINTR)).Is(ErrorKind::kCanceled));
}

}  // namespace
}  // namespace base
