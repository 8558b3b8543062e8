#pragma once

#include <xf86drmMode.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "fbdraw/display/fb/fb_device.h"

namespace fbdraw {

// The DRM/KMS calls a DRM display makes, behind an interface so that the display can be
// driven against in-memory devices. Failures carry the system's text for the error number;
// callers add the context.

// The mode objects of a device, by id.
struct DrmResources {
  std::vector<std::uint32_t> crtcs;  // in the order of the possible_crtcs bits
  std::vector<std::uint32_t> connectors;
  std::vector<std::uint32_t> encoders;
};

enum class DrmConnection { kConnected, kDisconnected, kUnknown };

struct DrmConnector {
  std::uint32_t id = 0;
  std::uint32_t type = 0;  // DRM_MODE_CONNECTOR_*
  std::uint32_t typeId = 0;
  DrmConnection connection = DrmConnection::kUnknown;
  std::uint32_t encoderId = 0;  // the encoder in use, 0 for none
  std::vector<std::uint32_t> encoders;
  std::vector<drmModeModeInfo> modes;
  // The name of the value of its "panel orientation" property ("Normal", "Upside Down",
  // "Left Side Up", "Right Side Up"); empty where it has none.
  std::string panelOrientation;
};

struct DrmEncoder {
  std::uint32_t id = 0;
  std::uint32_t crtcId = 0;         // the CRTC in use, 0 for none
  std::uint32_t possibleCrtcs = 0;  // bit i: DrmResources::crtcs[i]
};

// A CRTC's configuration: what it scans out and in which mode.
struct DrmCrtc {
  std::uint32_t id = 0;
  std::uint32_t fbId = 0;  // 0: nothing
  std::uint32_t x = 0, y = 0;
  bool modeValid = false;
  drmModeModeInfo mode{};
};

// A dumb buffer as DRM_IOCTL_MODE_CREATE_DUMB made it.
struct DrmDumbBuffer {
  std::uint32_t handle = 0;
  std::uint32_t pitch = 0;  // bytes per line
  std::uint64_t size = 0;   // bytes
};

// A changed rectangle for DirtyFb: columns [x1, x2), rows [y1, y2).
struct DrmClip {
  std::uint16_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

// The "rotation" property of a CRTC's primary plane: the DRM_MODE_ROTATE_* bits it offers
// and the value it has. planeId and propertyId are 0 where there is no such plane or
// property.
struct DrmPlaneRotation {
  std::uint32_t planeId = 0;
  std::uint32_t propertyId = 0;
  std::uint64_t offered = 0;
  std::uint64_t value = 0;
};

// One open DRM device (a /dev/dri/card* node). Destruction closes it if Close was not called.
class DrmDevice {
 public:
  virtual ~DrmDevice() = default;
  // DRM_IOCTL_SET_MASTER / DRM_IOCTL_DROP_MASTER.
  virtual base::Status SetMaster() = 0;
  virtual base::Status DropMaster() = 0;
  // DRM_IOCTL_GET_CAP.
  virtual base::Result<std::uint64_t> GetCap(std::uint64_t capability) = 0;
  virtual base::Result<DrmResources> GetResources() = 0;
  // drmModeGetConnector: probes the output first (a monitor's EDID is read again).
  virtual base::Result<DrmConnector> GetConnector(std::uint32_t id) = 0;
  // drmModeGetConnectorCurrent: what the kernel knows now, without probing; the panel
  // orientation is left empty.
  virtual base::Result<DrmConnector> GetConnectorCurrent(std::uint32_t id) = 0;
  virtual base::Result<DrmEncoder> GetEncoder(std::uint32_t id) = 0;
  virtual base::Result<DrmCrtc> GetCrtc(std::uint32_t id) = 0;
  virtual base::Result<DrmDumbBuffer> CreateDumb(std::uint32_t width, std::uint32_t height,
                                                 std::uint32_t bitsPerPixel) = 0;
  virtual base::Status DestroyDumb(std::uint32_t handle) = 0;
  // Maps the dumb buffer's size bytes, shared, for reading and writing.
  virtual base::Result<std::unique_ptr<FbMapping>> MapDumb(const DrmDumbBuffer& buffer) = 0;
  // drmModeAddFB2 with one plane: returns the framebuffer id.
  virtual base::Result<std::uint32_t> AddFb(std::uint32_t width, std::uint32_t height,
                                            std::uint32_t fourcc, const DrmDumbBuffer& buffer) = 0;
  virtual base::Status RemoveFb(std::uint32_t fbId) = 0;
  // drmModeSetCrtc: fbId 0 and no mode turn the CRTC off.
  virtual base::Status SetCrtc(std::uint32_t crtcId, std::uint32_t fbId, std::uint32_t x,
                               std::uint32_t y, std::span<const std::uint32_t> connectors,
                               const drmModeModeInfo* mode) = 0;
  // drmModePageFlip asking for a completion event that names crtcId.
  virtual base::Status PageFlip(std::uint32_t crtcId, std::uint32_t fbId) = 0;
  // Waits at most timeoutMs milliseconds for flip completion events and reads those that
  // came, appending the CRTC of each to done; done is left as it was when none came in time.
  // The events of every CRTC of the device arrive on its one descriptor, so the caller
  // hands each to the display that waits for it.
  virtual base::Status ReadFlipEvents(int timeoutMs, std::vector<std::uint32_t>& done) = 0;
  // The primary plane of CRTC crtcId (bit crtcIndex of a plane's possible CRTCs; the plane
  // that shows the CRTC now where there are several) and its rotation property, with
  // DRM_CLIENT_CAP_UNIVERSAL_PLANES asked for, as primary planes are listed only then.
  virtual base::Result<DrmPlaneRotation> GetPlaneRotation(std::uint32_t crtcId,
                                                          std::size_t crtcIndex) = 0;
  // drmModeObjectSetProperty of the plane's rotation property to value.
  virtual base::Status SetPlaneRotation(const DrmPlaneRotation& plane, std::uint64_t value) = 0;
  // DRM_IOCTL_MODE_DIRTYFB with at most kMaxDirtyClips clips. ENOSYS: the driver needs none.
  virtual base::Status DirtyFb(std::uint32_t fbId, std::span<const DrmClip> clips) = 0;
  // Closes the descriptor; it is released even when close reports a failure.
  virtual base::Status Close() = 0;
  // The kernel driver's name (drmGetVersion: "virtio_gpu", "i915", "bochs-drm", ...).
  virtual base::Result<std::string> DriverName() = 0;

  // The kernel's limit on clips per DIRTYFB call.
  static constexpr std::size_t kMaxDirtyClips = 256;
};

// The file system side: finding and opening device paths.
class DrmDeviceOps {
 public:
  virtual ~DrmDeviceOps() = default;
  // Succeeds when the path's status can be read (the path exists).
  virtual base::Status Stat(const std::string& path) = 0;
  // Opens the path for reading and writing, close-on-exec.
  virtual base::Result<std::unique_ptr<DrmDevice>> Open(const std::string& path) = 0;
};

// The real devices through libdrm.
DrmDeviceOps& LinuxDrmDeviceOps();

}  // namespace fbdraw
