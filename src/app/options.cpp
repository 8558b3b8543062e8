/*
 * Turns the command line and the FRAMEBUFFER variable into ProgramOptions, or prints the help, the
 * version or an error and ends the process. ParseCommandLine is the outer step that writes and
 * exits, while ParseOptions reports its outcome in a ParseResult. The kOptions table drives both
 * the parsing and the usage text: valueOf gives an entry the number getopt_long reports, specOf
 * finds the entry again, and its apply function stores the argument or returns an error text.
 * getopt_long keeps its state in process-wide variables, so two parses must not run at the same
 * time.
 */
#include "app/options.h"

#include <fmt/format.h>
#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "base/utf8.h"

namespace app {
namespace {

// One option of the command line. Adding an option is one entry here and its apply
// function; the getopt_long tables, the usage text, the man pages' OPTIONS and the
// README's table of options are made from this list.
struct OptionSpec {
  OptionText text;
  // Applies the option; arg is nullptr when it takes none. Returns an error text, or an
  // empty string when the argument is good.
  std::string (*apply)(ParseResult& result, const char* arg);
};

std::string applyDevice(ParseResult& result, const char* arg) {
  // arg is not null here, since an entry with an argName is registered as required_argument.
  // "--device=" is an error, unlike an empty FRAMEBUFFER, which ParseOptions passes over.
  if (*arg == '\0') return "the device path is empty";
  result.options.device = arg;
  // Set together with the path, as it replaces the "FRAMEBUFFER" that ParseOptions may have stored
  // before.
  result.options.deviceSource = "--device";
  return {};
}

// The kernel's connector names are the type's name and a number (HDMI-A-1, eDP-1,
// Virtual-2): a letter first, then letters, digits and '-', a digit last.
bool isConnectorName(std::string_view name) {
  const auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  // The empty test comes first because front() and back() need a character. "DP-2" passes; "2DP"
  // fails on its first character and "HDMI-A-" on its last.
  if (name.empty() || !isLetter(name.front()) || !isDigit(name.back())) return false;
  return std::all_of(name.begin(), name.end(),
                     [&](char c) { return isLetter(c) || isDigit(c) || c == '-'; });
}

std::string applyConnector(ParseResult& result, const char* arg) {
  if (!isConnectorName(arg)) {
    return fmt::format(
        "invalid connector name '{}': give the kernel's name of a connector, letters, digits "
        "and '-' ending in a number (HDMI-A-1, eDP-1, DP-2)",
        arg);
  }
  result.options.connector = arg;
  return {};
}

std::string applyFontSize(ParseResult& result, const char* arg) {
  const std::string_view text(arg);
  int size = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), size);
  // The whole text has to be the number: "12pt" stops from_chars before the end, "+12" does not
  // parse, 99999999999 sets ec as out of range, and "-5" parses but falls below kMinFontSize.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
      size < kMinFontSize || size > kMaxFontSize) {
    return fmt::format("invalid font size '{}': give whole points from {} to {}", text,
                       kMinFontSize, kMaxFontSize);
  }
  result.options.fontSize = size;
  return {};
}

std::string applyRotate(ParseResult& result, const char* arg) {
  const std::optional<fbdraw::Rotation> r = fbdraw::ParseRotation(arg);
  if (!r) return fmt::format("invalid rotation '{}': give 0, 90, 180 or 270 degrees", arg);
  // The optional itself is stored, so an explicit 0 stays distinct from no option, where a
  // connector's panel orientation may turn the picture.
  result.options.rotation = r;
  return {};
}

std::string applyWait(ParseResult& result, const char*) {
  result.options.waitForDisplay = true;
  return {};
}

std::string applyHelp(ParseResult& result, const char*) {
  // Nothing is printed here: the changed action makes ParseOptions stop, and ParseCommandLine
  // prints and exits.
  result.action = ParseAction::kHelp;
  return {};
}

std::string applyVersion(ParseResult& result, const char*) {
  result.action = ParseAction::kVersion;
  return {};
}

// The usage and the manual show the range of kMinFontSize and kMaxFontSize in words.
static_assert(kMinFontSize == 4 && kMaxFontSize == 200);

