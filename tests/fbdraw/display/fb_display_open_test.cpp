// Opening, probing, sizing and closing framebuffer displays.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fbdraw/display/fb/fb_display.h"
#include "support/display/fb_device_memory.h"

namespace fbdraw {
namespace {

using testing::MatchesRegex;

// Expected messages take the system's own wording from here, so they hold whichever C library
// supplies it.
std::string Errno(int e) { return std::strerror(e); }

// The open descriptors of this process.
std::set<int> Descriptors() {
  // Reads /proc/self/fd, where each open descriptor is an entry named by its number. If the
  // directory cannot be opened the set is empty, and a comparison of counts then proves nothing.
  std::set<int> fds;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return fds;
  while (const dirent* e = ::readdir(dir)) {
    // Passes over "." and "..", which atoi would turn into descriptor 0.
    if (e->d_name[0] != '.') fds.insert(std::atoi(e->d_name));
  }
  // Has to come before closedir, as dirfd needs the open stream. Left in, the listing's descriptor
  // would be counted as one of the process's own.
  fds.erase(::dirfd(dir));  // the listing's own
  ::closedir(dir);
  return fds;
}

int OpenDescriptors() { return static_cast<int>(Descriptors().size()); }

// A temporary regular file, removed again at the end of the test.
class TempFile {
 public:
  TempFile() {
    // Replaces the X's in path_ with the name it chose, so path_ must be a writable array and is
    // the real file name only from here on.
    const int fd = ::mkostemp(path_, O_CLOEXEC);
    if (fd >= 0) {
      (void)!::write(fd, "not a framebuffer", 17);
      ::close(fd);
    }
  }
  ~TempFile() { ::unlink(path_); }
  std::string Path() const { return path_; }

