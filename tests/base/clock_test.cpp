/*
 * Checks that WeekdayAbbreviation takes 0 as Sunday and wraps by a week either way, so -7 and 7
 * give "Sun".
 */
#include "base/clock.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(WeekdayAbbreviation, CountsFromSunday) {
  const char* want[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  for (int d = 0; d < 7; ++d) {
    EXPECT_EQ(WeekdayAbbreviation(d), want[d]);
    EXPECT_EQ(WeekdayAbbreviation(d + 7), want[d]);
    EXPECT_EQ(WeekdayAbbreviation(d - 7), want[d]);
  }
}

}  // namespace
}  // namespace base