// The order of the entries is the order in the usage and in OptionTexts. A shortName of '\0' makes
// an option long-only, and a null argName means it takes no argument; otherwise the argument is
// required.
constexpr std::array kOptions = {
    OptionSpec{{"device", 'd', "PATH",
                "show on this device only (/dev/fbN or /dev/dri/cardN); without it, on every "
                "connected screen of each display device the program may open",
                "Limit the program to this one device: a framebuffer (*/dev/fbN*) or a DRM card "
                "(*/dev/dri/cardN*). Without it (and without `FRAMEBUFFER`) the program shows on "
                "every connected screen of every display device it may open: each monitor of a "
                "DRM card, and a framebuffer without a DRM card behind it. No other device is "
                "tried; when it cannot be used the program exits with status 1 and says why. A "
                "character device of the DRM major, or a file name starting with `card`, is "
                "opened as a DRM card, anything else as a framebuffer."},
               applyDevice},
    OptionSpec{{"connector", '\0', "NAME",
                "show on this connector of the DRM card(s) only, by the kernel's name "
                "(HDMI-A-1, eDP-1, DP-2); --device limits it to one card",
                "Limit the program to the connector *NAME* of the DRM card, or of each DRM card "
                "it opens (`--device` limits it to one device). The name is the kernel's, as in "
                "*/sys/class/drm/card0-HDMI-A-1*: `HDMI-A-1`, `DP-2`, `eDP-1`, `DSI-1`, "
                "`Virtual-2`; letters, digits and hyphens, ending in a number."},
               applyConnector},
    OptionSpec{{"font-size", '\0', "N", "font size in points (4 to 200) instead of the screen's",
                "Draw at *N* points (a whole number from 4 to 200) in place of the size chosen "
                "from the screen. Where the layout does not fit at that size, it gives way as on "
                "a small screen."},
               applyFontSize},
    OptionSpec{{"rotate", '\0', "DEG", "turn the picture clockwise by 0, 90, 180 or 270 degrees",
                "Turn the picture clockwise by *DEG* degrees (0, 90, 180 or 270), the way the "
                "panel is mounted: at 90 the picture's top runs down the screen's right edge. "
                "The layout is made for the turned screen (a 480 by 800 panel at 90 is laid out "
                "as 800 by 480) and every frame is turned as it is written, on framebuffers and "
                "DRM cards, at every depth; where a DRM card's driver offers the turn on its "
                "display plane and takes it, the plane turns the picture instead (the start-up "
                "line says so) and is set back upright on exit. Without the option, a DRM screen "
                "whose connector states a panel orientation (set by the driver, or with "
                "`video=<connector>:...,panel_orientation=right_side_up` on the kernel command "
                "line) is turned as it says; any other is drawn upright."},
               applyRotate},
    OptionSpec{{"wait", 'w', nullptr, "wait for a display to appear when none is there yet",
                "When no display can be opened at start, wait for one to appear (the kernel's "
                "device events, and a look every 2 seconds) instead of exiting with status 1; "
                "the systemd unit starts the program so. A device that another instance draws on "
                "still ends the program."},
               applyWait},
    OptionSpec{{"help", 'h', nullptr, "print this help and exit",
                "Print the usage on standard output and exit with status 0, opening no device "
                "and leaving the console alone."},
               applyHelp},
    OptionSpec{{"version", 'V', nullptr, "print the version and exit",
                "Print the program's name and version and exit with status 0."},
               applyVersion},
};

// getopt_long's value for a long-only option: past every character.
constexpr int kLongOnlyBase = 256;

// An entry with a short name has the same value for both spellings, so "-d" and "--device" both
// give 'd'. A long-only entry gets 256 plus its index: connector, at index 1, is 257. Short names
// must therefore be unique in the table.
int valueOf(std::size_t index) {
  const OptionSpec& entry = kOptions[index];
  return entry.text.shortName != '\0' ? entry.text.shortName
                                      : kLongOnlyBase + static_cast<int>(index);
}

// The inverse of valueOf. A null result tells ParseOptions that the character is no known option.
const OptionSpec* specOf(int value) {
  for (std::size_t i = 0; i < kOptions.size(); ++i) {
    if (valueOf(i) == value) return &kOptions[i];
  }
  return nullptr;
}

ParseResult usageError(std::string error) {
  // Starts from a fresh result, so options applied before the error are not handed on.
  ParseResult result;
  result.action = ParseAction::kUsageError;
  result.error = std::move(error);
  return result;
}

// Writes all of text to fd; a failure (a closed descriptor, a reader gone) is ignored.
void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t w = ::write(fd, text.data(), text.size());
    if (w < 0 && errno == EINTR) continue;
    // A write of 0 bytes also ends the loop, which could otherwise spin without progress. A short
    // write goes on with the rest of the text.
    if (w <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(w));
  }
}

