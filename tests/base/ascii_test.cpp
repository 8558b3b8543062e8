#include "base/ascii.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(TrimSpace, Table) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"  Debian GNU/Linux 12 \n", "Debian GNU/Linux 12"},
      {"a  b", "a  b"},                            // inner space stays
      {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},  // no-break space is not ASCII space
      {std::string_view("\0x\0", 3), std::string_view("\0x\0", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace base
