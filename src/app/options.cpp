#include "app/options.h"

#include <fmt/format.h>
#include <getopt.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "base/utf8.h"

namespace app {
namespace {

// One option of the command line. Adding an option is one entry here and its apply
// function; the getopt_long tables and the usage text are made from this list.
struct OptionSpec {
  const char* longName;
  char shortName;       // '\0': long only
  const char* argName;  // nullptr: takes no argument
  const char* help;
  // Applies the option; arg is nullptr when it takes none. Returns an error text, or an
  // empty string when the argument is good.
  std::string (*apply)(ParseResult& result, const char* arg);
};

std::string applyDevice(ParseResult& result, const char* arg) {
  if (*arg == '\0') return "the device path is empty";
  result.options.device = arg;
  result.options.deviceSource = "--device";
  return {};
}

std::string applyFontSize(ParseResult& result, const char* arg) {
  const std::string_view text(arg);
  int size = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), size);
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
  result.options.rotation = r;
  return {};
}

std::string applyWait(ParseResult& result, const char*) {
  result.options.waitForDisplay = true;
  return {};
}

std::string applyHelp(ParseResult& result, const char*) {
  result.action = ParseAction::kHelp;
  return {};
}

std::string applyVersion(ParseResult& result, const char*) {
  result.action = ParseAction::kVersion;
  return {};
}

// The usage shows the range of kMinFontSize and kMaxFontSize in words.
static_assert(kMinFontSize == 4 && kMaxFontSize == 200);

constexpr std::array kOptions = {
    OptionSpec{"device", 'd', "PATH", "draw on this device only (/dev/fbN or /dev/dri/cardN)",
               applyDevice},
    OptionSpec{"font-size", '\0', "N", "font size in points (4 to 200) instead of the screen's",
               applyFontSize},
    OptionSpec{"rotate", '\0', "DEG", "turn the picture clockwise by 0, 90, 180 or 270 degrees",
               applyRotate},
    OptionSpec{"wait", 'w', nullptr, "wait for a display to appear when none is there yet",
               applyWait},
    OptionSpec{"help", 'h', nullptr, "print this help and exit", applyHelp},
    OptionSpec{"version", 'V', nullptr, "print the version and exit", applyVersion},
};

// getopt_long's value for a long-only option: past every character.
constexpr int kLongOnlyBase = 256;

int valueOf(std::size_t index) {
  const OptionSpec& entry = kOptions[index];
  return entry.shortName != '\0' ? entry.shortName : kLongOnlyBase + static_cast<int>(index);
}

const OptionSpec* specOf(int value) {
  for (std::size_t i = 0; i < kOptions.size(); ++i) {
    if (valueOf(i) == value) return &kOptions[i];
  }
  return nullptr;
}

ParseResult usageError(std::string error) {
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
    if (w <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(w));
  }
}

}  // namespace

std::optional<std::string> ProcessEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

ParseResult ParseOptions(const std::vector<std::string>& args, const EnvironmentLookup& env) {
  ParseResult result;
  // The environment first, so that the command line overrides it. An empty value is as
  // good as none.
  if (auto fb = env("FRAMEBUFFER"); fb && !fb->empty()) {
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
  for (std::string& s : copies) argv.push_back(s.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(copies.size());

  // ':' first: a missing argument comes back as ':' rather than '?', and nothing is printed.
  std::string shortOptions = ":";
  std::vector<option> longOptions;
  for (std::size_t i = 0; i < kOptions.size(); ++i) {
    const OptionSpec& entry = kOptions[i];
    if (entry.shortName != '\0') {
      shortOptions += entry.shortName;
      if (entry.argName != nullptr) shortOptions += ':';
    }
    longOptions.push_back(option{entry.longName,
                                 entry.argName != nullptr ? required_argument : no_argument,
                                 nullptr, valueOf(i)});
  }
  longOptions.push_back(option{nullptr, 0, nullptr, 0});

  opterr = 0;
  optind = 0;  // 0, not 1: glibc starts afresh, forgetting a previous parse
  for (;;) {
    const int c = getopt_long(argc, argv.data(), shortOptions.c_str(), longOptions.data(), nullptr);
    if (c == -1) break;
    if (c == ':') {
      const OptionSpec* entry = specOf(optopt);
      return usageError(
          fmt::format("option '--{}' requires an argument", entry ? entry->longName : "?"));
    }
    if (c == '?') {
      if (optopt == 0) {
        // An unknown long option; getopt_long has stepped past it.
        std::string_view text(argv[optind - 1]);
        text = text.substr(0, text.find('='));
        return usageError(fmt::format("unrecognized option '{}'", text));
      }
      if (const OptionSpec* entry = specOf(optopt); entry != nullptr) {
        // A known option can only come back as '?' for "--help=x".
        return usageError(fmt::format("option '--{}' doesn't allow an argument", entry->longName));
      }
      return usageError(fmt::format("invalid option -- '{}'", static_cast<char>(optopt)));
    }
    const OptionSpec* entry = specOf(c);
    if (entry == nullptr) return usageError(fmt::format("unexpected option value {}", c));
    if (std::string error = entry->apply(result, optarg); !error.empty()) {
      return usageError(std::move(error));
    }
    if (result.action != ParseAction::kRun) return result;
  }
  if (optind < argc) {
    return usageError(fmt::format("unexpected argument '{}'", argv[optind]));
  }
  return result;
}

std::string Usage(std::string_view program, std::string_view summary) {
  std::string text = fmt::format(
      "Usage: {} [OPTION]...\n{}"
      "It draws on a Linux framebuffer or DRM/KMS screen until SIGINT, SIGTERM,\n"
      "SIGHUP or SIGQUIT.\n\nOptions:\n",
      program, summary);
  for (const OptionSpec& entry : kOptions) {
    std::string names =
        entry.shortName != '\0' ? fmt::format("  -{}, ", entry.shortName) : "      ";
    names += fmt::format("--{}", entry.longName);
    if (entry.argName != nullptr) names += fmt::format("={}", entry.argName);
    text += fmt::format("{:<24}{}\n", names, entry.help);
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
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  ParseResult parsed = ParseOptions(args);
  switch (parsed.action) {
    case ParseAction::kRun:
      break;
    case ParseAction::kHelp:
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
  return std::move(parsed.options);
}

}  // namespace app