// The usage's lines fit 80 columns: an option's help goes on in its column.
constexpr std::size_t kHelpColumn = 24;
constexpr std::size_t kUsageWidth = 79;

// Appends help to text's last line, broken between words into lines of at most
// kUsageWidth columns that go on at kHelpColumn (a longer word stands alone on its line).
void appendWrapped(std::string& text, std::string_view help) {
  const std::size_t lineBegin = text.rfind('\n');
  // The starting column comes from what the last line already holds: after Usage's padded option
  // name it is 24, so the help begins beside the name. Columns are counted in bytes, which matches
  // the screen only for ASCII text.
  std::size_t column = text.size() - (lineBegin == std::string::npos ? 0 : lineBegin + 1);
  // True while no word of this help stands on the current line: the next word then gets no blank
  // before it and is never moved down, however long it is.
  bool lineStart = true;
  while (!help.empty()) {
    const std::size_t end = help.find(' ');
    const std::string_view word = help.substr(0, end);
    help = end == std::string_view::npos ? std::string_view() : help.substr(end + 1);
    // Consecutive blanks give empty words; skipping them leaves one blank between words.
    if (word.empty()) continue;
    // The 1 is the blank before the word. From column 70 a word of 8 ends at 79 and stays; a word
    // of 9 would reach 80 and starts a new line.
    if (!lineStart && column + 1 + word.size() > kUsageWidth) {
      text += '\n';
      text.append(kHelpColumn, ' ');
      column = kHelpColumn;
      lineStart = true;
    }
    if (!lineStart) {
      text += ' ';
      ++column;
    }
    text += word;
    column += word.size();
    lineStart = false;
  }
  text += '\n';
}

}  // namespace

std::vector<OptionText> OptionTexts() {
  std::vector<OptionText> texts;
  texts.reserve(kOptions.size());
  // Only the texts are handed out; the apply functions stay internal.
  for (const OptionSpec& entry : kOptions) texts.push_back(entry.text);
  return texts;
}

