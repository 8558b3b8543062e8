#include "font/font_weight.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace font {
namespace {

// Weights are given and read back as text; equal names are one number, whichever way
// they were given, and different names never share one.
TEST(FontWeight, NamesReadBackAndEqualNamesAreOneNumber) {
  const std::vector<std::string> names = {
      "",     "regular", "bold",  "thin",      "black",
      "Bold", "REGULAR", "bold ", "condensed", std::string(300, 'w')};
  std::vector<FontWeight> weights;
  for (const std::string& n : names) {
    const FontWeight w(n);
    EXPECT_EQ(w.Name(), n);
    EXPECT_EQ(w, n);
    EXPECT_EQ(FontWeight(n.c_str()), w);
    EXPECT_EQ(FontWeight(std::string_view(n)).Id(), w.Id());
    weights.push_back(w);
  }
  for (std::size_t i = 0; i < weights.size(); ++i) {
    for (std::size_t j = i + 1; j < weights.size(); ++j) {
      EXPECT_NE(weights[i], weights[j]) << names[i] << " / " << names[j];
    }
  }
  EXPECT_EQ(FontWeight().Name(), "");
  EXPECT_EQ(FontWeight(), FontWeight(""));
  EXPECT_NE(FontWeight("bold"), "Bold");
}

// Threads naming the same new weights at once get one number per name.
TEST(FontWeight, ConcurrentNamingAgrees) {
  constexpr int kThreads = 8;
  std::vector<std::vector<std::uint16_t>> got(kThreads);
  {
    std::latch start(kThreads);
    std::vector<std::jthread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        for (int i = 0; i < 50; ++i) {
          const FontWeight w("concurrent-" + std::to_string(i));
          got[t].push_back(w.Id());
          EXPECT_EQ(w.Name(), "concurrent-" + std::to_string(i));
        }
      });
    }
  }
  for (int t = 1; t < kThreads; ++t) EXPECT_EQ(got[t], got[0]);
}

// The table of added names is bounded: past its limit a new name is not kept and reads
// back as the unlisted name, while names kept before stay as they were. Run in a child
// process, since the full table would stay full for the rest of the tests.
TEST(FontWeight, NamesPastTheLimitReadBackAsUnlisted) {
  EXPECT_EXIT(
      {
        const FontWeight early("early");
        for (std::size_t i = 0; i < FontWeight::kMaxAddedNames + 10; ++i) {
          (void)FontWeight("name-" + std::to_string(i));
        }
        const FontWeight late("late");
        const bool ok = early.Name() == "early" && late.Name() == FontWeight::kUnlistedName &&
                        FontWeight("bold").Name() == "bold" &&
                        FontWeight("name-0").Name() == "name-0";
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        const std::string big(FontWeight::kMaxAddedBytes / 2 + 1, 'x');
        const FontWeight first(big);
        const FontWeight second(big + "y");
        std::exit(first.Name() == big && second.Name() == FontWeight::kUnlistedName ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace font
