#include "dashboard/header_wrapper.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "base/command.h"
#include "base/utf8.h"
#include "support/fixed_clock.h"
#include "support/grid_rows.h"
#include "support/scripted_runner.h"

namespace dashboard {
namespace {

using fbdraw::Black;
using fbdraw::Cell;
using fbdraw::CharGrid;
using fbdraw::Gray30;
using fbdraw::Gray60;
using fbdraw::Red;

using std::chrono::system_clock;

// Mon 2024-01-15 10:30:00 UTC.
const system_clock::time_point kInstant = system_clock::from_time_t(1705314600);
const std::string kUtc = "Mon 2024-01-15 10:30:00 UTC";
const std::string kCet = "Mon 2024-01-15 11:30:00 CET";

using testsupport::FixedClock;
using testsupport::Row;
using testsupport::ScriptedRunner;

// Draws "content" on its first row and "last" on its last one, and notes what it got.
class Content : public Screen {
 public:
  bool fail = false;
  int sampledWidth = -1, sampledHeight = -1;  // the first grid of the last sample
  // The smallest grid it claims to fit; none: it claims nothing (the default).
  std::optional<std::pair<int, int>> fitsFrom;

  bool Fits(int width, int height) const override {
    return fitsFrom && width >= fitsFrom->first && height >= fitsFrom->second;
  }

