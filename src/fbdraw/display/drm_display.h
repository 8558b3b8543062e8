#pragma once

#include <linux/fb.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "fbdraw/display/drm_device.h"
#include "fbdraw/display/pixel_format.h"
#include "fbdraw/display/screen_display.h"
#include "fbdraw/display/screen_writer.h"
#include "fbdraw/model/interfaces.h"
#include "fbdraw/raster/frame_renderer.h"

namespace fbdraw {

// How long a frame waits for its page flip to complete. A flip completes at the next
// vertical blank (a few milliseconds); one that takes longer than this will not come.
inline constexpr int kPageFlipTimeoutMs = 1000;

// The DRM devices NewDrmDisplayAuto tries, in order: /dev/dri/card0 to card63, the primary
// nodes the kernel can have.
std::span<const std::string> DrmCardPaths();

// A screen driven through DRM/KMS with two dumb buffers: each frame is drawn into the
// buffer that is not shown and then shown whole by a page flip at a vertical blank, so a
// frame never appears half drawn. The display takes the first connected connector and keeps
// the mode its CRTC already has (nothing flashes), or else the connector's preferred mode;
// on Close it puts back the CRTC configuration it found.
//
// A buffer shown two frames ago lacks the changes of the last frame: a frame drawn into it
// paints those rectangles again from the cells along with its own changes (a whole frame is
// drawn into both buffers), so a frame that changes little still renders and writes little,
// and the buffers are only ever written (reading a dumb buffer can be slow: write-combined
// or uncached memory).
// Drivers that upload a buffer to the screen only when told (DIRTYFB: virtio-gpu, USB and SPI
// displays, simpledrm) are told exactly the rectangles each frame changed; on them nothing
// drawn shows before that call, so they get one buffer, drawn in place like a framebuffer,
// with no flips: a whole frame writes one buffer's memory, not two buffers' in turn.
class DrmDisplay final : public ScreenDisplay {
 public:
  DrmDisplay(const DrmDisplay&) = delete;
  DrmDisplay& operator=(const DrmDisplay&) = delete;
  ~DrmDisplay() override;

  // Sets the primary plane's rotation back to 0 where it was turned and puts the CRTC
  // configuration found at open back (unless the screen is released to another virtual
  // terminal), then removes the framebuffers, unmaps and destroys the buffers and
  // closes the device. Returns the first failure; the device is released either way, and a
  // later call returns the same result.
  base::Status Close() override;
  // The mode's visible size, its sides swapped when the rotation turns the picture by 90 or
  // 270 degrees.
  std::pair<int, int> PixelSize() override;
  // The pixel size in whole cells of the stored cell size; 0 where a cell dimension is 0
  // or less.
  std::pair<int, int> Size() override;
  // Renders the grid into the buffer that is not shown and shows it: the image at the top
  // left, black everywhere else. The first frame, and the first after AcquireScreen, set the
  // CRTC up and are then drawn again into the other buffer, as setting the CRTC up can clear
  // video memory. Waits up to kPageFlipTimeoutMs for the flip; a flip that does not complete
  // in that time is an error, and the next Write waits for it again before it draws. Errors
  // name the device and the step ("DRM device %s: setting CRTC %u to mode %s: %w", "...:
  // waiting for page flip on CRTC %u: no completion within %d ms"); a grid that cannot be
  // rendered fails with "rendering grid: %w", nothing shown. After Close, and while the
  // screen is released, it only renders.
  // With one buffer (OneBuffer) the frame is drawn into it once and put on the screen by
  // DIRTYFB, after a SetCrtc where the CRTC is set up; there are no flips.
  base::Status Write(CharGrid& grid) override;
  void SetCharSize(int charWidth, int charHeight) override;

