// The system header over an arbitrary kernel identification (which may fail) and arbitrary
// outputs of lsb_release and uptime (either may fail instead), a fixed clock and zone of the
// input's choosing, and grids from 0 to 300 cells wide. Checks that the texts are cut at whole code
// points and keep clear of the times, that the rule is whole and that the screen below is copied.

#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/command.h"
#include "base/utf8.h"
#include "dashboard/header_wrapper.h"
#include "fbdraw/model/grid.h"
#include "fuzz_support.h"
#include "support/fixed_clock.h"
#include "support/scripted_runner.h"

namespace {

// The answers of the commands: a text, or a failure where the text is absent.
struct Answers {
  std::optional<std::string> uname[4];  // system, node, release, machine; any absent: fails
  std::optional<std::string> lsb;
  std::vector<std::optional<std::string>> uptime;  // one per frame, the last repeated
  std::size_t uptimeRuns = 0;
};

bool IsCommand(const std::string& line, std::string_view program) {
  return line == program || (line.starts_with(program) && line[program.size()] == ' ');
}

// The answers as the header asks for them; uptime's move on with every run.
std::unique_ptr<base::CommandRunner> Runner(Answers& a) {
  return std::make_unique<testsupport::ScriptedRunner>(
      [&a](const std::string& line) -> std::optional<std::string> {
        if (IsCommand(line, "lsb_release")) return a.lsb;
        if (IsCommand(line, "uptime") && !a.uptime.empty()) {
          return a.uptime[std::min(a.uptimeRuns++, a.uptime.size() - 1)];
        }
        return std::nullopt;
      });
}

// A screen that marks its first and last cell, to see the copy below the header.
class MarkScreen : public dashboard::Screen {
 public:
  double FramesPerSecond() const override { return 1; }
  dashboard::ScreenNeeds Needs() const override { return {}; }
  bool Fits(int, int) const override { return false; }
  base::Status Sample(std::span<const dashboard::GridSize>) override { return base::Ok(); }
  void Draw(fbdraw::CharGrid& grid) const override {
    fuzz::Check(grid.Width >= 0 && grid.Height >= 0, "negative content size");
    grid.SetCell(0, 0, U'<', fbdraw::Red, fbdraw::Black, "regular", font::Slant::kUpright);
    grid.SetCell(grid.Width - 1, grid.Height - 1, U'>', fbdraw::Red, fbdraw::Black, "regular",
                 font::Slant::kUpright);
  }
};

std::optional<std::string> Answer(FuzzedDataProvider& in) {
  std::string text = in.ConsumeRandomLengthString(400);
  if (in.ConsumeIntegralInRange(0, 5) == 0) return std::nullopt;
  return text;
}

std::u32string Row(const fbdraw::CharGrid& grid, int y) {
  std::u32string row;
  for (int x = 0; x < grid.Width; ++x) row.push_back(static_cast<char32_t>(grid.At(x, y).Rune));
  return row;
}

std::string Utf8(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) base::AppendUtf8(out, static_cast<std::int32_t>(c));
  return "'" + out + "'";
}

std::u32string Decoded(std::string_view s) {
  const std::vector<char32_t> cps = base::DecodeUtf8(s);
  return {cps.begin(), cps.end()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const int width = in.ConsumeIntegralInRange(0, 300);
  const int height = in.ConsumeIntegralInRange(0, 6);
  // Within about 280 years of 1970, so that nanoseconds since then fit.
  const std::int64_t seconds =
      in.ConsumeIntegralInRange<std::int64_t>(-9'000'000'000, 9'000'000'000);
  const long offset = in.ConsumeBool() ? 0 : in.ConsumeIntegralInRange<long>(-100'000, 100'000);

  Answers answers;
  for (auto& u : answers.uname) u = Answer(in);
  answers.lsb = Answer(in);
  for (int frame = 0; frame < 3; ++frame) answers.uptime.push_back(Answer(in));
  const std::string zoneName = in.ConsumeRandomLengthString(16);

  auto header = dashboard::NewHeaderWrapper(
      std::make_unique<MarkScreen>(), Runner(answers),
      std::make_unique<testsupport::FixedClock>(
          std::chrono::system_clock::time_point(std::chrono::seconds(seconds)),
          base::ZoneInfo{zoneName, offset}),
      [&answers]() -> base::Result<dashboard::SystemIdentity> {
        for (const auto& u : answers.uname) {
          if (!u) return base::Error("uname: failed");
        }
        return dashboard::SystemIdentity{*answers.uname[0], *answers.uname[1], *answers.uname[2],
                                         *answers.uname[3]};
      });
  fbdraw::CharGrid grid(width, height);
  for (int frame = 0; frame < 3; ++frame) {
    fuzz::Check(dashboard::DrawFrame(*header, grid).ok(), "a frame fails");
    fuzz::Check(grid.Width == width && grid.Height == height, "grid shape changed");
    for (const fbdraw::Cell& c : grid.Cells) {
      fuzz::Check(base::IsScalarValue(c.Rune), "a cell holds no scalar value");
    }
    if (height >= 3) {
      fuzz::Check(Row(grid, 2) == std::u32string(static_cast<std::size_t>(width), U'\u2500'),
                  "the rule is not whole");
    }
    if (height > 3 && width > 0) {
      // With a single content cell the last mark covers the first.
      const bool oneCell = width == 1 && height == 4;
      fuzz::Check(grid.At(0, 3).Rune == (oneCell ? U'>' : U'<'), "content not copied");
      fuzz::Check(grid.At(width - 1, height - 1).Rune == U'>', "content not copied");
    }
    if (height < 1) continue;

    // Row 0 ends in the UTC time, "Www YYYY-MM-DD hh:mm:ss UTC"; at least one blank
    // column separates it from the system text.
    const std::u32string top = Row(grid, 0);
    const std::size_t utcCells = base::CountCodePoints("Mon 2024-01-15 10:30:00 UTC");
    if (top.size() >= utcCells) {
      fuzz::Check(top.substr(top.size() - 4) == U" UTC", "no UTC time at the end of row 0",
                  Utf8(top));
    }
    // The layout holds from 31 columns: below that the cut system text ("..." at least)
    // does not fit beside the UTC text.
    if (top.size() >= utcCells + 4) {
      fuzz::Check(top[top.size() - utcCells - 1] == U' ', "system text runs into the UTC time",
                  Utf8(top));
    }

    // Row 1: the uptime text, cut to leave a blank column (and the local time when the
    // zone is not at UTC), or nothing when uptime failed.
    if (height < 2) continue;
    const std::u32string second = Row(grid, 1);
    const std::optional<std::string>& up =
        answers.uptime[std::min<std::size_t>(frame, answers.uptime.size() - 1)];
    if (offset == 0 && width >= 4) {
      if (!second.empty()) fuzz::Check(second.back() == U' ', "uptime text reaches the edge");
      if (!up) {
        fuzz::Check(second == std::u32string(second.size(), U' '), "a failed uptime drew text");
      }
    }
    if (up && offset == 0 && width >= 4) {
      // What is shown is the start of the text (its control characters as spaces), whole or
      // followed by "...".
      const std::u32string full = Decoded(base::ControlsToSpaces(*up));
      std::u32string shown = second;
      while (!shown.empty() && shown.back() == U' ') shown.pop_back();
      const bool cut = shown.size() >= 3 && shown.substr(shown.size() - 3) == U"...";
      const std::u32string kept = cut ? shown.substr(0, shown.size() - 3) : shown;
      fuzz::Check(full.find(kept) != std::u32string::npos, "uptime text not a part of the output");
    }
  }
  return 0;
}