  double FramesPerSecond() const override { return 2; }
  ScreenNeeds Needs() const override { return {}; }
  base::Status Sample(std::span<const GridSize> grids) override {
    if (fail) return base::Error("content failed");
    if (!grids.empty()) {
      sampledWidth = grids[0].columns;
      sampledHeight = grids[0].rows;
    }
    return base::Ok();
  }
  void Draw(CharGrid& grid) const override {
    for (const Cell& c : grid.Cells) alwaysBlank = alwaysBlank && c == Cell{};
    fontSize = grid.FontSize;
    grid.WriteString(0, -1, "above", Red, Black, "bold", font::Slant::kUpright);  // off the grid
    grid.WriteString(0, 0, "content", Red, Black, "bold", font::Slant::kItalic);
    grid.WriteString(0, grid.Height - 1, "last", Red, Black, "regular", font::Slant::kUpright);
  }
  // What Draw saw, kept across its const calls.
  mutable bool alwaysBlank = true;  // every frame found a blank content grid
  mutable double fontSize = 0;
};

const std::map<std::string, std::optional<std::string>> kDebian = {
    {"lsb_release -ds", " \"Debian GNU/Linux 12\"\n"},
    {"uptime", " 10:30:00 up 3 days,  2:04,  1 user,  load average: 0.00, 0.01, 0.05\n"},
};

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Left text padded to the column where the right text starts.
std::string Line(const std::string& left, const std::string& right, int width = 80) {
  const int pad = width - static_cast<int>(base::CountCodePoints(left) + right.size());
  return left + std::string(pad, ' ') + right;
}

struct Wrapped {
  std::unique_ptr<HeaderWrapper> wrapper;
  Content* content;
  ScriptedRunner* runner;
};

const SystemIdentity kLinux{"Linux", "host", "6.1.0", "x86_64"};

// An identity that always gives id, or fails when there is none.
IdentityFn Identity(const std::optional<SystemIdentity>& id) {
  return [id]() -> base::Result<SystemIdentity> {
    if (!id) return base::Error("uname: Operation not permitted");
    return *id;
  };
}

Wrapped Make(std::map<std::string, std::optional<std::string>> script, base::ZoneInfo zone,
             const std::optional<SystemIdentity>& id = kLinux) {
  auto content = std::make_unique<Content>();
  auto runner = std::make_unique<ScriptedRunner>(std::move(script));
  Wrapped w{nullptr, content.get(), runner.get()};
  w.wrapper =
      NewHeaderWrapper(std::move(content), std::move(runner),
                       std::make_unique<FixedClock>(kInstant, std::move(zone)), Identity(id));
  return w;
}

const base::ZoneInfo kUtcZone{"UTC", 0};
const base::ZoneInfo kCetZone{"CET", 3600};

TEST(HeaderWrapper, SystemTextFromUnameAndLsbRelease) {
  const std::map<std::string, std::optional<std::string>> noLsb = {{"uptime", "up"}};
  struct Case {
    std::map<std::string, std::optional<std::string>> script;
    std::optional<SystemIdentity> id;
    std::string system;
  } cases[] = {
      {kDebian, kLinux, "Linux host 6.1.0 x86_64 Debian GNU/Linux 12"},
      {noLsb, kLinux, "Linux host 6.1.0 x86_64"},
      {noLsb, std::nullopt, "Unknown System"},
      {kDebian, std::nullopt, "Unknown System Debian GNU/Linux 12"},
      // An empty node name keeps its place, as the empty line `uname -n` prints did.
      {kDebian, SystemIdentity{"Linux", "", "6.1.0", "x86_64"},
       "Linux  6.1.0 x86_64 Debian GNU/Linux 12"},
      {{{"lsb_release -ds", "\"\"Devuan\"\n"}}, kLinux, "Linux host 6.1.0 x86_64 Devuan"},
  };
  for (const auto& c : cases) {
    auto w = Make(c.script, kUtcZone, c.id);
    CharGrid grid(80, 6);
    ASSERT_TRUE(DrawFrame(*w.wrapper, grid).ok());
    EXPECT_EQ(Row(grid, 0), Line(c.system, kUtc));
  }
}

// The identification from the system call reads as the uname program prints it here.
// Whether `uname -m` names a machine this test's build runs on natively. A 32-bit ARM
// kernel names its architecture version (armv7l; armv8l for a 32-bit program on arm64).
bool RunsNatively(std::string_view machine) {
#if defined(__x86_64__)
  return machine == "x86_64";
#elif defined(__aarch64__)
  return machine == "aarch64";
#elif defined(__arm__)
  return machine.starts_with("arm");
#else
  return true;
#endif
}

TEST(HeaderWrapper, KernelIdentityIsWhatTheUnameProgramPrints) {
  base::Result<SystemIdentity> id = KernelIdentity();
  ASSERT_TRUE(id.ok()) << id.error().Message();
  std::vector<std::string> printed;
  for (const char* flag : {"-s", "-n", "-r", "-m"}) {
    base::Result<std::string> out = base::RunCommand("uname", {flag});
    ASSERT_TRUE(out.ok()) << out.error().Message();
    printed.emplace_back(base::TrimSpace(*out));
  }
  // Under user-mode emulation (the ARM tests on an x86 host) the uname program is the
  // host's and names the host's machine, while the system call names the emulated one.
  const bool native = RunsNatively(printed[3]);
  if (!native) printed[3] = id->machine;
  auto content = std::make_unique<Content>();
  auto wrapper = NewHeaderWrapper(
      std::move(content),
      std::make_unique<ScriptedRunner>(std::map<std::string, std::optional<std::string>>{}),
      std::make_unique<FixedClock>(kInstant, kUtcZone));
  CharGrid grid(200, 6);
  ASSERT_TRUE(DrawFrame(*wrapper, grid).ok());
  const std::string text = printed[0] + " " + printed[1] + " " + printed[2] + " " + printed[3];
  EXPECT_EQ(Row(grid, 0), Line(text, kUtc, 200));
  EXPECT_EQ((std::vector<std::string>{id->sysname, id->nodename, id->release, id->machine}),
            printed);
}

// W = 80: the system text gets 52 cells before the UTC text; the uptime text 79 cells, or
// 52 beside a 27-cell local time. Longer texts are cut to three cells less plus "...".
// Lengths are in cells, so multi-byte text is cut between code points.
TEST(HeaderWrapper, CutRulesAtWidth80) {
  // The system name takes all but the six cells of " n r m".
  struct Case {
    std::string system, uptime;
    base::ZoneInfo zone;
    std::string row0, row1;
  } cases[] = {
      {Repeat("s", 46), Repeat("u", 79), kUtcZone, Line(Repeat("s", 46) + " n r m", kUtc),
       Line(Repeat("u", 79), "")},
      {Repeat("s", 47), Repeat("u", 80), kUtcZone, Line(Repeat("s", 47) + " n...", kUtc),
       Line(Repeat("u", 76) + "...", "")},
      {Repeat("s", 46), Repeat("u", 52), kCetZone, Line(Repeat("s", 46) + " n r m", kUtc),
       Line(Repeat("u", 52), kCet)},
      {Repeat("s", 47), Repeat("u", 53), kCetZone, Line(Repeat("s", 47) + " n...", kUtc),
       Line(Repeat("u", 49) + "...", kCet)},
      // Two bytes a character: 52 characters fit although they are more bytes.
      {Repeat("ä", 46), Repeat("é", 52), kCetZone, Line(Repeat("ä", 46) + " n r m", kUtc),
       Line(Repeat("é", 52), kCet)},
      {Repeat("ä", 50), Repeat("é", 80), kUtcZone, Line(Repeat("ä", 49) + "...", kUtc),
       Line(Repeat("é", 76) + "...", "")},
  };
  for (const auto& c : cases) {
    auto w = Make({{"uptime", c.uptime}}, c.zone, SystemIdentity{c.system, "n", "r", "m"});
    CharGrid grid(80, 6);
    ASSERT_TRUE(DrawFrame(*w.wrapper, grid).ok());
    EXPECT_EQ(Row(grid, 0), c.row0) << c.system;
    EXPECT_EQ(Row(grid, 1), c.row1) << c.uptime;
  }
}

// What other programs print may hold C0 and C1 controls (tabs, escapes, bells, CSI as
// U+009B): each shows as one space, never as a box. A zone without an abbreviation shows
// its offset.
TEST(HeaderWrapper, ControlsShowAsSpacesAndUnnamedZonesAsOffsets) {
  struct Case {
    std::string uname, lsb, uptime;
    base::ZoneInfo zone;
    std::string row0, row1;
  } cases[] = {
      {"Linux\tbox\n",
       "\"Debian\x1b"
       "12\"\n",
       " up\t3 days,\x07 1 user\x7f\xc2\x9b"
       "5\n",
       kUtcZone, Line("Linux box h ost 6.1 x86 Debian 12", kUtc),
       Line("up 3 days,  1 user  5", "")},
      // A stray C1 byte is no character at all and stays a replacement character.
      {"Linux", "",
       "a\x85"
       "b\xc2\x85"
       "c",
       kUtcZone, Line("Linux h r m", kUtc),
       Line("a\uFFFD"
            "b c",
            "")},
      {"Linux",
       "",
       "up",
       {"", 19800},
       Line("Linux h r m", kUtc),
       Line("up", "Mon 2024-01-15 16:00:00 +0530")},
      {"Linux",
       "",
       "up",
       {"", -12600},
       Line("Linux h r m", kUtc),
       Line("up", "Mon 2024-01-15 07:00:00 -0330")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uptime);
    std::map<std::string, std::optional<std::string>> script = {{"uptime", c.uptime}};
    if (!c.lsb.empty()) script["lsb_release -ds"] = c.lsb;
    // A node name may hold any byte: a C1 control shows as a space too.
    const bool controls = c.uname.find('\t') != std::string::npos;
    auto w = Make(script, c.zone,
                  controls ? SystemIdentity{c.uname, "h\xc2\x9bost", "6.1", "x86"}
                           : SystemIdentity{c.uname, "h", "r", "m"});
    CharGrid grid(80, 6);
    ASSERT_TRUE(DrawFrame(*w.wrapper, grid).ok());
    EXPECT_EQ(Row(grid, 0), c.row0);
    EXPECT_EQ(Row(grid, 1), c.row1);
  }
}

// Clocks from the last second a 32-bit time_t holds (2038-01-19 03:14:07 UTC) on, and past
// an unsigned 32-bit count's end (2106): both times read on, as the panels installed today
// will show them (32-bit targets build with 64-bit time_t).
TEST(HeaderWrapper, TimesAfter2038) {
  struct Case {
    std::int64_t seconds;
    base::ZoneInfo zone;
    std::string utc, local;
  } cases[] = {
      {2147483647, kCetZone, "Tue 2038-01-19 03:14:07 UTC", "Tue 2038-01-19 04:14:07 CET"},
      {2147483648, kCetZone, "Tue 2038-01-19 03:14:08 UTC", "Tue 2038-01-19 04:14:08 CET"},
      {4294967296, {"", -12600}, "Sun 2106-02-07 06:28:16 UTC", "Sun 2106-02-07 02:58:16 -0330"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utc);
    const system_clock::time_point at{std::chrono::seconds(c.seconds)};
    auto wrapper = NewHeaderWrapper(
        std::make_unique<Content>(),
        std::make_unique<ScriptedRunner>(
            std::map<std::string, std::optional<std::string>>{{"uptime", "up"}}),
        std::make_unique<FixedClock>(at, c.zone), Identity(SystemIdentity{"Linux", "h", "r", "m"}));
    CharGrid grid(80, 6);
    ASSERT_TRUE(DrawFrame(*wrapper, grid).ok());
    EXPECT_EQ(Row(grid, 0), Line("Linux h r m", c.utc));
    EXPECT_EQ(Row(grid, 1), Line("up", c.local));
  }
}

TEST(HeaderWrapper, MissingUptimeLeavesOnlyTheLocalTime) {
  for (const auto& [zone, row1] :
       {std::pair{kCetZone, Line("", kCet)}, std::pair{kUtcZone, std::string(80, ' ')},
        std::pair{base::ZoneInfo{"GMT", 0}, std::string(80, ' ')}}) {
    auto w = Make({}, zone);
    CharGrid grid(80, 6);
    ASSERT_TRUE(DrawFrame(*w.wrapper, grid).ok());
    EXPECT_EQ(Row(grid, 1), row1) << zone.Abbreviation;
  }
}

TEST(HeaderWrapper, UptimeRunsEveryFrameAndIdentificationOnce) {
  auto w = Make(kDebian, kUtcZone);
  CharGrid grid(80, 6);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(DrawFrame(*w.wrapper, grid).ok());
  EXPECT_EQ(w.runner->calls,
            (std::vector<std::string>{"lsb_release -ds", "uptime", "uptime", "uptime"}));
  EXPECT_EQ(Row(grid, 1),
            Line("10:30:00 up 3 days,  2:04,  1 user,  load average: 0.00, 0.01, 0.05", ""));
}

// A distribution that could not be read at the start (lsb_release too slow on a busy boot)
// is read again a minute later, on its own thread, and shown from then on.
TEST(HeaderWrapper, FailedDistributionIsTriedAgainAMinuteLater) {
  auto content = std::make_unique<Content>();
  int lsbRuns = 0;
  auto runner = std::make_unique<ScriptedRunner>(
      [&lsbRuns](const std::string& line) -> std::optional<std::string> {
        if (line == "uptime") return "up";
        if (line == "lsb_release -ds" && ++lsbRuns > 1) return "Debian GNU/Linux 12";
        return std::nullopt;
      });
  ScriptedRunner* scripted = runner.get();
  auto clock = std::make_unique<FixedClock>(kInstant, kUtcZone);
  FixedClock* fixed = clock.get();
  auto wrapper =
      NewHeaderWrapper(std::move(content), std::move(runner), std::move(clock), Identity(kLinux));
  CharGrid grid(80, 6);
  const auto lsbCalls = [&] {
    return std::count(scripted->calls.begin(), scripted->calls.end(), "lsb_release -ds");
  };
  ASSERT_TRUE(DrawFrame(*wrapper, grid).ok());
  EXPECT_EQ(Row(grid, 0), Line("Linux host 6.1.0 x86_64", kUtc));
  fixed->Set(kInstant + std::chrono::seconds(59));
  ASSERT_TRUE(DrawFrame(*wrapper, grid).ok());
  EXPECT_EQ(lsbCalls(), 1);

  fixed->Set(kInstant + std::chrono::seconds(60));
  const std::string shown =
      Line("Linux host 6.1.0 x86_64 Debian GNU/Linux 12", "Mon 2024-01-15 10:31:00 UTC");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    ASSERT_TRUE(DrawFrame(*wrapper, grid).ok());
  } while (Row(grid, 0) != shown && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(Row(grid, 0), shown);
  // Once read, it is never run again.
  fixed->Set(kInstant + std::chrono::seconds(600));
  ASSERT_TRUE(DrawFrame(*wrapper, grid).ok());
  EXPECT_EQ(lsbCalls(), 2);
}

TEST(HeaderWrapper, ContentLandsBelowTheHeaderAndRuleAndColours) {
  auto w = Make(kDebian, kCetZone);
  EXPECT_EQ(w.wrapper->FramesPerSecond(), 2);

  CharGrid grid(80, 8);
  grid.FontSize = 24;
  grid.SetCell(5, 5, 'x', Red, Red, "bold",
               font::Slant::kItalic);  // the previous frame's leftovers
  ASSERT_TRUE(DrawFrame(*w.wrapper, grid).ok());
  ASSERT_TRUE(DrawFrame(*w.wrapper, grid).ok());
  EXPECT_EQ(w.content->sampledWidth, 80);
  EXPECT_EQ(w.content->sampledHeight, 5);
  EXPECT_TRUE(w.content->alwaysBlank);
  EXPECT_EQ(w.content->fontSize, 24);

  EXPECT_EQ(Row(grid, 2), Repeat("\u2500", 80));
  EXPECT_EQ(Row(grid, 3), Line("content", ""));
  EXPECT_EQ(Row(grid, 5), std::string(80, ' '));
  EXPECT_EQ(Row(grid, 7), Line("last", ""));
  EXPECT_EQ(grid.At(0, 3), (Cell{'c', Red, Black, "bold", true}));
  EXPECT_EQ(grid.At(5, 5), Cell{});
  for (int x : {0, 79}) {
    EXPECT_EQ(grid.At(x, 0), (Cell{grid.At(x, 0).Rune, Gray60, Black, "regular", false}));
    EXPECT_EQ(grid.At(x, 1), (Cell{grid.At(x, 1).Rune, Gray60, Black, "regular", false}));
    EXPECT_EQ(grid.At(x, 2), (Cell{U'\u2500', Gray30, Black, "regular", false}));
  }
}

// Once the program stops, uptime is refused: that frame is left out rather than drawn with
// an empty uptime row, so the last picture stays the last whole one.
TEST(HeaderWrapper, NoFrameOnceTheRunnerIsCancelled) {
  auto w = Make(kDebian, kUtcZone);
  CharGrid grid(80, 6);
  ASSERT_TRUE(DrawFrame(*w.wrapper, grid).ok());
  const std::vector<Cell> before = grid.Cells;
  w.runner->cancelled = true;
  base::Status st = DrawFrame(*w.wrapper, grid);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), "no frame while stopping: running uptime: cancelled");
  EXPECT_EQ(grid.Cells, before);
}

