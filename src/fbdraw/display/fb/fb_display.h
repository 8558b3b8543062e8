#pragma once

#include <linux/fb.h>

#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "fbdraw/display/fb/fb_device.h"
#include "fbdraw/display/fb/palette_guard.h"
#include "fbdraw/display/pixel_format.h"
#include "fbdraw/display/screen_display.h"
#include "fbdraw/display/screen_writer.h"
#include "fbdraw/model/interfaces.h"
#include "fbdraw/raster/frame_renderer.h"

namespace fbdraw {

// The framebuffer devices NewFBDisplayAuto tries, in order.
inline constexpr std::array<std::string_view, 3> kFramebufferPaths = {"/dev/fb0", "/dev/fb1",
                                                                      "/dev/graphics/fb0"};

// Words of device memory an exclusive frame reads back to notice another writer. Frames are
// mostly black, so a cleared screen shows in the few sampled words that are lit: with 64
// random words a frame the chance that a cleared dashboard goes unseen for a frame is below
// one in a thousand wherever a tenth of the screen is lit. Reading 128 words of device
// memory costs a few microseconds (bench/display_bench: BM_SteadyFrame against BM_Memcpy).
inline constexpr int kHealSamples = 64;

// How often an exclusive frame on a framebuffer without a physical address (a DRM driver's
// emulation with a shadow buffer in system memory, copied to the screen for the pages
// written) touches every page of it, so that the whole shadow is copied to the screen again:
// what cleared the video memory behind it (an unblank that sets the mode again) cannot be
// seen in the shadow. A byte read and written back per 4 KiB page costs the program a few
// microseconds; the copy itself is the kernel's.
inline constexpr std::chrono::milliseconds kShadowRefresh{900};

// A Linux framebuffer device: opened, described and mapped once, then written a frame at a
// time. A mode change on the device while it is open is seen by CheckDevice, which the
// display's supervisor calls, and answered by opening the device again.
class FBDisplay final : public ScreenDisplay {
 public:
  FBDisplay(const FBDisplay&) = delete;
  FBDisplay& operator=(const FBDisplay&) = delete;
  ~FBDisplay() override;

  // Unmaps (a failure is logged as "munmap error: %v") and closes the device. A close
  // failure is returned unchanged and again by every later call; the descriptor is never
  // released twice. After a successful Close a further call does nothing.
  base::Status Close() override;
  // What of xres x yres as read at open the device can show (ShowableSize), its sides
  // swapped when the rotation turns the picture by 90 or 270 degrees: the grid is sized
  // from it, so that no frame is larger than the device memory or a sane screen.
  std::pair<int, int> PixelSize() override;
  // Renders the grid and shows it: afterwards the mapping holds the image at the top left
  // of the visible screen and zero bytes everywhere else. A whole frame writes every byte
  // of the mapping once; otherwise only the pixels that can differ from the last frame's
  // are rendered and written (see SetExclusive). The device is read only at kHealSamples
  // words after each frame and again before the next: when one of them changed meanwhile,
  // something else drew on the screen (an unblank that cleared video memory, the console,
  // another program), and the frame is written whole. Fails with the
  // CheckPixelFormat error, drawing nothing, when the format is not supported, and with
  // "rendering grid: %w", the device untouched, when rendering fails. After Close it only
  // renders.
  base::Status Write(CharGrid& grid) override;

  // Whether this display is the only writer of the device memory. Only then can a frame
  // leave the pixels that did not change as the last frame left them; otherwise (the
  // default) every frame is written whole, so that whatever else drew on the screen is
  // gone within a frame. The first frame, and a frame whose grid size, cell size, font
  // family or font size differ from the last one, are written whole either way.
  void SetExclusive(bool exclusive) override { exclusive_ = exclusive; }
  // Bytes of device memory the last Write wrote; 0 after one that drew nothing.
  std::size_t LastWriteBytes() const { return lastWriteBytes_; }

  // Whether Write can draw on this device, for reporting once at start-up; the error is
  // the one Write returns ("unsupported pixel format: %d bits per pixel" and others).
  base::Status CheckPixelFormat() const override;

  // Nothing is written to the device between the two; the first Write after AcquireScreen
  // is a whole frame (for whatever else drew on the screen meanwhile). On a pseudo-colour
  // screen whose colour map the display set, ReleaseScreen puts back the map found there
  // (the other terminal's) and AcquireScreen reads it again and sets the display's own.
  base::Status ReleaseScreen() override;
  base::Status AcquireScreen() override;

  const std::string& Device() const override { return device_; }

  // Reads the screen information again (FBIOGET_VSCREENINFO and FBIOGET_FSCREENINFO): lost
  // when either fails, changed when the resolution, depth, channel layout, line length or
  // memory differ from what the display was opened with. Deep or not, the same two ioctls.
  DisplayCheck CheckDevice(CheckDepth depth) override;
  std::string Describe() override;
  void Abandon() override { (void)Close(); }
  // FBIOPUT_VSCREENINFO with the mode read at open, activated now and forced, so that the
  // driver sets it on the screen (a DRM driver's framebuffer emulation sets its CRTC up).
  // The display's colour map is set again afterwards (a mode set may reset it).
  // Error: "ioctl FBIOPUT_VSCREENINFO: %w".
  base::Status Activate() override;

