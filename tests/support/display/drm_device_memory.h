#pragma once

#include <drm_mode.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fbdraw/display/drm/drm_device.h"
#include "support/display/memory_device_table.h"

namespace fbdraw {

// One in-memory DRM device: its mode objects, the dumb buffers and framebuffers made on it,
// the error number each step fails with (0: the step succeeds) and a record of the calls
// that change what is shown.
struct MemoryDrmDevice {
  struct Buffer {
    DrmDumbBuffer dumb;
    std::uint32_t width = 0, height = 0, bitsPerPixel = 0;
    std::vector<std::uint8_t> memory;
    bool mapped = false;
  };
  struct Framebuffer {
    std::uint32_t handle = 0;  // of the buffer behind it
    std::uint32_t fourcc = 0;
  };
  // One SetCrtc call as made.
  struct CrtcSet {
    std::uint32_t crtcId = 0, fbId = 0;
    std::vector<std::uint32_t> connectors;
    bool withMode = false;
    drmModeModeInfo mode{};
  };
  // One DirtyFb call as made.
  struct Dirty {
    std::uint32_t fbId = 0;
    std::vector<DrmClip> clips;
  };

  // The primary plane of the CRTCs, and its rotation property where rotationProperty is not
  // 0: the angles it offers, those it refuses all the same and the error a mode set fails
  // with while it is turned by 90 or 270 (drivers that turn only tiled buffers).
  struct Plane {
    std::uint32_t id = 40;
    std::uint32_t rotationProperty = 0;
    std::uint64_t offered = 0;                   // DRM_MODE_ROTATE_* bits
    std::uint64_t rotation = DRM_MODE_ROTATE_0;  // the value it has
    std::uint64_t refused = 0;                   // offered bits that fail with EINVAL
    int turnedModeSetError = 0;
    int planeError = 0;               // GetPlaneRotation fails with it
    std::vector<std::uint64_t> sets;  // the values SetPlaneRotation was given
  };

  std::vector<DrmConnector> connectors;
  std::vector<DrmEncoder> encoders;
  std::vector<DrmCrtc> crtcs;  // their current configuration, changed by SetCrtc and PageFlip
  Plane plane;
  std::map<std::uint64_t, std::uint64_t> caps;  // GetCap fails with EINVAL for others
  std::string driver = "memory";                // DriverName

  int openError = 0;
  bool lockedByAnother = false;  // Open fails as on a device another instance holds
  int setMasterError = 0;
  int dropMasterError = 0;
  int capError = 0;
  int resourcesError = 0;
  int connectorError = 0;
  int encoderError = 0;
  int crtcError = 0;
  int createDumbError = 0;
  int createDumbsBeforeError = 0;  // creations that succeed before createDumbError applies
  int destroyDumbError = 0;
  int mapError = 0;
  int addFbError = 0;
  int rmFbError = 0;
  int setCrtcError = 0;
  int pageFlipError = 0;
  int waitError = 0;
  bool modeSetClears = false;             // a SetCrtc that changes the mode zeroes the buffer shown
  bool flipTimesOut = false;              // no PageFlip completes
  std::vector<std::uint32_t> stuckCrtcs;  // CRTCs whose flips do not complete
  std::size_t eventsPerRead = 0;          // completion events one read returns at most; 0: all
  int dirtyError = 0;                     // ENOSYS: the driver needs no DIRTYFB
  int closeError = 0;

  bool master = false;
  int opens = 0;
  int closes = 0;
  int flips = 0;
  int masterSets = 0;
  int masterDrops = 0;
  int flipReads = 0;                    // ReadFlipEvents calls
  std::vector<std::uint32_t> probes;    // the connectors GetConnector probed, in order
  std::vector<std::uint32_t> currents;  // those GetConnectorCurrent read
  int dirtyCalls = 0;                   // failed ones included
  bool keepDirties = true;              // false: DirtyFb calls are only counted (no allocation)
  // Flips not completed, in the order they were asked for: each CRTC's buffer is shown once
  // its event has been read.
  struct PendingFlip {
    std::uint32_t crtcId = 0, fbId = 0;
  };
  std::vector<PendingFlip> pendingFlips;
  std::map<std::uint32_t, Buffer> buffers;   // by handle
  std::map<std::uint32_t, Framebuffer> fbs;  // by id
  std::vector<CrtcSet> crtcSets;
  std::vector<Dirty> dirties;
  std::uint32_t nextId = 100;
  // Held by every call of a device or mapping opened from the record, so that displays on
  // several threads can share it; copies of the record share it too.
  std::shared_ptr<std::mutex> calls = std::make_shared<std::mutex>();

  // The pixels CRTC crtcId shows: the memory of the buffer behind its framebuffer, or none.
  const std::vector<std::uint8_t>* Shown(std::uint32_t crtcId) const;
};

// A device with one connector (id 10, connected unless said otherwise) with the given modes,
// the first one preferred, one encoder (20) and one CRTC (30) that shows nothing. Dumb
// buffers are supported and 32 bits are preferred.
MemoryDrmDevice NewMemoryDrmDevice(std::uint32_t width, std::uint32_t height,
                                   DrmConnection connection = DrmConnection::kConnected);
// Adds a connector of its own type number (Virtual-2, Virtual-3, ...) with the given preferred
// mode, an encoder and a CRTC only that encoder can drive; returns the connector's index.
// Ids: connector 10 + index, encoder 20 + index, CRTC 30 + index.
std::size_t AddMemoryDrmConnector(MemoryDrmDevice& device, std::uint32_t width,
                                  std::uint32_t height,
                                  DrmConnection connection = DrmConnection::kConnected);
// A mode of width x height at 60 Hz.
drmModeModeInfo NewDrmMode(std::uint32_t width, std::uint32_t height, bool preferred);

// Device paths backed by MemoryDrmDevice records, for tests, benchmarks and previews.
class MemoryDrmDeviceOps final : public DrmDeviceOps {
 public:
  // Places a device at path. The returned record is shared with everything opened from it,
  // so it can be inspected and changed while the device is in use.
  std::shared_ptr<MemoryDrmDevice> Add(const std::string& path, MemoryDrmDevice device) {
    return devices_.Add(path, std::move(device));
  }
  // Takes the node away, as when the device is unregistered; what is open of it stays.
  void Remove(const std::string& path) { devices_.Remove(path); }

  base::Status Stat(const std::string& path) override { return devices_.Stat(path); }
  base::Result<std::unique_ptr<DrmDevice>> Open(const std::string& path) override;

 private:
  MemoryDeviceTable<MemoryDrmDevice> devices_;
};

}  // namespace fbdraw