  // Only an exclusive display draws frames that change little; otherwise every frame is
  // drawn whole, as on a framebuffer shared with the console.
  void SetExclusive(bool exclusive) override;
  base::Status CheckPixelFormat() const override;
  // Waits for a frame being drawn, then drops DRM master so that another program can set
  // up the screen; Write touches nothing until AcquireScreen.
  base::Status ReleaseScreen() override;
  // Sets DRM master again (and, should that fail now, at each later Write until it works).
  // The next Write sets the CRTC up again, as the other program may have changed it, and
  // draws a whole frame.
  base::Status AcquireScreen() override;
  const std::string& Device() const override { return device_; }
  // Where the primary plane's "rotation" property offers the angle, the plane turns the
  // picture: frames are drawn upright, into buffers of the turned size at 90 and 270, and
  // the plane is set at the next mode set (the CRTC off first at 90 and 270, as the legacy
  // calls check the buffer against the mode turned as the plane is now). Where it does not,
  // or setting it or the mode set with it fails (many drivers turn only tiled buffers by 90
  // or 270), the writer turns every frame and the buffers keep the mode's layout; a refusal
  // is logged once and that angle is not asked for again. Close sets the plane back to 0.
  void SetRotation(Rotation rotation) override;
  // Whether the plane turns the picture.
  bool TurnedByDisplay() const override;
  // From the connector's "panel orientation": "Right Side Up" is 90, "Upside Down" 180,
  // "Left Side Up" 270.
  Rotation PanelRotation() const override;

  // Lost when the device no longer answers (reading the CRTC fails: ENODEV once the card is
  // unplugged or its driver unbound). Changed when the connector in use is disconnected, or
  // when its monitor no longer offers the mode in use or prefers another (opening again
  // picks a connected connector and its mode): the kernel's current view of the connector,
  // and deep, after a device event, a probe of it.
  DisplayCheck CheckDevice(CheckDepth depth) override;
  std::string Describe() override;
  // Unmaps the buffers and closes the descriptor; the kernel frees the rest with it.
  void Abandon() override;
  // Nothing: the first frame sets the CRTC up anyway.
  base::Status Activate() override { return base::Ok(); }

  // Bytes of buffer memory the last Write wrote (the first frame, and the first after
  // AcquireScreen, are drawn whole twice).
  std::size_t LastWriteBytes() const { return lastWriteBytes_; }

  // What the device reported, for previews.
  const DrmConnector& Connector() const { return connector_; }
  std::string ConnectorName() const;
  std::uint32_t CrtcId() const { return crtcId_; }
  const drmModeModeInfo& Mode() const { return mode_; }
  // Whether the CRTC had this mode already (otherwise it is the preferred one).
  bool ModeKept() const { return modeKept_; }
  const DrmCrtc& FoundCrtc() const { return found_; }
  std::uint32_t Fourcc() const { return fourcc_; }
  std::uint32_t Pitch() const { return buffers_[0].dumb.pitch; }
  std::uint64_t BufferBytes() const { return buffers_[0].dumb.size; }
  // Whether the driver takes DIRTYFB calls; false once it said it needs none.
  bool UsesDirtyFb() const { return dirtyFb_; }
  // Whether frames are drawn into one buffer (the driver uploads on DIRTYFB) instead of two.
  bool OneBuffer() const { return oneBuffer_; }

 private:
  friend base::Result<std::unique_ptr<DrmDisplay>> NewDrmDisplay(const std::string& device,
                                                                 DrmDeviceOps& ops);
  DrmDisplay(std::string device, std::unique_ptr<DrmDevice> dev);

  struct Buffer {
    DrmDumbBuffer dumb;
    bool created = false;
    std::uint32_t fbId = 0;
    std::unique_ptr<FbMapping> mapping;
  };
  class Target;

  base::Status open();
  base::Status chooseOutput(const DrmResources& res);
  base::Status createBuffer(Buffer& b, std::uint32_t bitsPerPixel, std::uint32_t width,
                            std::uint32_t height);
  // Makes the two buffers again at the mode's size, turned when turned.
  base::Status remakeBuffers(bool turned);
  // Sets the plane's rotation property (the CRTC off first where the value or the plane's
  // present one turns by 90 or 270).
  base::Status setPlaneRotation(std::uint64_t value);
  // The plane cannot turn the picture (why): the writer turns it from the next frame on.
  void turnInWriter(const base::Error& why);
  base::Error fail(const std::string& step, const base::Error& cause) const;
  base::Error fail(const std::string& step) const;
  // Draws the grid into the buffer that is not shown and shows it; a whole frame of an
  // exclusive display is then drawn into the other buffer too, unless fillHidden is false.
  base::Status drawAndShow(CharGrid& grid, bool fillHidden);
  // The frame drawn into the one buffer of a driver that uploads on DIRTYFB, which shows it.
  base::Status drawInPlace(CharGrid& grid);
  // Shows buffer index; the frame's damage is in damage_.
  base::Status show(int index);
  base::Status waitPendingFlip();
  base::Status markDirty(std::uint32_t fbId);
  // Removes the framebuffers and destroys the buffers.
  void release();