  // The writer turns every frame; the mapping's layout stays the device's.
  void SetRotation(Rotation rotation) override;
  const fb_var_screeninfo& Info() const { return info_; }
  const fb_fix_screeninfo& FixInfo() const { return fixInfo_; }
  // The colour map the screen shows in an indexed format (set by the display, or the fixed
  // one read from the device); empty otherwise.
  const std::vector<RGBA>& Palette() const { return palette_; }

 private:
  friend base::Result<std::unique_ptr<FBDisplay>> NewFBDisplay(const std::string& device,
                                                               FbDeviceOps& ops);
  FBDisplay(std::string device, std::unique_ptr<FbDevice> file);

  base::Status getScreenInfo();
  // Asks for the emulation's whole buffer as the mode (ScansOutBeyondMode) and reads the
  // mode again; logs what it found and did.
  void putScanoutMode();
  base::Status getFixedInfo();
  // The colour map of an indexed format: the display's own where the visual lets it be
  // set and the device takes it, else the device's fixed one (FBIOGETCMAP). A colour screen
  // whose map can be neither set nor read leaves the format unsupported.
  void choosePalette();
  // Sets the display's colour map where it set one at open; under writeMu_ (or at open).
  void takePalette();
  // Whether a byte sampled after the last frame reads differently now; under writeMu_.
  bool disturbed(std::span<const std::uint8_t> memory) const;
  // Samples the memory a frame just left; under writeMu_.
  void takeSamples(std::span<const std::uint8_t> memory);
  // Touches every page of a shadow buffer once each kShadowRefresh; under writeMu_.
  void refreshShadow(std::span<std::uint8_t> memory);

  std::string device_;
  std::unique_ptr<FbDevice> file_;         // none after a successful Close
  std::optional<base::Error> closeError_;  // a failed close; the descriptor is gone
  fb_var_screeninfo info_{};
  fb_fix_screeninfo fixInfo_{};
  std::pair<int, int> showable_{0, 0};  // ShowableSize of the two above
  std::unique_ptr<FbMapping> data_;     // smem_len bytes from offset 0; none after Close
  base::Result<PixelFormat> format_ = base::Error("display not open");
  std::vector<RGBA> palette_;  // what an indexed format's values show
  bool ownPalette_ = false;    // palette_ is the display's own, set on the device
  // The map found on the device while the display's own is set; declared after file_, so
  // that it is put back before the device closes.
  PaletteGuard paletteGuard_;
  Rotation rotation_ = Rotation::k0;    // guarded by writeMu_
  std::optional<ScreenWriter> screen_;  // while the format is supported
  FrameRenderer renderer_;              // remembers the last frame written
  std::vector<std::uint8_t> band_;      // one band of the frame, reused
  bool exclusive_ = false;
  std::size_t lastWriteBytes_ = 0;
  std::mutex writeMu_;     // held for each Write and by ReleaseScreen/AcquireScreen
  bool released_ = false;  // guarded by writeMu_: the terminal is off the screen
  // Guarded by writeMu_: words of device memory read back after the last frame, at offsets
  // chosen anew each frame; none when the last Write left nothing to compare.
  struct Sample {
    std::size_t offset;
    std::uint32_t value;
  };
  std::vector<Sample> samples_;
  std::uint64_t sampleSeed_ = 0x9e3779b97f4a7c15u;
  std::chrono::steady_clock::time_point lastRefresh_{};  // guarded by writeMu_
};

// Whether the device is a DRM driver's framebuffer emulation (its id "<driver>drmfb") whose
// mode is smaller than its buffer, as after another program set a smaller one: the card
// still scans out the whole buffer, and the kernel copies to the screen only what lies in
// the mode, so a frame of the mode's size would leave the rest of the screen stale.
bool ScansOutBeyondMode(const fb_var_screeninfo& info, const fb_fix_screeninfo& fixInfo);

// Opens one device path with the real devices. Errors: "opening framebuffer %s: %w" (the
// open itself), "framebuffer %s: ioctl FBIOGET_VSCREENINFO: %w", "framebuffer %s: ioctl
// FBIOGET_FSCREENINFO: %w", "framebuffer %s: mmap framebuffer: %w"; on error nothing stays
// open or mapped. A DRM driver's emulation whose mode is smaller than what it shows
// (ScansOutBeyondMode) is given its whole mode back first, so that frames cover the screen.
base::Result<std::unique_ptr<FBDisplay>> NewFBDisplay(const std::string& device);
base::Result<std::unique_ptr<FBDisplay>> NewFBDisplay(const std::string& device, FbDeviceOps& ops);

// The first of kFramebufferPaths that exists and opens; the errors of single paths are
// dropped, except that a device another instance holds ends the search with its error.
// Error: "no framebuffer device found".
base::Result<std::unique_ptr<FBDisplay>> NewFBDisplayAuto();
base::Result<std::unique_ptr<FBDisplay>> NewFBDisplayAuto(FbDeviceOps& ops,
                                                          std::span<const std::string_view> paths);

}  // namespace fbdraw
