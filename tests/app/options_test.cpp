/*
 * Table-driven checks of how ParseOptions turns an argument list, given without the program name,
 * into an action, an error text and options. The tables pass a lookup function for environment
 * variables beside the arguments, so their results do not depend on the environment the tests run
 * in. A row holds the input and the expected result; a loop parses the row and compares field by
 * field, with the row's arguments or their number in the failure message. The last test covers the
 * help and version texts, which are built from a program name passed in.
 */
#include "app/options.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace app {
namespace {

// One command line and its expected result. The error is compared for each row, but device and
// fontSize are skipped when action is kUsageError, so their values in those rows carry no meaning.
struct Case {
  std::vector<std::string> args;
  // Set but empty is a case of its own: "" must give the same as unset, a run with an empty
  // device, whereas "--device=" on the command line is an error.
  std::optional<std::string> framebuffer;  // the FRAMEBUFFER variable; none: unset
  ParseAction action;
  std::string device;
  // nullopt means that the option was not given, which the parser has to keep apart from a chosen
  // size.
  std::optional<int> fontSize;
  std::string error;  // for kUsageError
};

// The rows also fix when errors are noticed. An unknown option ends the parse at once, so "--frob
// --help" is an error, while a stray operand does not stop a later option from being read, so
// "stray --help" still gives help. After "--" the same "--help" is an operand and therefore an
// error.
TEST(ParseOptionsTest, CommandLines) {
  using A = ParseAction;
  const std::vector<Case> cases = {
      // Nothing given: today's behaviour.
      {{}, std::nullopt, A::kRun, "", std::nullopt, ""},
      {{"--"}, std::nullopt, A::kRun, "", std::nullopt, ""},
      // The device, every spelling; the command line wins over FRAMEBUFFER.
      {{"-d", "/dev/fb1"}, std::nullopt, A::kRun, "/dev/fb1", std::nullopt, ""},
      {{"-d/dev/fb1"}, std::nullopt, A::kRun, "/dev/fb1", std::nullopt, ""},
      {{"--device", "/dev/dri/card1"}, std::nullopt, A::kRun, "/dev/dri/card1", std::nullopt, ""},
      {{"--device=/dev/fb1"}, std::nullopt, A::kRun, "/dev/fb1", std::nullopt, ""},
      {{"--dev=/dev/fb1"}, std::nullopt, A::kRun, "/dev/fb1", std::nullopt, ""},
      {{}, "/dev/fb1", A::kRun, "/dev/fb1", std::nullopt, ""},
      {{}, "", A::kRun, "", std::nullopt, ""},
      {{"-d", "/dev/fb0"}, "/dev/fb1", A::kRun, "/dev/fb0", std::nullopt, ""},
      {{"-d", "/dev/fb0", "-d", "/dev/fb2"}, std::nullopt, A::kRun, "/dev/fb2", std::nullopt, ""},
      {{"--device="}, std::nullopt, A::kUsageError, "", std::nullopt, "the device path is empty"},
      {{"-d"},
       std::nullopt,
       A::kUsageError,
       "",
       std::nullopt,
       "option '--device' requires an argument"},
      {{"--device"},
       std::nullopt,
       A::kUsageError,
       "",
       std::nullopt,
       "option '--device' requires an argument"},
      // The font size: whole points within the range, nothing else.
      {{"--font-size", "12"}, std::nullopt, A::kRun, "", 12, ""},
      {{"--font-size=4"}, std::nullopt, A::kRun, "", 4, ""},
      {{"--font-size=200", "-d", "/dev/fb1"}, std::nullopt, A::kRun, "/dev/fb1", 200, ""},
      {{"--font-size=3"},
       std::nullopt,
       A::kUsageError,
       "",
       std::nullopt,
       "invalid font size '3': give whole points from 4 to 200"},
      {{"--font-size=201"},
       std::nullopt,
       A::kUsageError,
       "",
       std::nullopt,
       "invalid font size '201': give whole points from 4 to 200"},
      {{"--font-size=12.5"},
       std::nullopt,
       A::kUsageError,
       "",
       std::nullopt,
       "invalid font size '12.5': give whole points from 4 to 200"},
      {{"--font-size=-12"},
       std::nullopt,
       A::kUsageError,
       "",
       std::nullopt,
       "invalid font size '-12': give whole points from 4 to 200"},
      {{"--font-size", ""},
       std::nullopt,
       A::kUsageError,
       "",
       std::nullopt,
       "invalid font size '': give whole points from 4 to 200"},
      {{"--font-size=99999999999"},
       std::nullopt,
       A::kUsageError,
       "",
       std::nullopt,
       "invalid font size '99999999999': give whole points from 4 to 200"},
      {{"--font-size"},
       std::nullopt,
       A::kUsageError,
       "",
       std::nullopt,
       "option '--font-size' requires an argument"},
      // Help and version win over what comes before them, and stop the parse.
      {{"-h"}, std::nullopt, A::kHelp, "", std::nullopt, ""},
      {{"--help"}, std::nullopt, A::kHelp, "", std::nullopt, ""},
      {{"-d", "/dev/fb1", "--help"}, std::nullopt, A::kHelp, "/dev/fb1", std::nullopt, ""},
      {{"--help", "--frob", "stray"}, std::nullopt, A::kHelp, "", std::nullopt, ""},
      {{"stray", "--help"}, std::nullopt, A::kHelp, "", std::nullopt, ""},
      {{"-V"}, std::nullopt, A::kVersion, "", std::nullopt, ""},
      {{"--version"}, std::nullopt, A::kVersion, "", std::nullopt, ""},
      {{"-hV"}, std::nullopt, A::kHelp, "", std::nullopt, ""},
      // The first error wins.
      {{"--frob", "--help"},
       std::nullopt,
       A::kUsageError,
       "",
       std::nullopt,
       "unrecognized option '--frob'"},
      {{"--frob=1"},
       std::nullopt,
       A::kUsageError,
       "",
       std::nullopt,
       "unrecognized option '--frob'"},
      {{"-x"}, std::nullopt, A::kUsageError, "", std::nullopt, "invalid option -- 'x'"},
      {{"--font-size=12", "-x"},
       std::nullopt,
       A::kUsageError,
       "",
       std::nullopt,
       "invalid option -- 'x'"},
      {{"--help=yes"},
       std::nullopt,
       A::kUsageError,
       "",
       std::nullopt,
       "option '--help' doesn't allow an argument"},
      // No operands: a stray argument, also one after "--", is an error.
      {{"foo"}, std::nullopt, A::kUsageError, "", std::nullopt, "unexpected argument 'foo'"},
      {{"-d", "/dev/fb1", "foo"},
       std::nullopt,
       A::kUsageError,
       "",
       std::nullopt,
       "unexpected argument 'foo'"},
      {{"--", "--help"},
       std::nullopt,
       A::kUsageError,
       "",
       std::nullopt,
       "unexpected argument '--help'"},
      {{"-"}, std::nullopt, A::kUsageError, "", std::nullopt, "unexpected argument '-'"},
  };
  for (const Case& c : cases) {
    // Brackets keep argument borders and empty arguments visible: {"--font-size", ""} is traced as
    // "[--font-size] [] ".
    std::string line;
    for (const std::string& a : c.args) line += "[" + a + "] ";
    SCOPED_TRACE(line + (c.framebuffer ? "FRAMEBUFFER=" + *c.framebuffer : ""));
    // Answers for FRAMEBUFFER alone; any other variable the parser might ask for reads as unset.
    // The name arrives as a C string, so it is made a std::string to compare its characters and
    // not the pointers.
    const ParseResult r = ParseOptions(c.args, [&](const char* name) -> std::optional<std::string> {
      if (std::string(name) == "FRAMEBUFFER") return c.framebuffer;
      return std::nullopt;
    });
    EXPECT_EQ(r.action, c.action);
    EXPECT_EQ(r.error, c.error);
    // What the options hold after an error is left open here: "-d /dev/fb1 foo" has read a device
    // before it fails, yet its row lists "".
    if (c.action == ParseAction::kUsageError) continue;
    EXPECT_EQ(r.options.device, c.device);
    EXPECT_EQ(r.options.fontSize, c.fontSize);
    // Works out from the arguments whether the device came from the command line, so the rows need
    // no extra column. It knows just the spellings used above: a separate "-d", "-d" joined to an
    // absolute path, and long forms beginning with "--dev". A row with another spelling, such as
    // "-dfb1", needs this condition extended.
    const bool fromCommandLine = std::find(c.args.begin(), c.args.end(), "-d") != c.args.end() ||
                                 std::any_of(c.args.begin(), c.args.end(), [](auto& a) {
                                   // rfind with position 0 can match only at the start, which
                                   // makes it a prefix test.
                                   return a.rfind("-d/", 0) == 0 || a.rfind("--dev", 0) == 0;
                                 });
    // The source is the long option name whichever spelling was used, and empty when there is no
    // device. With "-d /dev/fb0" and FRAMEBUFFER=/dev/fb1 it must be "--device", matching the path
    // that won.
    EXPECT_EQ(r.options.deviceSource, c.device.empty()  ? ""
                                      : fromCommandLine ? "--device"
                                                        : "FRAMEBUFFER");
  }
}

// Covers both ways to pass the value, an abbreviated name, repetition where the last value wins,
// and values outside the four accepted angles.
TEST(ParseOptionsTest, Rotation) {
  using fbdraw::Rotation;
  const struct {
    std::vector<std::string> args;
    // nullopt stands for no option given and differs from k0, which "--rotate=0" asks for
    // explicitly.
    std::optional<Rotation> rotation;
    std::string error;
  } cases[] = {
      {{}, std::nullopt, ""},
      {{"--rotate=0"}, Rotation::k0, ""},
      {{"--rotate", "90"}, Rotation::k90, ""},
      {{"--rot=180", "-d", "/dev/fb1"}, Rotation::k180, ""},
      {{"--rotate=90", "--rotate=270"}, Rotation::k270, ""},
      {{"--rotate=45"}, std::nullopt, "invalid rotation '45': give 0, 90, 180 or 270 degrees"},
      {{"--rotate=-90"}, std::nullopt, "invalid rotation '-90': give 0, 90, 180 or 270 degrees"},
      {{"--rotate="}, std::nullopt, "invalid rotation '': give 0, 90, 180 or 270 degrees"},
      {{"--rotate"}, std::nullopt, "option '--rotate' requires an argument"},
  };
  for (const auto& c : cases) {
    const ParseResult r =
        ParseOptions(c.args, [](const char*) -> std::optional<std::string> { return {}; });
    EXPECT_EQ(r.error, c.error) << c.args.size();
    // The expected action follows from the error column: an empty text means the command line is
    // accepted and the program runs.
    EXPECT_EQ(r.action, c.error.empty() ? ParseAction::kRun : ParseAction::kUsageError);
    if (c.error.empty()) {
      EXPECT_EQ(r.options.rotation, c.rotation);
    }
  }
}

// The flag is off by default and can be given as "-w", "--wait" or a shortened "--wa".
TEST(ParseOptionsTest, Wait) {
  const struct {
    std::vector<std::string> args;
    bool wait;
  } cases[] = {{{}, false}, {{"-w"}, true}, {{"--wait", "-d", "/dev/fb1"}, true}, {{"--wa"}, true}};
  for (const auto& c : cases) {
    const ParseResult r =
        ParseOptions(c.args, [](const char*) -> std::optional<std::string> { return {}; });
    EXPECT_EQ(r.action, ParseAction::kRun) << r.error;
    EXPECT_EQ(r.options.waitForDisplay, c.wait) << c.args.size();
  }
  // A flag takes no value, so even "=1" is refused and not read as true.
  EXPECT_EQ(ParseOptions({"--wait=1"}).action, ParseAction::kUsageError);
}

TEST(ParseOptionsTest, Connector) {
  // The common tail of the messages. It begins with the quote that closes the rejected name, so a
  // row supplies the text up to that point; for an empty name the two parts join to "invalid
  // connector name '': give ...".
  const std::string invalid =
      "': give the kernel's name of a connector, letters, digits and '-' ending in a number "
      "(HDMI-A-1, eDP-1, DP-2)";
  // Connector and device are independent: either may come first and neither clears the other. In
  // the row with "-1" as a separate argument, the dash does not make it an option; it is taken as
  // the connector's value and then fails the name check.
  const struct {
    std::vector<std::string> args;
    std::string connector;
    std::string device;
    std::string error;
  } cases[] = {
      {{}, "", "", ""},
      {{"--connector", "HDMI-A-1"}, "HDMI-A-1", "", ""},
      {{"--connector=DSI-1"}, "DSI-1", "", ""},
      {{"--conn=Virtual-2"}, "Virtual-2", "", ""},
      {{"--connector=eDP-1", "--connector=DP-12"}, "DP-12", "", ""},
      {{"-d", "/dev/dri/card1", "--connector=DVI-I-1"}, "DVI-I-1", "/dev/dri/card1", ""},
      {{"--connector=eDP-1", "--device=/dev/fb0"}, "eDP-1", "/dev/fb0", ""},
      {{"--connector=x y"}, "", "", "invalid connector name 'x y" + invalid},
      {{"--connector="}, "", "", "invalid connector name '" + invalid},
      {{"--connector=HDMI-A"}, "", "", "invalid connector name 'HDMI-A" + invalid},
      {{"--connector=HDMI_A_1"}, "", "", "invalid connector name 'HDMI_A_1" + invalid},
      {{"--connector", "-1"}, "", "", "invalid connector name '-1" + invalid},
      {{"--connector=1"}, "", "", "invalid connector name '1" + invalid},
      {{"--connector=/dev/dri/card0"}, "", "", "invalid connector name '/dev/dri/card0" + invalid},
      {{"--connector"}, "", "", "option '--connector' requires an argument"},
  };
  for (const auto& c : cases) {
    // back() on an empty vector is undefined, so the row without arguments needs its own branch.
    SCOPED_TRACE(c.args.empty() ? "" : c.args.back());
    const ParseResult r =
        ParseOptions(c.args, [](const char*) -> std::optional<std::string> { return {}; });
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.action, c.error.empty() ? ParseAction::kRun : ParseAction::kUsageError);
    // Compared on errors too, unlike in the tests above: a rejected name must not be left behind
    // in the options.
    EXPECT_EQ(r.options.connector, c.connector);
    EXPECT_EQ(r.options.device, c.device);
  }
}

