/*
 * Checks how ParseConfig turns FBEMU_* variables into the screen structures, device paths and
 * outputs of a Config. Each test hands a map to Parse, which takes the place of the process
 * environment, so the real one is neither read nor changed here. Accepted input is judged by the
 * resulting values, with Fields condensing the colour layout into one string; rejected input by
 * the false return and the error text.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <string>

#include "config.h"

namespace fbemu {
namespace {

// A name missing from the map yields nullptr, as getenv does, so unset stays distinct from empty.
// The pointers lead into env and last only as long as it does.
bool Parse(const std::map<std::string, std::string>& env, Config* c, std::string* error) {
  return ParseConfig(
      [&env](const char* name) -> const char* {
        auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
      },
      c, error);
}

// Gives offset/length for red, green, blue and transp in that order, so rgb565 reads "11/5 5/6 0/5
// 0/0".
std::string Fields(const fb_var_screeninfo& v) {
  auto f = [](const fb_bitfield& b) {
    return std::to_string(b.offset) + "/" + std::to_string(b.length);
  };
  return f(v.red) + " " + f(v.green) + " " + f(v.blue) + " " + f(v.transp);
}

TEST(ParseConfig, DefaultsToOneFullHdDeviceAtFb0) {
  Config c;
  std::string error;
  ASSERT_TRUE(Parse({}, &c, &error)) << error;
  EXPECT_EQ(c.var.xres, 1920u);
  EXPECT_EQ(c.var.yres, 1080u);
  EXPECT_EQ(c.var.bits_per_pixel, 32u);
  EXPECT_EQ(c.fix.line_length, 7680u);
  EXPECT_EQ(c.fix.smem_len, 7680u * 1080);
  EXPECT_EQ(c.fix.visual, unsigned{FB_VISUAL_TRUECOLOR});
  ASSERT_EQ(c.paths.size(), 1u);
  EXPECT_EQ(c.paths[0].path, "/dev/fb0");
  EXPECT_EQ(c.dump_signal, SIGUSR1);
  EXPECT_TRUE(c.png_path.empty());
}

TEST(ParseConfig, ModesAndOverrides) {
  struct Case {
    std::map<std::string, std::string> env;
    // Unless overridden, line is the virtual width in bytes and smem is line times the virtual
    // height: 200x30 at 16 bits gives 200 * 2 = 400 and 400 * 30, though only 100x10 is visible.
    // Depth 15 is reported as 16 bits a pixel with 5-bit fields.
    std::uint32_t bpp, line, smem;
    std::string fields;
  } cases[] = {
      {{{"FBEMU_MODE", "1024x768x16"}}, 16, 2048, 2048 * 768, "11/5 5/6 0/5 0/0"},
      {{{"FBEMU_MODE", "800x600x15"}}, 16, 1600, 1600 * 600, "10/5 5/5 0/5 0/0"},
      {{{"FBEMU_MODE", "800x600x24"}}, 24, 2400, 2400 * 600, "16/8 8/8 0/8 0/0"},
      {{{"FBEMU_MODE", "640x480"}, {"FBEMU_ORDER", "bgr"}},
       32,
       2560,
       2560 * 480,
       "0/8 8/8 16/8 0/0"},
      {{{"FBEMU_MODE", "640x480x32"}, {"FBEMU_TRANSP", "24/8"}},
       32,
       2560,
       2560 * 480,
       "16/8 8/8 0/8 24/8"},
      {{{"FBEMU_MODE", "100x10x32"}, {"FBEMU_LINE_LENGTH", "512"}, {"FBEMU_SMEM_LEN", "1000"}},
       32,
       512,
       1000,
       "16/8 8/8 0/8 0/0"},
      {{{"FBEMU_MODE", "100x10x16"}, {"FBEMU_VIRTUAL", "200x30"}},
       16,
       400,
       400 * 30,
       "11/5 5/6 0/5 0/0"},
      {{{"FBEMU_MODE", "64x64x8"}}, 8, 64, 64 * 64, "0/8 0/8 0/8 0/0"},
      // Lines of 1, 2 and 4 bits a pixel round up to whole bytes.
      {{{"FBEMU_MODE", "13x3x1"}}, 1, 2, 2 * 3, "0/1 0/1 0/1 0/0"},
      {{{"FBEMU_MODE", "5x2x2"}, {"FBEMU_GRAYSCALE", "1"}}, 2, 2, 2 * 2, "0/2 0/2 0/2 0/0"},
      {{{"FBEMU_MODE", "128x64x4"}}, 4, 64, 64 * 64, "0/4 0/4 0/4 0/0"},
  };
  for (const Case& c : cases) {
    Config cfg;
    std::string error;
    ASSERT_TRUE(Parse(c.env, &cfg, &error)) << error;
    // std::map sorts its keys, so the label is the mode only where FBEMU_MODE sorts first; the row
    // with FBEMU_LINE_LENGTH prints 512. Each row needs at least one variable, or begin() could
    // not be dereferenced.
    EXPECT_EQ(cfg.var.bits_per_pixel, c.bpp) << c.env.begin()->second;
    EXPECT_EQ(cfg.fix.line_length, c.line) << c.env.begin()->second;
    EXPECT_EQ(cfg.fix.smem_len, c.smem) << c.env.begin()->second;
    EXPECT_EQ(Fields(cfg.var), c.fields) << c.env.begin()->second;
  }
  // 1 bit is monochrome, a set bit white; greyscale is asked for.
  Config mono;
  std::string error;
  ASSERT_TRUE(Parse({{"FBEMU_MODE", "128x64x1"}, {"FBEMU_GRAYSCALE", "1"}}, &mono, &error));
  EXPECT_EQ(mono.fix.visual, std::uint32_t{FB_VISUAL_MONO10});
  EXPECT_EQ(mono.var.grayscale, 1u);
  EXPECT_FALSE(Parse({{"FBEMU_GRAYSCALE", "2"}}, &mono, &error));
  EXPECT_EQ(error, "FBEMU_GRAYSCALE: expected 0 or 1");
}

TEST(ParseConfig, PathsFaultsAndOutputs) {
  Config c;
  std::string error;
  ASSERT_TRUE(Parse({{"FBEMU_PATHS", "/dev/fb0:noopen,/dev/fb1,/dev/graphics/fb0:nommap"},
                     {"FBEMU_PNG", "/tmp/x.png"},
                     {"FBEMU_SIGNAL", "none"},
                     {"FBEMU_VISUAL", "directcolor"},
                     {"FBEMU_VIRTUAL", "1920x2160"},
                     {"FBEMU_YOFFSET", "1080"}},
                    &c, &error))
      << error;
  ASSERT_EQ(c.paths.size(), 3u);
  EXPECT_EQ(c.paths[0].fault, Fault::kNoOpen);
  EXPECT_EQ(c.paths[1].fault, Fault::kNone);
  EXPECT_EQ(c.paths[2].path, "/dev/graphics/fb0");
  EXPECT_EQ(c.paths[2].fault, Fault::kNoMmap);
  EXPECT_EQ(c.png_path, "/tmp/x.png");
  EXPECT_EQ(c.dump_signal, 0);
  EXPECT_EQ(c.fix.visual, unsigned{FB_VISUAL_DIRECTCOLOR});
  // The largest offset that fits: 2160 virtual lines less 1080 visible ones.
  EXPECT_EQ(c.var.yoffset, 1080u);
  EXPECT_EQ(c.fix.ypanstep, 1);

  // c still holds three paths from the parse above, so the empty list also shows that old entries
  // are dropped.
  ASSERT_TRUE(Parse({{"FBEMU_PATHS", "none"}}, &c, &error));
  EXPECT_TRUE(c.paths.empty());
}

// Rows without FBEMU_MODE are judged against the default 1920x1080, so a virtual 100x100 is too
// small and a yoffset of 1 already runs past the last line. Other rows sit just over a limit: 100
// pixels of 4 bytes need 400, not 399.
TEST(ParseConfig, RejectsValuesNamingTheVariable) {
  struct Case {
    std::map<std::string, std::string> env;
    const char* error_start;
  } cases[] = {
      {{{"FBEMU_MODE", "1920x1080x12"}}, "FBEMU_MODE: depth"},
      {{{"FBEMU_MODE", "wide"}}, "FBEMU_MODE: expected"},
      {{{"FBEMU_MODE", "0x10"}}, "FBEMU_MODE: expected"},
      {{{"FBEMU_ORDER", "grb"}}, "FBEMU_ORDER:"},
      {{{"FBEMU_MODE", "10x10x16"}, {"FBEMU_RED", "12/8"}}, "FBEMU_RED: field outside"},
      {{{"FBEMU_GREEN", "8"}}, "FBEMU_GREEN: expected OFFSET/LENGTH"},
      {{{"FBEMU_MODE", "100x10x32"}, {"FBEMU_LINE_LENGTH", "399"}}, "FBEMU_LINE_LENGTH: shorter"},
      {{{"FBEMU_VIRTUAL", "100x100"}}, "FBEMU_VIRTUAL: smaller"},
      {{{"FBEMU_YOFFSET", "1"}}, "FBEMU_YOFFSET: beyond"},
      {{{"FBEMU_PATHS", "/dev/fb0:broken"}}, "FBEMU_PATHS: fault"},
      {{{"FBEMU_PATHS", "/tmp/fb0"}}, "FBEMU_PATHS: paths must be in /dev/"},
      {{{"FBEMU_SIGNAL", "KILL"}}, "FBEMU_SIGNAL:"},
      {{{"FBEMU_SIGNAL", "9"}}, "FBEMU_SIGNAL:"},
      {{{"FBEMU_FILL", "256"}}, "FBEMU_FILL:"},
      {{{"FBEMU_CONSOLE_MODE", "2"}}, "FBEMU_CONSOLE_MODE: expected text or graphics"},
      {{{"FBEMU_SMEM_LEN", "lots"}}, "FBEMU_SMEM_LEN: not a number"},
  };
  for (const Case& c : cases) {
    Config cfg;
    std::string error;
    EXPECT_FALSE(Parse(c.env, &cfg, &error)) << c.error_start;
    // With position 0, rfind can match only at the start, so this is a prefix test and the rest of
    // the message is left open.
    EXPECT_EQ(error.rfind(c.error_start, 0), 0u) << error;
  }
}

}  // namespace
}  // namespace fbemu
