/*
 * Follows a font size through three stages: 26.6 fixed-point formatting and rounding, the
 * character cell built on them, and the whole cells that fit a screen. The tables put inputs on
 * both sides of a rounding step. CalculateCharDimensions prints its numbers, so calls run inside
 * Captured, while CalculateGridSize must print nothing and reports a cell without area as an
 * error.
 */
#include "fbdraw/model/font_metrics.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace fbdraw {
namespace {

// Runs fn with standard output captured (the metrics line is written to fd 1 directly).
template <typename Fn>
std::string Captured(Fn&& fn) {
  // Googletest allows one stdout capture at a time, so fn must not capture by itself.
  testing::internal::CaptureStdout();
  fn();
  return testing::internal::GetCapturedStdout();
}

TEST(Format26_6, PlainTextForm) {
  // The part after the colon counts 64ths in two digits: 922 = 14 * 64 + 26. The sign is written
  // separately, so -1 keeps its minus before a zero whole part, and INT32_MIN needs a magnitude
  // that int32 cannot hold.
  struct Case {
    std::int32_t v;
    const char* want;
  } cases[] = {
      {922, "14:26"},
      {1536, "24:00"},
      {0, "0:00"},
      {5, "0:05"},
      {63, "0:63"},
      {-922, "-14:26"},
      {-1, "-0:01"},
      {INT32_MAX, "33554431:63"},
      {INT32_MIN, "-33554432:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(Format26_6(c.v), c.want) << c.v;
}

TEST(Round26_6, HalvesGoUp) {
  // Halves go towards positive infinity, not away from zero: 928 is 14.5 and gives 15, -928 gives
  // -14, and only -929 reaches -15.
  struct Case {
    std::int32_t v;
    int want;
  } cases[] = {{928, 15}, {-928, -14}, {927, 14}, {-929, -15}, {31, 0}, {32, 1}, {-32, 0}};
  for (const auto& c : cases) EXPECT_EQ(Round26_6(c.v), c.want) << c.v;
}

TEST(CalculateCharDimensions, SizeTableForBothFamilies) {
  // The width is the rounded advance less one: 24 points * 600/1000 = 14.4, or 14:26, which rounds
  // to 14 and gives 13. Sizes of zero or below are measured as 12 points.
  struct Case {
    double size;
    const char* advance;
    int width;
    const char* height;
    int cellHeight;  // with the three pixels of leading
  } cases[] = {
      {12, "7:13", 6, "12:00", 15},   {14, "8:26", 7, "14:00", 17},
      {16, "9:38", 9, "16:00", 19},   {20, "12:00", 11, "20:00", 23},
      {24, "14:26", 13, "24:00", 27}, {24.5, "14:45", 14, "24:32", 28},
      {32, "19:13", 18, "32:00", 35}, {0, "7:13", 6, "12:00", 15},
      {-7.5, "7:13", 6, "12:00", 15},
  };
  for (const char* family : {"ibmplexmono", "sourcecodepro"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << family << " " << c.size);
      // Starting from an error makes the test fail if the call never assigns a result.
      base::Result<CharDimensions> d = base::Error("not run");
      const std::string out =
          Captured([&] { d = CalculateCharDimensions(family, c.size, Leading::kThreePixels); });
      ASSERT_TRUE(d.ok()) << d.error().Message();
      EXPECT_EQ(d->Width, c.width);
      EXPECT_EQ(d->Height, c.cellHeight);
      EXPECT_EQ(out, std::string("Font metrics: advance=") + c.advance +
                         " (rounded=" + std::to_string(c.width) + "), height=" + c.height +
                         " (rounded=" + std::to_string(c.cellHeight) + ", with +3 leading)\n");
    }
  }
}

TEST(CalculateCharDimensions, WithoutLeading) {
  base::Result<CharDimensions> d = base::Error("not run");
  const std::string out =
      Captured([&] { d = CalculateCharDimensions("ibmplexmono", 24, Leading::kNone); });
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->Width, 13);
  EXPECT_EQ(d->Height, 24);
  EXPECT_EQ(out, "Font metrics: advance=14:26 (rounded=13), height=24:00 (rounded=24)\n");
}

TEST(CalculateCharDimensions, UnrecognisedFamilyIsMeasuredOnTheFallbackFace) {
  // The fallback face is proportional: its M is wider than the monospace families' 600
  // of 1000 units, and the height still comes from the size alone.
  base::Result<CharDimensions> d = base::Error("not run");
  const std::string out =
      Captured([&] { d = CalculateCharDimensions("IBMPlexMono", 24, Leading::kThreePixels); });
  ASSERT_TRUE(d.ok()) << d.error().Message();
  // 20:45 rounds up to 21, and one less is 20.
  EXPECT_EQ(d->Width, 20);
  EXPECT_EQ(d->Height, 27);
  EXPECT_EQ(out,
            "Font metrics: advance=20:45 (rounded=20), height=24:00 (rounded=27, with +3 "
            "leading)\n");
}

TEST(CalculateCharDimensions, TinySizesGiveEmptyCellsWithoutError) {
  // Neighbouring sizes straddle a step of the width. 2.4921875 points are 159.5 64ths, taken as
  // 160; 600/1000 of that is 96, or 1.5 pixels, which rounds to 2 and gives 1. 2.49 gives 159,
  // then 95, and ends at 0.
  struct Case {
    double size;
    int width;
  } cases[] = {{2.4921875, 1}, {2.49, 0}, {1, 0}, {0.8203125, 0}, {0.82, -1}, {0.01, -1}};
  for (const auto& c : cases) {
    base::Result<CharDimensions> d = base::Error("not run");
    Captured([&] { d = CalculateCharDimensions("ibmplexmono", c.size, Leading::kNone); });
    ASSERT_TRUE(d.ok()) << c.size;
    EXPECT_EQ(d->Width, c.width) << c.size;
  }
}

TEST(CalculateGridSize, WholeCellsThatFit) {
  // Division drops the remainder: 1920 / 13 = 147.7 gives 147 columns. A screen smaller than one
  // cell gives zeros, not an error.
  struct Case {
    int w, h;
    Leading leading;
    int cols, rows;
  } cases[] = {
      {1920, 1080, Leading::kThreePixels, 147, 40},
      {1920, 1080, Leading::kNone, 147, 45},
      {1280, 720, Leading::kThreePixels, 98, 26},
      {12, 26, Leading::kThreePixels, 0, 0},  // not even one cell
      {13, 27, Leading::kThreePixels, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    base::Result<std::pair<int, int>> size = base::Error("not run");
    const std::string out =
        Captured([&] { size = CalculateGridSize(c.w, c.h, "ibmplexmono", 24, c.leading); });
    ASSERT_TRUE(size.ok()) << size.error().Message();
    EXPECT_EQ(size->first, c.cols);
    EXPECT_EQ(size->second, c.rows);
    EXPECT_EQ(out, "");  // the frame loop prints the metrics, once
  }
}

TEST(CalculateGridSize, EmptyCellIsAnError) {
  struct Case {
    double size;
    const char* want;
  } cases[] = {{1, "invalid character cell size 0x4"}, {0.5, "invalid character cell size -1x4"}};
  for (const auto& c : cases) {
    // Starts as a success, so the error checked below can only come from the call.
    base::Result<std::pair<int, int>> size = std::pair{1, 1};
    Captured([&] {
      size = CalculateGridSize(1920, 1080, "ibmplexmono", c.size, Leading::kThreePixels);
    });
    ASSERT_FALSE(size.ok()) << c.size;
    EXPECT_EQ(size.error().Message(), c.want);
  }
}

}  // namespace
}  // namespace fbdraw
