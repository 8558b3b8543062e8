#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "fbdraw/display/drm/drm_buffers.h"
#include "fbdraw/display/drm/drm_card.h"
#include "fbdraw/display/drm/drm_device.h"
#include "fbdraw/display/drm/drm_output.h"
#include "fbdraw/display/pixel_format.h"
#include "fbdraw/display/screen_display.h"
#include "fbdraw/display/screen_writer.h"
#include "fbdraw/model/interfaces.h"
#include "fbdraw/raster/frame_renderer.h"

namespace fbdraw {

// How long a frame waits for its page flip to complete. A flip completes at the next
// vertical blank (a few milliseconds); one that takes longer than this will not come.
inline constexpr int kPageFlipTimeoutMs = 1000;

// One connector of a DRM card driven through DRM/KMS with two dumb buffers: each frame is
// drawn into the buffer that is not shown and then shown whole by a page flip at a vertical
// blank, so a frame never appears half drawn. The output (connector, CRTC, mode) is chosen
// as ChooseDrmOutput says; on Close the display puts back the configuration it found on its
// own CRTC. Several displays share one card (one per connector), each with its own CRTC,
// buffers and flips; the card holds DRM master for them.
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
  // terminal), then removes the framebuffers, unmaps and destroys the buffers and gives its
  // CRTC and its share of the card back (the last display of a card closes its descriptor).
  // Returns the first failure; the display is released either way, and a later call returns
  // the same result.
  base::Status Close() override;
  // The mode's visible size, its sides swapped when the rotation turns the picture by 90 or
  // 270 degrees.
  std::pair<int, int> PixelSize() override;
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

  // Only an exclusive display draws frames that change little; otherwise every frame is
  // drawn whole, as on a framebuffer shared with the console.
  void SetExclusive(bool exclusive) override;
  base::Status CheckPixelFormat() const override;
  // Waits for a frame being drawn; once every display of the card is released, the card
  // drops DRM master so that another program can set up the screen. Write touches nothing
  // until AcquireScreen.
  base::Status ReleaseScreen() override;
  // The card sets DRM master again where no other display of it holds the screen (and,
  // should that fail now, at each later Write until it works).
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

  // As CheckDrmOutput: only this display's CRTC and connector are looked at (a probe of the
  // connector with kProbe only), so the card's other displays are left alone.
  DisplayCheck CheckDevice(CheckDepth depth) override;
  std::string Describe() override;
  // Unmaps the buffers and drops the display's share of the card; the kernel frees the rest
  // with the descriptor.
  void Abandon() override;
  // Nothing: the first frame sets the CRTC up anyway.
  base::Status Activate() override { return base::Ok(); }

  // Bytes of buffer memory the last Write wrote (the first frame, and the first after
  // AcquireScreen, are drawn whole twice).
  std::size_t LastWriteBytes() const { return lastWriteBytes_; }

  // What the device reported, for previews.
  const DrmConnector& Connector() const { return out_.connector; }
  const std::string& ConnectorName() const { return out_.name; }
  std::uint32_t CrtcId() const { return out_.crtcId; }
  const drmModeModeInfo& Mode() const { return out_.mode; }
  // Whether the CRTC had this mode already (otherwise it is the preferred one).
  bool ModeKept() const { return out_.modeKept; }
  const DrmCrtc& FoundCrtc() const { return out_.found; }
  std::uint32_t Fourcc() const { return fourcc_; }
  std::uint32_t Pitch() const { return buffers_ ? (*buffers_)[0].dumb.pitch : 0; }
  std::uint64_t BufferBytes() const { return buffers_ ? (*buffers_)[0].dumb.size : 0; }
  // Whether the driver takes DIRTYFB calls; false once it said it needs none.
  bool UsesDirtyFb() const { return buffers_ && buffers_->UsesDirtyFb(); }
  // Whether frames are drawn into one buffer (the driver uploads on DIRTYFB) instead of two.
  bool OneBuffer() const { return oneBuffer_; }

