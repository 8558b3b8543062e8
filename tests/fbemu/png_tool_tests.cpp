/*
 * Exercises image questions and checks through direct calls, then the command-line tool as a child
 * process. Both work on one tiny image whose answers can be counted by hand. Answer takes a
 * question as separate words, whereas Check takes one string with question, operator and expected
 * value. Both return false for a malformed request, and the tool's exit status keeps that apart
 * from a check that merely fails.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fbemu/process.h"
#include "image.h"
#include "query.h"

namespace fbemu {
namespace {

// 6 × 4, black, with a red 2 × 2 block at (1, 1) and one white pixel at (5, 3).
Image Sample() {
  // Pixels not painted below must start as zero, since the histogram test expects 24 - 4 - 1 = 19
  // black ones.
  Image img(6, 4);
  for (int y = 1; y < 3; ++y) {
    for (int x = 1; x < 3; ++x) img.At(x, y)[0] = 0xff;
  }
  std::uint8_t* p = img.At(5, 3);
  p[0] = p[1] = p[2] = 0xff;
  return img;
}

// Splits at each single space, so "pixel 1 1" gives three words and an empty string none. Two
// spaces in a row would yield an empty word.
std::vector<std::string> Words(const std::string& s) {
  std::vector<std::string> w;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = s.find(' ', i);
    if (j == std::string::npos) j = s.size();
    w.push_back(s.substr(i, j - i));
    i = j + 1;
  }
  return w;
}

// A region limits the pixels considered: 0 0 1 4 covers just the black left column, hence one
// colour. The colour given to bbox is the one to ignore, so a region inside the red block yields
// none.
TEST(PngQuery, Answers) {
  struct Case {
    const char* question;
    const char* answer;
  } cases[] = {
      {"size", "6 4"},
      {"pixel 1 1", "ff0000"},
      {"pixel 5 3", "ffffff"},
      {"colours", "3"},
      {"colours 0 0 1 4", "1"},
      {"colours 2 2 100 100", "3"},  // clipped to the image
      {"count ff0000", "4"},
      {"count #ff0000 2 0 4 4", "2"},
      {"bbox", "1 1 5 3"},
      {"bbox 000000 0 0 4 4", "1 1 2 2"},
      {"bbox ff0000 1 1 2 2", "none"},
      {"histogram", "000000 19\nff0000 4\nffffff 1"},
  };
  Image img = Sample();
  for (const Case& c : cases) {
    std::string answer, error;
    ASSERT_TRUE(Answer(img, Words(c.question), &answer, &error)) << c.question << ": " << error;
    EXPECT_EQ(answer, c.answer) << c.question;
  }
}

// Columns run from 0 to 5, so x = 6 is the first one outside.
TEST(PngQuery, RejectsMalformedQuestions) {
  Image img = Sample();
  for (const char* q : {"pixel 6 0", "pixel -1 0", "pixel 1", "count red", "colours 1 2 3",
                        "bbox 0 0 1 1", "area"}) {
    std::string answer, error;
    EXPECT_FALSE(Answer(img, Words(q), &answer, &error)) << q;
    EXPECT_FALSE(error.empty()) << q;
  }
}

TEST(PngQuery, Checks) {
  struct Case {
    const char* check;
    bool passes;
  } cases[] = {
      {"pixel 1 1 = ff0000", true},  {"pixel 1 1 != ff0000", false}, {"size = 6 4", true},
      {"size = 6 5", false},         {"colours >= 3", true},         {"colours > 3", false},
      {"count ffffff < 2", true},    {"count ffffff <= 0", false},   {"bbox = 1 1 5 3", true},
      {"bbox ffffff != none", true},
  };
  Image img = Sample();
  for (const Case& c : cases) {
    bool passed = false;
    std::string message;
    // The return value tells whether the check could be evaluated; whether it held is in passed,
    // so a false check still returns true.
    ASSERT_TRUE(Check(img, c.check, &passed, &message)) << c.check << ": " << message;
    EXPECT_EQ(passed, c.passes) << c.check << ": " << message;
  }
  bool passed = false;
  std::string message;
  EXPECT_FALSE(Check(img, "pixel 1 1 ff0000", &passed, &message)) << "no operator";
  EXPECT_FALSE(Check(img, "size < 6 4", &passed, &message)) << "ordering needs numbers";
}

TEST(PngQuery, ReadsBackWhatItWritesAndReadsPpm) {
  fbemu_test::TempDir dir;
  Image img = Sample();
  std::string error;
  ASSERT_TRUE(WritePng(dir.File("a.png"), img, &error)) << error;
  Image back;
  ASSERT_TRUE(ReadImage(dir.File("a.png"), &back, &error)) << error;
  EXPECT_EQ(back.width, 6);
  EXPECT_EQ(back.rgb, img.rgb);

  // P6 holds raw RGB triples, the same layout as img.rgb, so its 6 × 4 × 3 = 72 bytes follow the
  // header unchanged.
  std::string ppm = "P6\n# a comment\n6 4\n255\n" +
                    std::string(reinterpret_cast<const char*>(img.rgb.data()), img.rgb.size());
  FILE* f = std::fopen(dir.File("a.ppm").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(ppm.data(), 1, ppm.size(), f);
  // Closing flushes the buffered bytes before ReadImage opens the file by name.
  std::fclose(f);
  ASSERT_TRUE(ReadImage(dir.File("a.ppm"), &back, &error)) << error;
  EXPECT_EQ(back.rgb, img.rgb);
}

// Status 1 means a check was evaluated and false; 2 means no verdict was possible, as with pixel 9
// 9 outside the image.
TEST(PngTool, ExitStatusTellsTheOutcome) {
  fbemu_test::TempDir dir;
  std::string error;
  ASSERT_TRUE(WritePng(dir.File("a.png"), Sample(), &error)) << error;
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* out;
  } cases[] = {
      {{"pixel", "1", "1"}, 0, "ff0000\n"},
      {{"-e", "pixel 1 1 = ff0000", "-e", "colours = 3"}, 0, nullptr},
      {{"-e", "pixel 1 1 = ff0000", "-e", "colours = 4"}, 1, nullptr},
      {{"-e", "pixel 9 9 = ff0000"}, 2, nullptr},
      {{"volume"}, 2, nullptr},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{FBEMU_PNG_TOOL, dir.File("a.png")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // Every child here writes to the same two files in dir and truncates them at the start, so its
    // output must be read before the next one is spawned.
    fbemu_test::Child child(argv, {}, dir);
    EXPECT_EQ(child.Wait(), c.status) << c.args[0] << " " << child.Stderr();
    if (c.out != nullptr) {
      EXPECT_EQ(child.Stdout(), c.out);
    }
  }
  fbemu_test::Child missing({FBEMU_PNG_TOOL, dir.File("none.png"), "size"}, {}, dir);
  EXPECT_EQ(missing.Wait(), 2);
}

}  // namespace
}  // namespace fbemu