TEST(ParseOptionsTest, UsageNamesEveryOptionAndVersionIsTheProjects) {
  const std::string usage = Usage("glancer", "Shows the readings.\n");
  // Finding the text at position 0 pins the start of the help: the program name, then the
  // description passed in, then the fixed part.
  EXPECT_EQ(usage.rfind("Usage: glancer [OPTION]...\nShows the readings.\nIt draws on", 0), 0U)
      << usage;
  for (const char* name : {"-d, --device=PATH", "--connector=NAME", "--font-size=N", "--rotate=DEG",
                           "-w, --wait", "-h, --help", "-V, --version", "FRAMEBUFFER", "TZ"}) {
    EXPECT_NE(usage.find(name), std::string::npos) << name << " in\n" << usage;
  }
  // Long help texts go on in their column, within 80 columns.
  std::size_t begin = 0;
  // Walks the text from line feed to line feed; begin moves past each one, so end - begin is the
  // line's length without it. A line of 79 bytes passes and one of 80 fails.
  for (std::size_t end; (end = usage.find('\n', begin)) != std::string::npos; begin = end + 1) {
    EXPECT_LE(end - begin, 79U) << usage.substr(begin, end - begin);
  }
  // Matches the line break and the indent exactly, so a change to the help column or to this
  // wording has to be repeated here.
  EXPECT_NE(usage.find("/dev/dri/cardN);\n                        without it"), std::string::npos)
      << usage;
  // The macro must expand to a string literal, because it is joined to its neighbours at compile
  // time.
  EXPECT_EQ(VersionText("salutor"), "salutor " FBDASH_TEST_VERSION "\n");
}

}  // namespace
}  // namespace app