std::optional<std::string> ProcessEnvironment(const char* name) {
  const char* value = std::getenv(name);
  // An unset variable gives nullopt, a variable set to nothing an empty string; the caller decides
  // whether the two differ.
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

ParseResult ParseOptions(const std::vector<std::string>& args, const EnvironmentLookup& env) {
  ParseResult result;
  // The environment first, so that the command line overrides it. An empty value is as
  // good as none.
  if (auto fb = env("FRAMEBUFFER"); fb && !fb->empty()) {
    // Stored without going through applyDevice; a later --device overwrites both fields.
    result.options.device = *fb;
    result.options.deviceSource = "FRAMEBUFFER";
  }

  // getopt_long permutes its argv: it gets writable copies.
  std::vector<std::string> copies;
  copies.reserve(args.size() + 1);
  copies.emplace_back("program");
  copies.insert(copies.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(copies.size() + 1);
  // The pointers are taken only once copies is complete: a reallocation would move the strings and
  // leave the pointers dangling. optarg points into these copies too, so an apply function has to
  // store the text and not the pointer, which ends with this call.
  for (std::string& s : copies) argv.push_back(s.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(copies.size());

  // ':' first: a missing argument comes back as ':' rather than '?', and nothing is printed.
  std::string shortOptions = ":";
  std::vector<option> longOptions;
  // Both getopt tables are built from kOptions in one pass. With the present entries shortOptions
  // becomes ":d:whV", the colon after d marking its required argument.
  for (std::size_t i = 0; i < kOptions.size(); ++i) {
    const OptionSpec& entry = kOptions[i];
    if (entry.text.shortName != '\0') {
      shortOptions += entry.text.shortName;
      if (entry.text.argName != nullptr) shortOptions += ':';
    }
    // The null flag pointer makes getopt_long return the last field, the value that specOf looks
    // up.
    longOptions.push_back(option{entry.text.longName,
                                 entry.text.argName != nullptr ? required_argument : no_argument,
                                 nullptr, valueOf(i)});
  }
  // getopt_long finds the end of the table by this all-zero entry.
  longOptions.push_back(option{nullptr, 0, nullptr, 0});

  opterr = 0;
  optind = 0;  // 0, not 1: glibc starts afresh, forgetting a previous parse
  for (;;) {
    const int c = getopt_long(argc, argv.data(), shortOptions.c_str(), longOptions.data(), nullptr);
    if (c == -1) break;
    if (c == ':') {
      // optopt holds the value of the option whose argument is missing, also for a long-only one
      // such as 257, so the message gives the long name even when "-d" was typed.
      const OptionSpec* entry = specOf(optopt);
      return usageError(
          fmt::format("option '--{}' requires an argument", entry ? entry->text.longName : "?"));
    }
    if (c == '?') {
      if (optopt == 0) {
        // An unknown long option; getopt_long has stepped past it.
        std::string_view text(argv[optind - 1]);
        // Cuts off a value, so "--colour=red" is reported as "--colour".
        text = text.substr(0, text.find('='));
        return usageError(fmt::format("unrecognized option '{}'", text));
      }
      if (const OptionSpec* entry = specOf(optopt); entry != nullptr) {
        // A known option can only come back as '?' for "--help=x".
        return usageError(
            fmt::format("option '--{}' doesn't allow an argument", entry->text.longName));
      }
      // What is left is an unknown short option, with its character in optopt.
      return usageError(fmt::format("invalid option -- '{}'", static_cast<char>(optopt)));
    }
    const OptionSpec* entry = specOf(c);
    if (entry == nullptr) return usageError(fmt::format("unexpected option value {}", c));
    // Options are applied as they are met, so a repeated option keeps its last value, and the
    // first bad argument ends the parse.
    if (std::string error = entry->apply(result, optarg); !error.empty()) {
      return usageError(std::move(error));
    }
    // --help or --version ends the parse at once, and nothing after it is checked: "--help
    // --font-size=1" prints the help, while "--font-size=1 --help" is an error.
    if (result.action != ParseAction::kRun) return result;
  }
  // getopt_long has moved the operands behind the options, so optind is at the first of them. The
  // programs take none, not even after "--".
  if (optind < argc) {
    return usageError(fmt::format("unexpected argument '{}'", argv[optind]));
  }
  return result;
}

std::string Usage(std::string_view program, std::string_view summary) {
  // summary has to end with a newline, as the next sentence follows it directly.
  std::string text = fmt::format(
      "Usage: {} [OPTION]...\n{}"
      "It draws on a Linux framebuffer or DRM/KMS screen until SIGINT, SIGTERM,\n"
      "SIGHUP or SIGQUIT.\n\nOptions:\n",
      program, summary);
  for (const OptionSpec& entry : kOptions) {
    // The six blanks are as wide as "  -d, ", which lines up the long names of all entries.
    std::string names =
        entry.text.shortName != '\0' ? fmt::format("  -{}, ", entry.text.shortName) : "      ";
    names += fmt::format("--{}", entry.text.longName);
    if (entry.text.argName != nullptr) names += fmt::format("={}", entry.text.argName);
    // Padding does not cut: "  -d, --device=PATH" is 19 cells and gets 5 blanks, "
    // --connector=NAME" is 22 and gets 2. A name of 24 or more would run into its help without a
    // blank.
    text += fmt::format("{:<{}}", names, kHelpColumn);
    appendWrapped(text, entry.text.help);
  }
  text +=
      "\nEnvironment:\n"
      "  FRAMEBUFFER           the device to draw on when --device is not given\n"
      "  TZ                    the time zone of the local times shown\n"
      "\nExit status: 0 after a stop by signal, 1 on a fatal error, 2 on a wrong\n"
      "command line.\n";
  return text;
}

std::string VersionText(std::string_view program) {
  return fmt::format("{} {}\n", program, FBDASH_VERSION_STRING);
}

ProgramOptions ParseCommandLine(int argc, char** argv, std::string_view program,
                                std::string_view summary) {
  std::vector<std::string> args;
  // Skips the program's name; ParseOptions puts a placeholder in its place.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  ParseResult parsed = ParseOptions(args);
  switch (parsed.action) {
    case ParseAction::kRun:
      // kRun is the one action that returns to the caller; the others end the process inside the
      // switch.
      break;
    case ParseAction::kHelp:
      // Help that was asked for is output and goes to standard output with status 0; after a wrong
      // command line the same usage goes to standard error with status 2.
      writeAll(STDOUT_FILENO, Usage(program, summary));
      std::exit(0);
    case ParseAction::kVersion:
      writeAll(STDOUT_FILENO, VersionText(program));
      std::exit(0);
    case ParseAction::kUsageError:
      // The error quotes the command line: its controls are escaped, as in log lines.
      writeAll(STDERR_FILENO, fmt::format("{}: {}\n{}", program, base::EscapeControls(parsed.error),
                                          Usage(program, summary)));
      std::exit(2);
  }
  // The move is spelled out because a member of a local variable is not moved implicitly on
  // return.
  return std::move(parsed.options);
}

}  // namespace app
