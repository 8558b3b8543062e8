/*
 * Builds a Result from a plain value and from an Error, and checks which of the two each holds.
 */
#include "base/result.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Result, ValueOrError) {
  Result<int> good = 3;
  Result<int> bad = Error("bad");
  EXPECT_TRUE(good.ok());
  EXPECT_EQ(*good, 3);
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "bad");
  Status s = Ok();
  EXPECT_TRUE(s.ok());
}

}  // namespace
}  // namespace base