TEST(HeaderWrapper, FailingScreenLeavesTheGridUntouched) {
  auto w = Make(kDebian, kUtcZone);
  CharGrid grid(80, 6);
  ASSERT_TRUE(DrawFrame(*w.wrapper, grid).ok());
  const std::vector<Cell> before = grid.Cells;
  w.content->fail = true;
  base::Status s = DrawFrame(*w.wrapper, grid);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Message(), "content failed");
  EXPECT_EQ(grid.Cells, before);
}

// Narrower than the UTC text, or shorter than the header: laid out without a negative
// size, the right-hand texts starting at column 0 and cut by the grid's edge.
TEST(HeaderWrapper, SmallGrids) {
  {
    auto w = Make(kDebian, kCetZone);
    CharGrid grid(24, 8);
    ASSERT_TRUE(DrawFrame(*w.wrapper, grid).ok());
    EXPECT_EQ(w.content->sampledHeight, 5);
    EXPECT_EQ(grid.ToText(), kUtc.substr(0, 24) + "\n" + kCet.substr(0, 24) + "\n" +
                                 Repeat("\u2500", 24) + "\ncontent" + std::string(17, ' ') + "\n" +
                                 std::string(24, ' ') + "\n" + std::string(24, ' ') + "\n" +
                                 std::string(24, ' ') + "\nlast" + std::string(20, ' '));
  }
  {
    auto w = Make(kDebian, kCetZone);
    CharGrid grid(1, 1);
    ASSERT_TRUE(DrawFrame(*w.wrapper, grid).ok());
    EXPECT_EQ(w.content->sampledWidth, 1);
    EXPECT_EQ(w.content->sampledHeight, 0);
    EXPECT_EQ(grid.ToText(), "M");
  }
}

