#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "fbdraw/display/drm/drm_device.h"
#include "fbdraw/display/screen_display.h"

namespace fbdraw {

// A connector's name as the kernel's own tools write it: its type's name and its number of
// that type ("Virtual-1", "HDMI-A-1").
std::string DrmConnectorName(const DrmConnector& connector);

// One connector of a card as the screen source lists it.
struct DrmConnectorState {
  std::uint32_t id = 0;
  std::string name;  // "HDMI-A-1"
  DrmConnection connection = DrmConnection::kUnknown;
  bool hasModes = false;  // a connected connector without modes cannot be shown on

  bool Usable() const { return connection == DrmConnection::kConnected && hasModes; }
};

// One open DRM card, shared by the displays on its connectors (shared_ptr: the descriptor
// closes with the last of them). It holds DRM master for them all: set when the first
// display starts drawing, dropped once none draws (a terminal switch releases them all),
// and it knows which CRTCs and connectors its displays have claimed. Page-flip completion
// events of every CRTC come on its one descriptor; the card hands each to the display that
// flipped that CRTC, so that one display's wait never takes another's event.
// Its members may be called from several threads.
class DrmCard {
 public:
  // Opens the card and reads its mode resources. Errors: "opening DRM device %s: %w",
  // "DRM device %s: dumb buffers unsupported", "DRM device %s: getting mode resources: %w".
  static base::Result<std::shared_ptr<DrmCard>> Open(const std::string& path);
  static base::Result<std::shared_ptr<DrmCard>> Open(const std::string& path, DrmDeviceOps& ops);

  DrmCard(std::string path, std::unique_ptr<DrmDevice> dev);
  DrmCard(const DrmCard&) = delete;
  DrmCard& operator=(const DrmCard&) = delete;
  ~DrmCard();

  const std::string& Path() const { return path_; }
  DrmDevice& Device() { return *dev_; }
  const DrmResources& Resources() const { return resources_; }
  // Whether the driver puts a buffer on the screen only when told by DIRTYFB, and whether it
  // turns the picture into 1 bit a pixel on the way (see drm_card.cpp).
  bool UploadsOnDirty() const { return uploadsOnDirty_; }
  bool ConvertsToOneBit() const { return oneBit_; }

  // Every connector with its name and state: probed (kProbe: a monitor's EDID is read again)
  // or as the kernel knows it now (kCheap). Error: "DRM device %s: getting connector %u: %w".
  base::Result<std::vector<DrmConnectorState>> Connectors(CheckDepth depth);

  // Errors about this card: "DRM device %s: <step>[: <cause>]".
  base::Error Fail(const std::string& step, const base::Error& cause) const;
  base::Error Fail(const std::string& step) const;

  // The CRTC and connector a display drives. Claim fails (false) where either is claimed.
  bool CrtcClaimed(std::uint32_t crtcId) const;
  bool ConnectorClaimed(std::uint32_t connectorId) const;
  bool Claim(std::uint32_t crtcId, std::uint32_t connectorId);
  // Gives both back; a flip still pending on the CRTC is forgotten.
  void Unclaim(std::uint32_t crtcId, std::uint32_t connectorId);

  // A display starts drawing: master is set unless a display already draws. Counted even
  // when setting master fails (EnsureMaster then tries again).
  base::Status Hold();
  // A display stops drawing: master is dropped once none draws.
  base::Status Unhold();
  // A display that drew is gone with the device: it no longer counts, and nothing is
  // called (master goes with the descriptor).
  void Abandoned();
  // Master is set where a display draws and it is not held (a failed Hold).
  base::Status EnsureMaster();
  // The console's terminal left the card's screens (a display released its screen) or came
  // back (one acquired it). A display opened while away starts released: no master, no mode.
  void SetAway(bool away);
  bool Away() const;

  // Flips CRTC crtcId to framebuffer fbId; the completion is waited for by WaitFlip.
  base::Status PageFlip(std::uint32_t crtcId, std::uint32_t fbId);
  // Waits at most timeoutMs for the completion of the flip pending on crtcId; kCompleted at
  // once where none is pending. Events of other CRTCs read meanwhile are kept for their
  // waiters.
  enum class FlipWait { kCompleted, kTimedOut };
  base::Result<FlipWait> WaitFlip(std::uint32_t crtcId, int timeoutMs);

  // Closes the descriptor (once; later calls return the first result).
  base::Status Close();

 private:
  bool pendingLocked(std::uint32_t crtcId) const;

  std::string path_;
  std::unique_ptr<DrmDevice> dev_;
  DrmResources resources_;
  bool uploadsOnDirty_ = false;
  bool oneBit_ = false;

  mutable std::mutex mu_;  // guards the claims, the master count and the close result
  std::vector<std::uint32_t> claimedCrtcs_;
  std::vector<std::uint32_t> claimedConnectors_;
  int drawing_ = 0;  // displays that hold the screen (Hold less Unhold)
  bool master_ = false;
  bool away_ = false;
  bool closed_ = false;
  base::Status closeResult_;

  std::mutex flipMu_;  // guards pendingFlips_ and reading_
  std::condition_variable flipDone_;
  std::vector<std::uint32_t> pendingFlips_;  // CRTCs whose flip has not completed
  bool reading_ = false;                     // a waiter reads the descriptor's events
  std::vector<std::uint32_t> read_;          // the reader's events; only the reader uses it
};

}  // namespace fbdraw
