#pragma once

#include <linux/fb.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fbemu {

// What goes wrong on purpose at one emulated path, so that callers' fallbacks can be tried.
enum class Fault {
  kNone,
  kNoOpen,   // open fails with EACCES
  kNoIoctl,  // every ioctl fails with ENOTTY, as on a file that is not a framebuffer
  kNoFix,    // FBIOGET_FSCREENINFO fails with EINVAL
  kNoMmap,   // mmap fails with ENODEV
};

struct PathEntry {
  std::string path;
  Fault fault = Fault::kNone;
};

// The emulated device and the emulator's outputs, read from the FBEMU_* variables.
struct Config {
  fb_var_screeninfo var{};
  fb_fix_screeninfo fix{};
  std::vector<PathEntry> paths;
  std::string png_path;   // empty: no PNG is written
  std::string raw_path;   // empty: no raw memory dump is written
  int dump_signal = 0;    // 0: no signal writes the PNG
  std::uint8_t fill = 0;  // initial value of every byte of the memory
  // The emulated console at /dev/tty0, when console_log is set: every mode change it is
  // asked for is appended there. console_mode is its mode at start (KD_TEXT, KD_GRAPHICS).
  std::string console_log;
  int console_mode = 0;
  // Where every colour map put (FBIOPUTCMAP) is appended as one line; empty: nowhere.
  std::string cmap_log;
};

// The three paths that programs probe. Those not configured do not exist.
inline constexpr const char* kStandardPaths[] = {"/dev/fb0", "/dev/fb1", "/dev/graphics/fb0"};

// Where the emulated console appears.
inline constexpr const char* kConsolePath = "/dev/tty0";

using EnvLookup = std::function<const char*(const char* name)>;

// Builds the configuration from the variables that `env` returns (getenv in the library).
// False with a message naming the variable on an invalid value.
bool ParseConfig(const EnvLookup& env, Config* out, std::string* error);

}  // namespace fbemu