  std::string device_;
  std::unique_ptr<DrmDevice> dev_;  // none after Close
  std::optional<base::Status> closeResult_;
  DrmConnector connector_;
  std::uint32_t crtcId_ = 0;
  DrmCrtc found_;  // the CRTC's configuration at open, put back on Close
  drmModeModeInfo mode_{};
  drmModeModeInfo preferred_{};  // the connector's preferred mode at open, if it has one
  bool modeKept_ = false;
  bool offeredAtOpen_ = false;  // the connector listed mode_'s size when it was opened
  std::uint32_t fourcc_ = 0;
  std::array<Buffer, 2> buffers_;
  fb_var_screeninfo info_{};  // the buffers described as a framebuffer, for ScreenWriter
  fb_fix_screeninfo fixInfo_{};
  int charWidth_ = 8;
  int charHeight_ = 16;
  base::Result<PixelFormat> format_ = base::Error("display not open");
  Rotation rotation_ = Rotation::k0;  // guarded by writeMu_
  // The primary plane's rotation property as read at open (offered less the angles it
  // refused) and as last set; all guarded by writeMu_.
  DrmPlaneRotation plane_;
  // The plane turns the picture by rotation_, frames are drawn upright (read without the lock
  // by TurnedByDisplay).
  std::atomic<bool> planeTurns_ = false;
  bool planeSet_ = false;  // the plane is not at DRM_MODE_ROTATE_0: set back on Close
  std::optional<ScreenWriter> screen_;
  FrameRenderer renderer_;
  std::vector<std::uint8_t> band_;

  std::mutex writeMu_;  // held for each Write, by ReleaseScreen, AcquireScreen and Close
  // All below guarded by writeMu_.
  bool exclusive_ = false;
  bool released_ = false;     // another virtual terminal has the screen
  bool needMaster_ = false;   // master to be set again before drawing
  bool needSetCrtc_ = true;   // the next frame is shown by setting the CRTC, not by a flip
  bool crtcChanged_ = false;  // the CRTC shows one of the buffers: restore on Close
  bool flipPending_ = false;  // a page flip whose completion has not been seen
  bool dirtyFb_ = true;
  bool oneBuffer_ = false;             // the driver uploads on DIRTYFB: one buffer, drawn in place
  int shown_ = -1;                     // the buffer on the screen, -1 before the first frame
  std::vector<PixelRect> damage_;      // what this frame changed, in screen pixels
  std::vector<PixelRect> changed_;     // what this frame's own changes reach
  std::vector<PixelRect> lastDamage_;  // what the buffer not shown lacks of the shown frame
  bool hiddenStale_ = false;           // ... unless it lacks a whole frame
  std::vector<DrmClip> clips_;
  std::size_t lastWriteBytes_ = 0;
};

// Opens one DRM device and sets it up to show frames. Errors name the device and the step:
// "opening DRM device %s: %w", "DRM device %s: dumb buffers unsupported", "DRM device %s: no
// connected connector", "DRM device %s: no CRTC for connector %s", "DRM device %s: not DRM
// master, another program holds the display: %w", and the failed calls ("getting connector
// %u: %w", "creating dumb buffer ...: %w", ...). On error nothing stays open.
base::Result<std::unique_ptr<DrmDisplay>> NewDrmDisplay(const std::string& device);
base::Result<std::unique_ptr<DrmDisplay>> NewDrmDisplay(const std::string& device,
                                                        DrmDeviceOps& ops);

// What a device fails with when none of its connectors is connected (a monitor switched off).
inline constexpr const char* kNoConnectedConnector = "no connected connector";
bool NoConnectedConnector(const base::Error& error);

// Takes the failure of one device path that exists (a framebuffer or a DRM card).
using DisplayFailureReport = std::function<void(const std::string& path, const base::Error& error)>;

// The first of paths that exists and can drive a connected screen. The failure of each path
// that exists goes to report (logged when there is none); a device another instance holds
// ends the search with its error. Error: "no DRM device found".
base::Result<std::unique_ptr<DrmDisplay>> NewDrmDisplayAuto();
base::Result<std::unique_ptr<DrmDisplay>> NewDrmDisplayAuto(
    DrmDeviceOps& ops, std::span<const std::string> paths, const DisplayFailureReport& report = {});

}  // namespace fbdraw