// The header gives its rows up where the screen would lose readings below it but not on
// the whole grid, and where the grid is too narrow for the UTC time; it stays where the
// screen fits below it and where the screen fits nowhere.
TEST(HeaderWrapper, LeftOutWhereTheScreenNeedsTheRows) {
  const struct {
    int width, height;
    bool kept;
  } cases[] = {
      {40, 10, true},   // the screen fits the 7 rows below the header
      {40, 9, false},   // 6 rows below it: too few, the 9 of the grid do
      {40, 5, true},    // fits neither way
      {27, 30, false},  // fits below, but no room for the UTC time
      {28, 30, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    auto w = Make(kDebian, kUtcZone);
    w.content->fitsFrom = std::pair(20, 7);
    EXPECT_EQ(HeaderWrapper::KeepsHeader(*w.content, c.width, c.height), c.kept);
    const int below = c.kept ? c.height - HeaderWrapper::kHeaderRows : c.height;
    EXPECT_EQ(w.wrapper->Fits(c.width, c.height), c.width >= 20 && below >= 7);
    CharGrid grid(c.width, c.height);
    ASSERT_TRUE(DrawFrame(*w.wrapper, grid).ok());
    EXPECT_EQ(w.content->sampledHeight, below);
    EXPECT_EQ(Row(grid, c.kept ? HeaderWrapper::kHeaderRows : 0).substr(0, 7), "content");
    EXPECT_EQ(Row(grid, c.height - 1).substr(0, 4), "last");
    // Without the header nothing runs for it.
    if (!c.kept) {
      const std::vector<std::string> calls = w.runner->Calls();
      EXPECT_EQ(std::count(calls.begin(), calls.end(), "uptime"), 0);
    }
  }
}

// One sample for grids that differ: the header is kept on one and left out on the other,
// each grid laid out for itself, and `uptime` runs once for the grid that shows it.
TEST(HeaderWrapper, OneSampleForGridsWithAndWithoutTheHeader) {
  auto w = Make(kDebian, kUtcZone);
  w.content->fitsFrom = std::pair(20, 7);
  const GridSize sizes[] = {{40, 10}, {40, 9}};
  ASSERT_TRUE(w.wrapper->Sample(sizes).ok());
  CharGrid kept(40, 10);
  CharGrid without(40, 9);
  w.wrapper->Draw(kept);
  w.wrapper->Draw(without);
  EXPECT_EQ(Row(kept, 0).substr(40 - kUtc.size()), kUtc);
  EXPECT_EQ(Row(kept, HeaderWrapper::kHeaderRows).substr(0, 7), "content");
  EXPECT_EQ(Row(without, 0).substr(0, 7), "content");
  EXPECT_EQ(Row(without, 8).substr(0, 4), "last");
  const std::vector<std::string> calls = w.runner->Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "uptime"), 1);
}

TEST(HeaderWrapper, RealCommandsAndClock) {
  utsname u{};
  ASSERT_EQ(uname(&u), 0);
  auto content = std::make_unique<Content>();
  auto wrapper = NewHeaderWrapper(std::move(content));
  CharGrid grid(200, 6);
  ASSERT_TRUE(DrawFrame(*wrapper, grid).ok());
  const std::string row0 = Row(grid, 0);
  EXPECT_EQ(row0.rfind(std::string(u.sysname) + " " + u.nodename + " ", 0), 0u) << row0;
  EXPECT_EQ(row0.substr(row0.size() - 4), " UTC");
  EXPECT_EQ(Row(grid, 2), Repeat("\u2500", 200));
}

}  // namespace
}  // namespace dashboard