 private:
  // mkostemp needs the six X's at the very end. The name takes 26 characters and its terminator,
  // which fits in 32.
  char path_[32] = "/tmp/fbdisplay_test_XXXXXX";
};

// Nothing of the device is held any more.
void ExpectReleased(const MemoryFbDevice& d) {
  // Compares the counters with each other and not with a fixed number, so it also holds for a
  // device that was never opened or mapped. A test that needs proof of use must check a count as
  // well.
  EXPECT_EQ(d.opens, d.closes);
  EXPECT_EQ(d.maps, d.unmaps);
}

TEST(NewFBDisplay, EachFailingStepReleasesWhatWasTaken) {
  struct Case {
    const char* name;
    // Sets the one field that makes a step fail, on a device that is otherwise usable.
    std::function<void(MemoryFbDevice&)> breakIt;
    std::string error;
    int errnum;
  };
  // A failed open is worded "opening framebuffer", while later failures name the device first and
  // then the step. A zero smem_len injects no error of its own: the mapping has nothing to cover
  // and is reported as EINVAL, just as mmap refuses a zero length.
  const Case cases[] = {
      {"open", [](MemoryFbDevice& d) { d.openError = EACCES; },
       "opening framebuffer /dev/fb0: " + Errno(EACCES), EACCES},
      {"variable info", [](MemoryFbDevice& d) { d.varInfoError = ENOTTY; },
       "framebuffer /dev/fb0: ioctl FBIOGET_VSCREENINFO: " + Errno(ENOTTY), ENOTTY},
      {"fixed info", [](MemoryFbDevice& d) { d.fixInfoError = EIO; },
       "framebuffer /dev/fb0: ioctl FBIOGET_FSCREENINFO: " + Errno(EIO), EIO},
      {"no memory to map", [](MemoryFbDevice& d) { d.fixInfo.smem_len = 0; },
       "framebuffer /dev/fb0: mmap framebuffer: " + Errno(EINVAL), EINVAL},
      {"map", [](MemoryFbDevice& d) { d.mapError = ENOMEM; },
       "framebuffer /dev/fb0: mmap framebuffer: " + Errno(ENOMEM), ENOMEM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFbDeviceOps ops;
    MemoryFbDevice dev = NewMemoryFbDevice(640, 480, 32);
    // The fault must be in place before Add hands the device over. From then on the test looks at
    // the device through the pointer Add returns.
    c.breakIt(dev);
    auto state = ops.Add("/dev/fb0", dev);
    auto d = NewFBDisplay("/dev/fb0", ops);
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error().Message(), c.error);
    // The number is kept beside the text, so a caller can tell the causes apart without parsing
    // the message.
    EXPECT_EQ(d.error().Errno(), c.errnum);
    ExpectReleased(*state);
  }
}

TEST(NewFBDisplay, ReadsTheDeviceOnce) {
  MemoryFbDeviceOps ops;
  MemoryFbDevice dev = NewMemoryFbDevice(1920, 1080, 32);
  // Longer than the 1920 * 4 = 7680 bytes the pixels need, so each line ends in 256 bytes of
  // padding. A line length computed from the width would be wrong here.
  dev.fixInfo.line_length = 7936;
  dev.fixInfo.smem_len = 7936 * 1080;
  auto state = ops.Add("/dev/fb1", dev);
  auto d = NewFBDisplay("/dev/fb1", ops);
  ASSERT_TRUE(d.ok()) << d.error().Message();
  EXPECT_EQ((*d)->Device(), "/dev/fb1");
  EXPECT_EQ((*d)->PixelSize(), std::pair(1920, 1080));
  EXPECT_EQ((*d)->FixInfo().line_length, 7936u);
  EXPECT_EQ(state->maps, 1);
  EXPECT_EQ(state->memory.size(), dev.fixInfo.smem_len);
  state->info.xres = 800;  // a later mode change is not noticed
  EXPECT_EQ((*d)->PixelSize(), std::pair(1920, 1080));
}

// The grid is sized from what the device can show: sides at most kMaxScreenSide, and only
// the rows that lie in its memory whole, from the panning offsets on.
TEST(NewFBDisplay, PixelSizeIsWhatTheDeviceCanShow) {
  // A row counts only if its last visible byte lies in memory. With 7680 * 60 + 3 bytes, 60 rows
  // fit and 3 bytes are left over. Panned down by 200 rows, a memory of 600 rows leaves 400 of the
  // 480. Panned right by 400 pixels, a row ends 1600 + 2560 = 4160 bytes after its line starts, 64
  // past the 4096 of the line, so the last row runs out of memory and 479 remain.
  struct Case {
    const char* name;
    std::uint32_t xres, yres, bits, line, smem, xoffset, yoffset;
    // The width is cut to kMaxScreenSide before rows are counted. In the 65535 square, four lines
    // of 262140 bytes leave 151440, too few for a full fifth row but enough for the cut one, hence
    // 5. With a line length of 0 every row starts at the same byte, so either all fit, as 100 * 4
    // = 400 bytes do, or none; dividing the memory by the line length would not work there.
    std::pair<int, int> want;
  } cases[] = {
      {"whole memory", 1920, 1080, 32, 7680, 7680 * 1080, 0, 0, {1920, 1080}},
      {"memory ends inside row 60", 1920, 1080, 32, 7680, 7680 * 60 + 3, 0, 0, {1920, 60}},
      {"less than a row", 1920, 1080, 32, 7680, 7679, 0, 0, {1920, 0}},
      {"panned down", 640, 480, 16, 1280, 1280 * 600, 0, 200, {640, 400}},
      {"panned right, last row short", 640, 480, 32, 4096, 4096 * 480, 400, 0, {640, 479}},
      {"65535 square, 1.2 MB", 65535, 65535, 32, 65535 * 4, 1200000, 0, 0, {kMaxScreenSide, 5}},
      {"sizes past 2^31", 0x80000000u, 0x80000000u, 8, 0, 4096, 0, 0, {kMaxScreenSide, 0}},
      {"rows share one line", 100, 50, 32, 0, 400, 0, 0, {100, 50}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFbDeviceOps ops;
    // The size given here is only a placeholder: the geometry fields the cases vary are all
    // overwritten below, with values that need not agree with one another.
    MemoryFbDevice dev = NewMemoryFbDevice(16, 16, 32);
    dev.info.xres = c.xres;
    dev.info.yres = c.yres;
    dev.info.bits_per_pixel = c.bits;
    dev.info.xoffset = c.xoffset;
    dev.info.yoffset = c.yoffset;
    dev.fixInfo.line_length = c.line;
    dev.fixInfo.smem_len = c.smem;
    ops.Add("/dev/fb0", dev);
    auto d = NewFBDisplay("/dev/fb0", ops);
    ASSERT_TRUE(d.ok()) << d.error().Message();
    EXPECT_EQ((*d)->PixelSize(), c.want);
  }
}

// A DRM driver's emulation keeps showing its whole buffer after another program set a
// smaller mode: the display asks for the whole mode back and draws at that size. Elsewhere a
// visible size below the virtual one is room for panning, and left alone.
TEST(NewFBDisplay, PutsTheWholeModeBackOnADrmEmulation) {
  // The first and last cases have the same sizes and differ only in the driver's id, so the id has
  // to decide whether the mode is changed.
  struct Case {
    const char* name;
    const char* id;
    std::uint32_t xres, yres;
    int puts;
    std::pair<int, int> want;
  } cases[] = {
      {"smaller mode on an emulation", "bochs-drmdrmfb", 800, 600, 1, {1024, 768}},
      {"whole mode on an emulation", "bochs-drmdrmfb", 1024, 768, 0, {1024, 768}},
      {"panning room on a plain driver", "cirrusfb", 800, 600, 0, {800, 600}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFbDeviceOps ops;
    MemoryFbDevice dev = NewMemoryFbDevice(1024, 768, 32);
    // The id is a fixed array of 16 bytes. The longest name here has 14 characters, so it keeps
    // its terminator, and strncpy fills the rest with zeros.
    std::strncpy(dev.fixInfo.id, c.id, sizeof dev.fixInfo.id);
    // Only the visible size shrinks; the virtual size stays 1024 x 768, and that is the mode to be
    // restored.
    dev.info.xres = c.xres;
    dev.info.yres = c.yres;
    dev.putSetsMode = true;
    auto state = ops.Add("/dev/fb0", dev);
    auto d = NewFBDisplay("/dev/fb0", ops);
    ASSERT_TRUE(d.ok()) << d.error().Message();
    EXPECT_EQ(state->puts, c.puts);
    EXPECT_EQ((*d)->PixelSize(), c.want);
    // Without a put there is no request to look at.
    if (c.puts == 0) continue;
    EXPECT_EQ(state->lastPut.xres_virtual, 1024u);
    EXPECT_EQ(state->lastPut.yres_virtual, 768u);
    // The force flag makes the kernel apply the mode even if it takes it to be the current one.
    EXPECT_EQ(state->lastPut.activate, FB_ACTIVATE_NOW | FB_ACTIVATE_FORCE);
  }
}

// Real files that are no display device are refused before they are opened, with a line
// that names the file, says what it is and what to name instead.
TEST(NewFBDisplay, RealFilesThatAreNoDisplayAreRefused) {
  TempFile file;
  // A FIFO is worth a case because opening one for reading or writing alone can block until the
  // other end is opened.
  const std::string fifo = file.Path() + ".fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << Errno(errno);
  const std::string kNot =
      ", not a framebuffer (major 29) or DRM (major 226) device; name a /dev/fbN or "
      "/dev/dri/cardN device";
  struct Case {
    std::string path, error;
  };
  // /dev/null is a character device, so the file type alone is not enough and the major number
  // must be checked. The path that does not exist has no type to report and gives the plain system
  // error without the advice.
  const Case cases[] = {
      {file.Path(), "opening framebuffer " + file.Path() + ": it is a regular file" + kNot},
      {fifo, "opening framebuffer " + fifo + ": it is a FIFO" + kNot},
      {"/tmp", "opening framebuffer /tmp: it is a directory" + kNot},
      {"/dev/null", "opening framebuffer /dev/null: it is the character device 1:3" + kNot},
      {"/nonexistent/fb0", "opening framebuffer /nonexistent/fb0: " + Errno(ENOENT)},
  };
  for (const Case& c : cases) {
    const int before = OpenDescriptors();
    // Without an ops argument this works on the real file system, unlike the tests above.
    auto d = NewFBDisplay(c.path);
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error().Message(), c.error);
    // A refusal must not leave a descriptor behind, whatever kind of file it was.
    EXPECT_EQ(OpenDescriptors(), before) << c.path;
  }
  ::unlink(fifo.c_str());
}

TEST(NewFBDisplayAuto, TakesTheFirstPathThatOpens) {
  struct Case {
    const char* name;
    std::function<void(MemoryFbDeviceOps&)> setUp;
    std::string device;  // "" for none
  };
  const auto usable = [] { return NewMemoryFbDevice(64, 32, 32); };
  // The pointer to member picks the step that fails, so one helper covers open, both info calls
  // and the mapping. The setups below hold it by reference, which works because they run before
  // the test returns.
  const auto broken = [&](int MemoryFbDevice::*step, int err) {
    MemoryFbDevice d = usable();
    d.*step = err;
    return d;
  };
  const Case cases[] = {
      {"first unopenable",
       [&](auto& ops) {
         ops.Add("/dev/fb0", broken(&MemoryFbDevice::openError, EACCES));
         ops.Add("/dev/fb1", usable());
       },
       "/dev/fb1"},
      {"first no framebuffer",
       [&](auto& ops) {
         ops.Add("/dev/fb0", broken(&MemoryFbDevice::varInfoError, ENOTTY));
         ops.Add("/dev/fb1", usable());
       },
       "/dev/fb1"},
      {"only the last", [&](auto& ops) { ops.Add("/dev/graphics/fb0", usable()); },
       "/dev/graphics/fb0"},
      {"both usable",
       [&](auto& ops) {
         ops.Add("/dev/fb0", usable());
         ops.Add("/dev/fb1", usable());
       },
       "/dev/fb0"},
      {"all unusable",
       [&](auto& ops) {
         // Each device fails at a different step, and the search must go on past all of them.
         ops.Add("/dev/fb0", broken(&MemoryFbDevice::openError, EACCES));
         ops.Add("/dev/fb1", broken(&MemoryFbDevice::fixInfoError, EINVAL));
         ops.Add("/dev/graphics/fb0", broken(&MemoryFbDevice::mapError, ENOMEM));
       },
       ""},
      {"none present", [](auto&) {}, ""},
      {"elsewhere only", [&](auto& ops) { ops.Add("/dev/fb2", usable()); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFbDeviceOps ops;
    c.setUp(ops);
    // Only the listed paths are tried, so the usable /dev/fb2 of the last case is not found.
    auto d = NewFBDisplayAuto(ops, kFramebufferPaths);
    if (c.device.empty()) {
      ASSERT_FALSE(d.ok());
      EXPECT_EQ(d.error().Message(), "no framebuffer device found");
      // The failures of the single devices are not passed on: the error is the same whether every
      // device failed or none was present.
      EXPECT_EQ(d.error().Cause(), nullptr);
    } else {
      ASSERT_TRUE(d.ok()) << d.error().Message();
      EXPECT_EQ((*d)->Device(), c.device);
    }
  }
}

TEST(NewFBDisplayAuto, ReleasesTheDevicesItPassesOver) {
  MemoryFbDeviceOps ops;
  MemoryFbDevice noInfo = NewMemoryFbDevice(64, 32, 32);
  // Fails after the open has succeeded, so there is a descriptor to give back.
  noInfo.fixInfoError = EINVAL;
  auto first = ops.Add("/dev/fb0", noInfo);
  auto second = ops.Add("/dev/fb1", NewMemoryFbDevice(64, 32, 32));
  auto third = ops.Add("/dev/graphics/fb0", NewMemoryFbDevice(64, 32, 32));
  auto d = NewFBDisplayAuto(ops, kFramebufferPaths);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(first->opens, 1);
  ExpectReleased(*first);
  // Not checked for release, since the display in d still holds this device.
  EXPECT_EQ(second->opens, 1);
  // The search stops at the first success and does not touch later devices.
  EXPECT_EQ(third->opens, 0);
}

// Holds one open display and the device behind it. Members are destroyed in reverse order, so
// display_ goes before ops_, which it may still need to release the device. state_ keeps the
// counters readable after the display is gone.
class DisplayClose : public testing::Test {
 protected:
  void Open(MemoryFbDevice dev) {
    state_ = ops_.Add("/dev/fb0", std::move(dev));
    auto d = NewFBDisplay("/dev/fb0", ops_);
    // A failed assertion returns from this helper only, so the tests call it inside
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_TRUE(d.ok()) << d.error().Message();
    display_ = std::move(*d);
  }
  MemoryFbDeviceOps ops_;
  std::shared_ptr<MemoryFbDevice> state_;
  std::unique_ptr<FBDisplay> display_;
};

TEST_F(DisplayClose, TwiceReleasesOnce) {
  ASSERT_NO_FATAL_FAILURE(Open(NewMemoryFbDevice(64, 32, 32)));
  EXPECT_TRUE(display_->Close().ok());
  EXPECT_TRUE(display_->Close().ok());
  EXPECT_EQ(state_->unmaps, 1);
  EXPECT_EQ(state_->closes, 1);
  // The destructor releases what is still held, and after Close that must be nothing.
  display_.reset();
  EXPECT_EQ(state_->unmaps, 1);
  EXPECT_EQ(state_->closes, 1);
}

TEST_F(DisplayClose, UnmapFailureIsLoggedAndClosingGoesOn) {
  MemoryFbDevice dev = NewMemoryFbDevice(64, 32, 32);
  dev.unmapError = EINVAL;
  ASSERT_NO_FATAL_FAILURE(Open(dev));
  // Capturing starts just before Close, so the log holds that call's output alone.
  testing::internal::CaptureStderr();
  const base::Status st = display_->Close();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(st.ok());
  // The pattern has to match the whole output: one line with date and time, and nothing after it.
  EXPECT_THAT(log, MatchesRegex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
                                "munmap error: " +
                                Errno(EINVAL) + "\n"));
  // A failed unmap must not keep the descriptor open.
  EXPECT_EQ(state_->closes, 1);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(display_->Close().ok());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // the mapping is forgotten
  // Still 1 after two calls: the failed unmap counts as the only attempt and is not repeated.
  EXPECT_EQ(state_->unmaps, 1);
}

TEST_F(DisplayClose, CloseFailureIsReturnedUnchangedEveryTime) {
  MemoryFbDevice dev = NewMemoryFbDevice(64, 32, 32);
  dev.closeError = EIO;
  ASSERT_NO_FATAL_FAILURE(Open(dev));
  // The second call returns the remembered error; the count below shows that it does not close
  // again. Linux frees the descriptor even when close reports EIO, so a repeat could hit a
  // descriptor that has since been reused.
  for (int call = 0; call < 2; ++call) {
    const base::Status st = display_->Close();
    ASSERT_FALSE(st.ok()) << call;
    EXPECT_EQ(st.error().Message(), Errno(EIO));
    EXPECT_EQ(st.error().Errno(), EIO);
  }
  display_.reset();
  EXPECT_EQ(state_->closes, 1);  // the descriptor is released exactly once
  EXPECT_EQ(state_->unmaps, 1);
}

TEST_F(DisplayClose, DestructionReleasesEverything) {
  ASSERT_NO_FATAL_FAILURE(Open(NewMemoryFbDevice(64, 32, 32)));
  display_.reset();
  ExpectReleased(*state_);
  // ExpectReleased would also pass if nothing had been opened; this shows that the device was open
  // and was closed once.
  EXPECT_EQ(state_->closes, 1);
}

}  // namespace
}  // namespace fbdraw
