// The emulator preloaded into a real process (fb_probe), checked through what the process
// sees and through the PNG it leaves behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <map>
#include <sstream>
#include <string>

#include "fbemu/pattern.h"
#include "fbemu/process.h"
#include "image.h"

namespace fbemu_test {
namespace {

using Env = std::map<std::string, std::string>;

// Works on its own copy of the map and replaces an LD_PRELOAD already in it, so a test that needs
// a longer preload list must build its environment itself.
Env WithPreload(Env env) {
  env["LD_PRELOAD"] = FBEMU_LIBRARY;
  return env;
}

// Compares every pixel of the PNG with the pattern; rows from `black_from` on must be black.
::testing::AssertionResult ShowsPattern(const std::string& png, int black_from = -1) {
  fbemu::Image img;
  std::string error;
  // A PNG that is missing or cannot be read counts as a failed check, with the reader's message as
  // the reason.
  if (!fbemu::ReadImage(png, &img, &error)) return ::testing::AssertionFailure() << error;
  int wrong = 0;
  std::ostringstream first;
  for (int y = 0; y < img.height; ++y) {
    for (int x = 0; x < img.width; ++x) {
      // A black_from of -1 expects the pattern everywhere, 0 expects a black screen, and 120
      // expects the pattern in rows 0 to 119 and black below.
      std::uint32_t want = black_from >= 0 && y >= black_from
                               ? fbprobe::kBlack
                               : fbprobe::PatternColour(x, y, img.width, img.height);
      // The right side of && runs for differing pixels alone, so wrong counts each of them while
      // first describes just the earliest.
      if (img.Colour(x, y) != want && wrong++ == 0) {
        first << "(" << x << ", " << y << ") is " << std::hex << img.Colour(x, y) << " not "
              << want;
      }
    }
  }
  if (wrong == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << wrong << " pixels differ, first " << first.str();
}

// The status is the exit code, or 128 plus the signal number for a process that a signal ended, as
// the console test relies on.
struct ProbeRun {
  int status;
  std::string out, err;
};

ProbeRun RunProbe(const TempDir& dir, const std::vector<std::string>& args, const Env& env) {
  std::vector<std::string> argv{FB_PROBE};
  argv.insert(argv.end(), args.begin(), args.end());
  Child child(argv, WithPreload(env), dir);
  // Waiting comes before the output is read, so both streams are complete when they are copied.
  int status = child.Wait();
  return {status, child.Stdout(), child.Stderr()};
}

TEST(Emulator, ScreenOfEachLayoutDecodesToThePattern) {
  // The environment sets how the emulator lays out and decodes the memory, the arguments how the
  // probe draws, and the pattern appears when the two agree. In the last case a line takes 320 × 4
  // = 1280 bytes, so 153600 bytes end after 120 rows.
  struct Case {
    Env env;
    std::vector<std::string> args;
    int black_from = -1;
  } cases[] = {
      {{{"FBEMU_MODE", "1920x1080x32"}}, {"--raw", "xrgb32"}},
      {{{"FBEMU_MODE", "320x240x32"}, {"FBEMU_ORDER", "bgr"}}, {"--raw", "xbgr32"}},
      {{{"FBEMU_MODE", "320x240x24"}}, {"--raw", "rgb24"}},
      {{{"FBEMU_MODE", "320x240x24"}, {"FBEMU_ORDER", "bgr"}}, {"--raw", "bgr24"}},
      {{{"FBEMU_MODE", "320x240x16"}}, {"--raw", "rgb565"}},
      {{{"FBEMU_MODE", "320x240x15"}}, {"--raw", "rgb555"}},
      // Padded lines: the probe must step by line_length, and so must the PNG.
      {{{"FBEMU_MODE", "200x100x32"}, {"FBEMU_LINE_LENGTH", "1024"}}, {"--raw", "xrgb32"}},
      // An alpha field, as vesafb declares: packed through the fields, opaque.
      {{{"FBEMU_MODE", "320x240x32"}, {"FBEMU_TRANSP", "24/8"}}, {}},
      // The monitor shows the panned window; drawing there shows the pattern.
      {{{"FBEMU_MODE", "320x240x16"}, {"FBEMU_VIRTUAL", "320x480"}, {"FBEMU_YOFFSET", "240"}},
       {"--panned"}},
      // Drawing at byte 0 instead leaves the panned window black.
      {{{"FBEMU_MODE", "320x240x16"}, {"FBEMU_VIRTUAL", "320x480"}, {"FBEMU_YOFFSET", "240"}},
       {},
       0},
      // Memory for half the screen: the rest stays black.
      {{{"FBEMU_MODE", "320x240x32"}, {"FBEMU_SMEM_LEN", "153600"}}, {"--raw", "xrgb32"}, 120},
  };
  for (const Case& c : cases) {
    // A new directory for each case ensures that the PNG checked below was not left by the case
    // before.
    TempDir dir;
    Env env = c.env;
    env["FBEMU_PNG"] = dir.File("screen.png");
    std::vector<std::string> args = c.args;
    // RunProbe waits for the process to end. Without this argument the probe would keep running
    // until a signal stops it, and the PNG checked here is the one written at exit.
    args.push_back("--once");
    ProbeRun run = RunProbe(dir, args, env);
    SCOPED_TRACE(env.begin()->second + " " + (c.args.empty() ? "" : c.args[0]));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(ShowsPattern(dir.File("screen.png"), c.black_from));
  }
}

TEST(Emulator, RawDumpHoldsTheWholeMemoryIncludingPadding) {
  TempDir dir;
  ProbeRun run = RunProbe(dir, {"--raw", "xrgb32", "--once"},
                          {{"FBEMU_MODE", "4x2x32"},
                           {"FBEMU_LINE_LENGTH", "20"},
                           {"FBEMU_FILL", "171"},
                           {"FBEMU_RAW", dir.File("memory.raw")}});
  ASSERT_EQ(run.status, 0) << run.err;
  std::string raw = ReadFile(dir.File("memory.raw"));
  // Two lines of 20 bytes, each with 16 bytes of pixels and 4 of padding.
  ASSERT_EQ(raw.size(), 40u);
  // Every pixel of a 4 × 2 screen is on the white frame: B, G, R, 255.
  for (int row = 0; row < 2; ++row) {
    // The character literals matter: where char is signed, the byte compares as -1, which equals
    // '\xff' but not the number 0xff.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(raw[row * 20 + i], '\xff') << row << " " << i;
    // 171 is 0xab. The padding still has the fill value because the probe writes nothing beyond
    // the last pixel of a row.
    for (int i = 16; i < 20; ++i) EXPECT_EQ(raw[row * 20 + i], '\xab') << "padding " << i;
  }
}

// Turns the probe's "step: result" lines into a map. Lines without the separator are skipped, and
// a step that is missing from the report later reads as an empty string, which fails the
// comparison.
std::map<std::string, std::string> ParseReport(const std::string& text) {
  std::map<std::string, std::string> steps;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // The split is at the first colon followed by a space, so a result such as "chr 29:0 mode 660"
    // stays whole.
    std::size_t colon = line.find(": ");
    if (colon != std::string::npos) steps[line.substr(0, colon)] = line.substr(colon + 2);
  }
  return steps;
}

TEST(Emulator, AnswersLikeTheKernelsFramebufferDevice) {
  TempDir dir;
  ProbeRun run = RunProbe(dir, {"--report", "/dev/fb0"}, {{"FBEMU_MODE", "640x480x16"}});
  ASSERT_EQ(run.status, 0) << run.err;
  auto s = ParseReport(run.out);
  // Linux gives framebuffer devices the major number 29, and the minor number is the number in the
  // name: fb0 is 29:0 and fb1 is 29:1.
  EXPECT_EQ(s["stat"], "chr 29:0 mode 660");
  EXPECT_EQ(s["access"], "ok");
  EXPECT_EQ(s["open"], "ok cloexec 1");
  EXPECT_EQ(s["open-inherited"], "cloexec 0");
  EXPECT_EQ(s["fstat"], "chr 29:0 mode 660");
  EXPECT_EQ(s["statx"], "chr 29:0");
  EXPECT_EQ(s["mode"], "640x480 virtual 640x480 offset 0,0 depth 16");
  // 640 pixels of 2 bytes make a line of 1280 bytes, and 480 lines make 614400. Visual 2 is
  // FB_VISUAL_TRUECOLOR.
  EXPECT_EQ(s["fix"], "id fbemu memory 614400 line 1280 visual 2");
  // The failures are compared by their strerror text: this one is ENOTTY, "Invalid argument" is
  // EINVAL, "Permission denied" is EACCES and "Bad file descriptor" is EBADF.
  EXPECT_EQ(s["ioctl-other"], "Inappropriate ioctl for device");
  EXPECT_EQ(s["mmap"], "ok");
  EXPECT_EQ(s["mmap-beyond"], "Invalid argument");
  EXPECT_EQ(s["mmap-readonly"], "Permission denied");
  EXPECT_EQ(s["pan-last"], "ok");
  EXPECT_EQ(s["pan-beyond"], "Invalid argument");
  EXPECT_EQ(s["close"], "ok");
  EXPECT_EQ(s["ioctl-closed"], "Bad file descriptor");
}

TEST(Emulator, ConfiguredPathsAndFaults) {
  // Each case makes a full report on one path but checks a single step of it. A fault affects its
  // own operation: with noopen the device can still be found by stat, while open is refused.
  struct Case {
    Env env;
    const char* path;
    const char* step;
    const char* want;
  } cases[] = {
      {{}, "/dev/fb1", "stat", "No such file or directory"},
      {{}, "/dev/fb1", "open", "No such file or directory"},
      {{}, "/dev/graphics/fb0", "access", "No such file or directory"},
      // Nor is the machine's real DRM device, whether or not it has one.
      {{}, "/dev/dri/card0", "stat", "No such file or directory"},
      {{{"FBEMU_PATHS", "none"}}, "/dev/dri/card1", "open", "No such file or directory"},
      // Nor the machine's own console, unless the console is emulated.
      {{}, "/dev/tty0", "open", "No such file or directory"},
      {{{"FBEMU_PATHS", "/dev/fb1"}}, "/dev/fb0", "stat", "No such file or directory"},
      {{{"FBEMU_PATHS", "/dev/fb1"}}, "/dev/fb1", "stat", "chr 29:1 mode 660"},
      {{{"FBEMU_PATHS", "/dev/fb0:noopen"}}, "/dev/fb0", "stat", "chr 29:0 mode 660"},
      {{{"FBEMU_PATHS", "/dev/fb0:noopen"}}, "/dev/fb0", "open", "Permission denied"},
      {{{"FBEMU_PATHS", "/dev/fb0:noioctl"}},
       "/dev/fb0",
       "vscreeninfo",
       "Inappropriate ioctl for device"},
      {{{"FBEMU_PATHS", "/dev/fb0:nofix"}}, "/dev/fb0", "fscreeninfo", "Invalid argument"},
      {{{"FBEMU_PATHS", "/dev/fb0:nommap"}}, "/dev/fb0", "mmap", "No such device"},
      {{{"FBEMU_SMEM_LEN", "0"}}, "/dev/fb0", "mmap", "Invalid argument"},
      {{{"FBEMU_MODE", "64x64x32"}, {"FBEMU_VIRTUAL", "64x128"}}, "/dev/fb0", "pan-last", "ok"},
      // Other paths pass through untouched.
      {{}, "/dev/null", "stat", "chr 1:3 mode 666"},
      {{}, "/dev/null", "vscreeninfo", "Inappropriate ioctl for device"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ProbeRun run = RunProbe(dir, {"--report", c.path}, c.env);
    // The report ends with status 0 even when steps in it fail, so this says that the probe ran,
    // not that the device works.
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ParseReport(run.out)[c.step], c.want) << c.path << " " << c.step;
  }
}

TEST(Emulator, ProbingFallsBackToTheNextUsablePath) {
  // A path is usable if open, both screen information requests and mmap succeed, and the probe
  // goes on to the next when one of them fails. In the second case two paths drop out for
  // different reasons before the third works; with no path left the status is 1.
  struct Case {
    const char* paths;
    int status;
  } cases[] = {
      {"/dev/fb0:noopen,/dev/fb1", 0},
      {"/dev/fb0:noioctl,/dev/fb1:nommap,/dev/graphics/fb0", 0},
      {"/dev/fb1:nofix", 1},
      {"none", 1},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ProbeRun run = RunProbe(dir, {"--once"},
                            {{"FBEMU_MODE", "160x120x32"},
                             {"FBEMU_PATHS", c.paths},
                             {"FBEMU_PNG", dir.File("screen.png")}});
    EXPECT_EQ(run.status, c.status) << c.paths << ": " << run.err;
    // A picture can be expected just where a device was found; otherwise the probe's message is
    // checked.
    if (c.status == 0) {
      EXPECT_TRUE(ShowsPattern(dir.File("screen.png"))) << c.paths;
    } else {
      EXPECT_NE(run.err.find("Failed to open framebuffer: no framebuffer device found"),
                std::string::npos)
          << run.err;
    }
  }
}

// The console's requests answer as on a virtual console, and the log holds every change
// the moment it is made: it is complete even when the process is killed with SIGKILL.
TEST(Emulator, ConsoleAnswersAndRecordsEveryChangeAtOnce) {
  TempDir dir;
  const std::string log = dir.File("console.log");
  Child child({FB_PROBE, "--console"}, WithPreload({{"FBEMU_CONSOLE", log}}), dir);
  // This is the report's last step, so the results read below are there before the process is
  // killed.
  ASSERT_TRUE(WaitFor([&] { return child.Stdout().find("kdgetmode-after") != std::string::npos; }))
      << child.Stderr();
  auto s = ParseReport(child.Stdout());
  child.Signal(SIGKILL);
  // 128 + 9 = 137 shows that SIGKILL ended the process, so no exit handler had a chance to
  // complete the log.
  EXPECT_EQ(child.Wait(), 128 + SIGKILL);
  EXPECT_EQ(s["stat"], "chr 4:0");
  EXPECT_EQ(s["fstat"], "4:0");
  // 0 is KD_TEXT and 1, expected again after the change, is KD_GRAPHICS.
  EXPECT_EQ(s["kdgetmode"], "0");
  EXPECT_EQ(s["kdsetmode-bad"], "Invalid argument");
  EXPECT_EQ(s["unblank"], "ok");
  EXPECT_EQ(s["getstate"], "ok active 1");
  // Releasing the display is refused while switching is automatic; the same request succeeds
  // below, once the mode is VT_PROCESS.
  EXPECT_EQ(s["reldisp-auto"], "Invalid argument");
  EXPECT_EQ(s["setmode-process"], "ok");
  // The 1 is VT_PROCESS, followed by the two signals that were set. The numbers are put together
  // at run time because SIGRTMIN is not a constant in glibc.
  EXPECT_EQ(s["getmode"], "1 " + std::to_string(SIGUSR2) + " " + std::to_string(SIGRTMIN));
  EXPECT_EQ(s["reldisp"], "ok");
  EXPECT_EQ(s["activate"], "ok");
  EXPECT_EQ(s["waitactive"], "ok");
  EXPECT_EQ(s["ioctl-other"], "Inappropriate ioctl for device");
  EXPECT_EQ(s["kdgetmode-after"], "1");
  // The log has just the accepted changes, in order. The refused requests, the queries, the
  // unblanking and the wait for the active console leave no line.
  EXPECT_EQ(ReadFile(log), "VT_SETMODE process " + std::to_string(SIGUSR2) + " " +
                               std::to_string(SIGRTMIN) +
                               "\nVT_RELDISP 2\nVT_ACTIVATE 2\nVT_SETMODE auto\nKDSETMODE 1\n");
}

TEST(Emulator, ConsoleStartsInTheConfiguredMode) {
  TempDir dir;
  Child child(
      {FB_PROBE, "--console"},
      WithPreload({{"FBEMU_CONSOLE", dir.File("console.log")}, {"FBEMU_CONSOLE_MODE", "graphics"}}),
      dir);
  ASSERT_TRUE(WaitFor([&] { return child.Stdout().find("kdgetmode-after") != std::string::npos; }))
      << child.Stderr();
  // This step comes before the probe's own mode change, so the 1 for graphics comes from the
  // configuration; the test above gets 0 without it.
  EXPECT_EQ(ParseReport(child.Stdout())["kdgetmode"], "1");
}

// The programs' children must not load the emulator; other preloads stay, and a process
// that never opens a device (a wrapper that starts the program) passes it on. The variable
// itself stays, empty when the emulator was all it held: removing it from the environment
// while another thread starts a command can make that start fail.
TEST(Emulator, DropsItselfFromThePreloadListAtTheFirstOpen) {
  const std::string lib = FBEMU_LIBRARY;
  struct Case {
    std::string preload;
    std::string want;
  } cases[] = {
      {lib, ""},
      {lib + ":libm.so.6", "libm.so.6"},
      {"libm.so.6 " + lib, "libm.so.6"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // WithPreload is not used here, as it would overwrite the list under test. The cases separate
    // its entries with a colon and with a space, both of which the dynamic loader accepts.
    Child child({FB_PROBE, "--preload"}, {{"LD_PRELOAD", c.preload}}, dir);
    EXPECT_EQ(child.Wait(), 0) << child.Stderr();
    // The probe prints the variable twice, before and after it opens a device. With the emulator
    // alone in the list the second line is empty.
    EXPECT_EQ(child.Stdout(), c.preload + "\n" + c.want + "\n") << c.preload;
  }
}

TEST(Emulator, InvalidConfigurationStopsTheProgramAtTheDevice) {
  TempDir dir;
  ProbeRun run = RunProbe(dir, {"--once"}, {{"FBEMU_MODE", "1920x1080x12"}});
  // Status 2 differs from the 1 that the probe returns when it finds no usable device, so a bad
  // configuration cannot pass for a missing framebuffer.
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("fbemu: FBEMU_MODE: depth must be"), std::string::npos) << run.err;
}

TEST(Emulator, SignalWritesTheScreenWhileRunningAndExitWritesItAgain) {
  TempDir dir;
  std::string png = dir.File("screen.png");
  Child child({FB_PROBE}, WithPreload({{"FBEMU_MODE", "320x240x16"}, {"FBEMU_PNG", png}}), dir);
  // The signal must wait until the pattern is drawn, or the PNG could show a partly drawn screen.
  ASSERT_TRUE(WaitFor([&] { return child.Stdout().find("Pattern drawn") != std::string::npos; }));
  // The keyword struct is needed because stat is also the name of the function called below.
  struct stat st;
  ASSERT_NE(stat(png.c_str(), &st), 0) << "written before any request";
  child.Signal(SIGUSR1);
  // The PNG is read as soon as its name exists, so the check depends on the file being complete
  // when it appears under that name.
  ASSERT_TRUE(WaitFor([&] { return stat(png.c_str(), &st) == 0; }));
  EXPECT_TRUE(ShowsPattern(png));
  // With the first picture gone, the check after the exit can pass only with a newly written one.
  std::remove(png.c_str());
  child.Signal(SIGTERM);
  // The probe handles SIGTERM and exits normally; if the signal had ended it, the status would be
  // 128 + 15 = 143.
  EXPECT_EQ(child.Wait(), 0) << child.Stderr();
  EXPECT_TRUE(ShowsPattern(png)) << "written again at exit";
  EXPECT_NE(child.Stderr().find("fb_probe exited cleanly"), std::string::npos);
}

TEST(Emulator, ThreadsOpenMapAndCloseConcurrently) {
  TempDir dir;
  ProbeRun run = RunProbe(dir, {"--threads", "8"},
                          {{"FBEMU_MODE", "64x48x32"}, {"FBEMU_PNG", dir.File("screen.png")}});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  // The probe counts failures over its threads, and this line shows that it reached the end of the
  // run, which the status does not tell.
  EXPECT_NE(run.out.find("threads: 0 failures"), std::string::npos) << run.out;
  fbemu::Image img;
  std::string error;
  ASSERT_TRUE(fbemu::ReadImage(dir.File("screen.png"), &img, &error)) << error;
  // One pixel of row 0 for each thread number: what was written through the threads' mappings has
  // to be in the memory from which the PNG is made, even after they have closed the device.
  for (int t = 0; t < 8; ++t) EXPECT_EQ(img.Colour(t, 0), fbprobe::kWhite) << t;
}

}  // namespace
}  // namespace fbemu_test
