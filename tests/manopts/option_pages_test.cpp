/*
 * Checks how option texts become roff entries and a Markdown table, and how generated text is put
 * between two marker lines of a larger text. The renderers take a list of options and return a
 * result holding either the page text or an error, so the tests look at ok() before they read the
 * value. Expected output is compared in full, so a change in escaping or line breaks shows up
 * here.
 */
#include "option_pages.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace manopts {
namespace {

// Only the manual text varies between callers. The '\0' stands for no short letter, so the entry
// starts at --size, and errors name the option the same way. The fourth field, "the size", appears
// in none of the expected pages.
app::OptionText withManual(const char* manual) { return {"size", '\0', "N", "the size", manual}; }

TEST(OptionPagesTest, RoffEntries) {
  const struct {
    app::OptionText option;
    std::string roff;
  } cases[] = {
      {{"device", 'd', "PATH", "", "Use *PATH*."},
       ".TP\n\\fB\\-d\\fR \\fIPATH\\fR, \\fB\\-\\-device\\fR=\\fIPATH\\fR\nUse \\fI\\%PATH\\fR.\n"},
      {{"wait", 'w', nullptr, "", "Wait."}, ".TP\n\\fB\\-w\\fR, \\fB\\-\\-wait\\fR\nWait.\n"},
      {{"font-size", '\0', "N", "", "At *N* points."},
       ".TP\n\\fB\\-\\-font\\-size\\fR=\\fIN\\fR\nAt \\fI\\%N\\fR points.\n"},
      // Hyphens and backslashes escaped, one sentence a line; a sentence's start that roff
      // would read as a request is guarded.
      {withManual("A `-x` or a \\ here. .hidden and 'quoted. Last-one."),
       ".TP\n\\fB\\-\\-size\\fR=\\fIN\\fR\nA \\fB\\%\\-x\\fR or a \\e here.\n\\&.hidden and "
       "'quoted.\nLast\\-one.\n"},
      // A full stop inside a span does not end the sentence.
      {withManual("See `a. b` now."),
       ".TP\n\\fB\\-\\-size\\fR=\\fIN\\fR\nSee \\fB\\%a. b\\fR now.\n"},
  };
  for (const auto& c : cases) {
    const base::Result<std::string> roff = RoffOptions({c.option});
    ASSERT_TRUE(roff.ok()) << roff.error().Message();
    EXPECT_EQ(*roff, c.roff);
  }
}

TEST(OptionPagesTest, MarkdownTable) {
  // A bare | would end the table cell even between backticks, so the one in the manual text must
  // come out as \|.
  const base::Result<std::string> table =
      MarkdownOptions({{"device", 'd', "PATH", "", "On *PATH*, `a|b`."},
                       {"wait", 'w', nullptr, "", "Wait."},
                       {"rotate", '\0', "DEG", "", "Turn."}});
  ASSERT_TRUE(table.ok()) << table.error().Message();
  EXPECT_EQ(*table,
            "| option | |\n|---|---|\n"
            "| `-d PATH`, `--device=PATH` | On *PATH*, `a\\|b`. |\n"
            "| `-w`, `--wait` | Wait. |\n"
            "| `--rotate=DEG` | Turn. |\n");
}

TEST(OptionPagesTest, UnmatchedMarkupIsAnError) {
  const struct {
    const char* manual;
    std::string error;
  } cases[] = {
      {"An open `span.", "option --size: '`' is not closed"},
      {"An open *span.", "option --size: '*' is not closed"},
      {"A `crossed *span` here*.", "option --size: '*' inside a span that '`' opened"},
  };
  for (const auto& c : cases) {
    const base::Result<std::string> roff = RoffOptions({withManual(c.manual)});
    ASSERT_FALSE(roff.ok()) << c.manual;
    EXPECT_EQ(roff.error().Message(), c.error);
    // Both renderers must reject the same markup with the same message.
    const base::Result<std::string> table = MarkdownOptions({withManual(c.manual)});
    ASSERT_FALSE(table.ok()) << c.manual;
    EXPECT_EQ(table.error().Message(), c.error);
  }
}

TEST(OptionPagesTest, ReplaceBetweenMarkers) {
  const std::string begin(kReadmeBegin), end(kReadmeEnd);
  // Shared by three failures: the end marker stands before the begin marker, is absent, or is only
  // quoted within a later line.
  const std::string missingEnd = "no line '" + end + "' after '" + begin + "'";
  const struct {
    std::string text;
    std::string result;  // or the error
    bool ok;
  } cases[] = {
      {"# A\n" + begin + "\n| old |\n| rows |\n" + end + "\nafter\n",
       "# A\n" + begin + "\nNEW\n" + end + "\nafter\n", true},
      {begin + "\n" + end, begin + "\nNEW\n" + end, true},
      {"text\n" + end + "\n", "no line '" + begin + "'", false},
      {end + "\n" + begin + "\n", missingEnd, false},
      {begin, missingEnd, false},
      // A marker quoted within a line is not the marker.
      {"see `" + begin + "`\n" + end + "\n", "no line '" + begin + "'", false},
      {begin + "\nrows `" + end + "`\n", missingEnd, false},
  };
  for (const auto& c : cases) {
    const base::Result<std::string> r = ReplaceBetweenMarkers(c.text, "NEW\n");
    // Stops on a mismatch, so the next line compares the result column with the text or the error
    // that the case means. The replacement brings its own newline, which keeps the end marker on a
    // line of its own.
    ASSERT_EQ(r.ok(), c.ok) << c.text;
    EXPECT_EQ(r.ok() ? *r : r.error().Message(), c.result);
  }
}

}  // namespace
}  // namespace manopts
