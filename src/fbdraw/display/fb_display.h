#pragma once

#include <linux/fb.h>

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "fbdraw/display/fb_device.h"
#include "fbdraw/display/pixel_format.h"
#include "fbdraw/display/screen_writer.h"
#include "fbdraw/model/interfaces.h"
#include "fbdraw/raster/frame_renderer.h"

namespace fbdraw {

// The framebuffer devices NewFBDisplayAuto tries, in order.
inline constexpr std::array<std::string_view, 3> kFramebufferPaths = {"/dev/fb0", "/dev/fb1",
                                                                      "/dev/graphics/fb0"};

// A Linux framebuffer device: opened, described and mapped once, then written a frame at a
// time. A mode change on the device while it is open is not noticed.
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
  // The pixel size in whole cells of the stored cell size; 0 where a cell dimension is 0
  // or less.
  std::pair<int, int> Size() override;
  // Renders the grid and shows it: afterwards the mapping holds the image at the top left
  // of the visible screen and zero bytes everywhere else. A whole frame writes every byte
  // of the mapping once; otherwise only the pixels that can differ from the last frame's
  // are rendered and written (see SetExclusive). The device is never read. Fails with the
  // CheckPixelFormat error, drawing nothing, when the format is not supported, and with
  // "rendering grid: %w", the device untouched, when rendering fails. After Close it only
  // renders.
  base::Status Write(CharGrid& grid) override;
  void SetCharSize(int charWidth, int charHeight) override;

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
  // is a whole frame (for whatever else drew on the screen meanwhile).
  base::Status ReleaseScreen() override;
  base::Status AcquireScreen() override;

  const std::string& Device() const override { return device_; }
  // The writer turns every frame; the mapping's layout stays the device's.
  void SetRotation(Rotation rotation) override;
  const fb_var_screeninfo& Info() const { return info_; }
  const fb_fix_screeninfo& FixInfo() const { return fixInfo_; }
  std::pair<int, int> CharSize() const { return {charWidth_, charHeight_}; }

 private:
  friend base::Result<std::unique_ptr<FBDisplay>> NewFBDisplay(const std::string& device,
                                                               FbDeviceOps& ops);
  FBDisplay(std::string device, std::unique_ptr<FbDevice> file);

  base::Status getScreenInfo();
  base::Status getFixedInfo();

  std::string device_;
  std::unique_ptr<FbDevice> file_;         // none after a successful Close
  std::optional<base::Error> closeError_;  // a failed close; the descriptor is gone
  fb_var_screeninfo info_{};
  fb_fix_screeninfo fixInfo_{};
  std::pair<int, int> showable_{0, 0};  // ShowableSize of the two above
  std::unique_ptr<FbMapping> data_;     // smem_len bytes from offset 0; none after Close
  int charWidth_ = 8;
  int charHeight_ = 16;
  base::Result<PixelFormat> format_ = base::Error("display not open");
  Rotation rotation_ = Rotation::k0;    // guarded by writeMu_
  std::optional<ScreenWriter> screen_;  // while the format is supported
  FrameRenderer renderer_;              // remembers the last frame written
  std::vector<std::uint8_t> band_;      // one band of the frame, reused
  bool exclusive_ = false;
  std::size_t lastWriteBytes_ = 0;
  std::mutex writeMu_;     // held for each Write and by ReleaseScreen/AcquireScreen
  bool released_ = false;  // guarded by writeMu_: the terminal is off the screen
};

// Opens one device path with the real devices. Errors: "opening framebuffer %s: %w" (the
// open itself), "framebuffer %s: ioctl FBIOGET_VSCREENINFO: %w", "framebuffer %s: ioctl
// FBIOGET_FSCREENINFO: %w", "framebuffer %s: mmap framebuffer: %w"; on error nothing stays
// open or mapped.
base::Result<std::unique_ptr<FBDisplay>> NewFBDisplay(const std::string& device);
base::Result<std::unique_ptr<FBDisplay>> NewFBDisplay(const std::string& device, FbDeviceOps& ops);

// The first of kFramebufferPaths that exists and opens; the errors of single paths are
// dropped. Error: "no framebuffer device found".
base::Result<std::unique_ptr<FBDisplay>> NewFBDisplayAuto();
base::Result<std::unique_ptr<FBDisplay>> NewFBDisplayAuto(FbDeviceOps& ops,
                                                          std::span<const std::string_view> paths);

}  // namespace fbdraw