 private:
  friend base::Result<std::unique_ptr<DrmDisplay>> NewDrmDisplay(std::shared_ptr<DrmCard> card,
                                                                 const std::string& connectorName);
  DrmDisplay(std::shared_ptr<DrmCard> card, DrmOutput output);

  // The sides of the buffers: the mode's, or swapped for a plane that turns by 90 or 270.
  enum class BufferSides { kMode, kTurned };
  // Whether a whole frame is also drawn into the buffer not shown (see drawAndShow).
  enum class HiddenBuffer { kFill, kLeave };

  base::Status open();
  // Makes the buffers again at the mode's size, its sides as given.
  base::Status remakeBuffers(BufferSides sides);
  // Sets the plane's rotation property (the CRTC off first where the value or the plane's
  // present one turns by 90 or 270).
  base::Status setPlaneRotation(std::uint64_t value);
  // The plane cannot turn the picture (why): the writer turns it from the next frame on.
  void turnInWriter(const base::Error& why);
  // Draws the grid into the buffer that is not shown and shows it; a whole frame of an
  // exclusive display is then drawn into the other buffer too, with HiddenBuffer::kFill.
  base::Status drawAndShow(CharGrid& grid, HiddenBuffer hidden);
  // The frame drawn into the one buffer of a driver that uploads on DIRTYFB, which shows it.
  base::Status drawInPlace(CharGrid& grid);
  // Shows buffer index; the frame's damage is in damage_.
  base::Status show(int index);
  base::Status waitPendingFlip();
  // Gives the buffers, the CRTC and the share of the card back (Close and Abandon).
  void detach();

  std::shared_ptr<DrmCard> card_;  // none after Close
  std::string device_;
  std::optional<base::Status> closeResult_;
  DrmOutput out_;
  std::optional<DrmBuffers> buffers_;  // none after Close
  std::uint32_t fourcc_ = 0;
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
  bool released_ = false;              // another virtual terminal has the screen
  bool holds_ = false;                 // counted by the card among the displays that draw
  bool needMaster_ = false;            // master to be set again before drawing
  bool needSetCrtc_ = true;            // the next frame is shown by setting the CRTC, not by a flip
  bool crtcChanged_ = false;           // the CRTC shows one of the buffers: restore on Close
  bool flipPending_ = false;           // a page flip whose completion has not been seen
  bool oneBuffer_ = false;             // the driver uploads on DIRTYFB: one buffer, drawn in place
  int shown_ = -1;                     // the buffer on the screen, -1 before the first frame
  std::vector<PixelRect> damage_;      // what this frame changed, in screen pixels
  std::vector<PixelRect> changed_;     // what this frame's own changes reach
  std::vector<PixelRect> lastDamage_;  // what the buffer not shown lacks of the shown frame
  bool hiddenStale_ = false;           // ... unless it lacks a whole frame
  std::size_t lastWriteBytes_ = 0;
};

// Sets up the display of one connector of an open card: connectorName, or where it is empty
// the first connected connector no other display of the card has. Errors name the device and
// the step: those of ChooseDrmOutput, "DRM device %s: not DRM master, another program holds
// the display: %w", and the failed calls ("creating dumb buffer ...: %w", ...). On error
// the card is left as it was.
base::Result<std::unique_ptr<DrmDisplay>> NewDrmDisplay(std::shared_ptr<DrmCard> card,
                                                        const std::string& connectorName);
// Opens a card (DrmCard::Open) and sets up the display of its first connected connector.
base::Result<std::unique_ptr<DrmDisplay>> NewDrmDisplay(const std::string& device);
base::Result<std::unique_ptr<DrmDisplay>> NewDrmDisplay(const std::string& device,
                                                        DrmDeviceOps& ops);

// Whether the error is that of a card none of whose connectors has a monitor, or of a named
// connector without one (kNoMonitor).
bool NoConnectedConnector(const base::Error& error);

// Takes the failure of one device path that exists (a framebuffer or a DRM card).
using DisplayFailureReport = std::function<void(const std::string& path, const base::Error& error)>;

}  // namespace fbdraw
