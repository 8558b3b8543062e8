#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fbdraw/model/rotation.h"

namespace app {

// What the command line and the environment ask of a program. Every field's default is
// the program's behaviour without options, so a field added later changes nothing for the
// command lines that do not name it.
struct ProgramOptions {
  // The one device to draw on (an fbdev node or a DRM card): -d/--device, else the
  // FRAMEBUFFER environment variable. Empty: the usual probe order.
  std::string device;
  // Where device came from, for messages: "--device" or "FRAMEBUFFER"; empty with it.
  std::string deviceSource;
  // --connector: the one connector of the DRM card(s) to show on, by the kernel's name
  // (HDMI-A-1, eDP-1). Empty: every connector.
  std::string connector;
  // --font-size, in whole points: replaces the size the program chooses from the screen.
  std::optional<int> fontSize;
  // --rotate: how the picture is turned on the screen, clockwise. None: as the screen says
  // its panel is mounted (a DRM connector's panel orientation), else upright.
  std::optional<fbdraw::Rotation> rotation;
  // --wait: when no display is there at start, wait for one (a service started before its
  // driver) instead of failing.
  bool waitForDisplay = false;
};

// The font sizes --font-size accepts, in points.
inline constexpr int kMinFontSize = 4;
inline constexpr int kMaxFontSize = 200;

// An option as --help, the man pages and the README describe it. manual is whole
// sentences in a small markup: `literal` (an option, a value typed as it is) and
// *placeholder* (an argument, a file name); no other character is special.
struct OptionText {
  const char* longName;
  char shortName;       // '\0': long only
  const char* argName;  // nullptr: takes no argument
  const char* help;     // --help's text
  const char* manual;   // the man pages' and the README's text
};

// Every option, in the order --help lists them.
std::vector<OptionText> OptionTexts();

// What a command line asks for.
enum class ParseAction {
  kRun,         // run the program with the options
  kHelp,        // print Usage on standard output, exit 0
  kVersion,     // print VersionText on standard output, exit 0
  kUsageError,  // print the error and Usage on standard error, exit 2
};

struct ParseResult {
  ParseAction action = ParseAction::kRun;
  ProgramOptions options;
  std::string error;  // kUsageError: what was wrong, e.g. "unrecognized option '--frob'"
};

// Looks up an environment variable; none when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// The process's environment (getenv).
std::optional<std::string> ProcessEnvironment(const char* name);

// Parses the arguments that follow the program's name, GNU style (getopt_long: options
// and their arguments in any order, unique abbreviations of long options, "--" ends the
// options). The programs take no operands, so any argument that is not an option is an
// error. -h/--help and -V/--version win over the options before them; the first error
// wins over everything after it. Does not print or exit; the environment is read only
// through env. Not thread-safe (getopt_long's state is global).
ParseResult ParseOptions(const std::vector<std::string>& args,
                         const EnvironmentLookup& env = ProcessEnvironment);

// "Usage: <program> [OPTION]...", what the program shows (summary, whole lines ending in a
// newline), one line for each option, and the environment.
std::string Usage(std::string_view program, std::string_view summary);
// "<program> <version>\n"; the version is the upstream one of debian/changelog's top entry.
std::string VersionText(std::string_view program);

// For main: parses argv (argv[0] is skipped). Help and version are printed and the process
// exits with 0; a usage error is printed with the usage on standard error and the process
// exits with 2. Otherwise returns the options; nothing has been opened or printed.
ProgramOptions ParseCommandLine(int argc, char** argv, std::string_view program,
                                std::string_view summary);

}  // namespace app
