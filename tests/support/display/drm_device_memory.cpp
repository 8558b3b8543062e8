/*
 * Plays a DRM device from a MemoryDrmDevice record that the opened devices, their mappings and the
 * test share. Apart from DriverName, the device's calls hold the record's mutex, and most steps
 * can be told to fail with a chosen error number. Data goes from CreateDumb through AddFb to
 * SetCrtc, which needs master and puts a framebuffer on a CRTC with a mode. PageFlip then queues a
 * replacement, and ReadFlipEvents makes it the one shown. An unknown buffer, framebuffer or CRTC
 * in these steps gives ENOENT.
 */
#include "support/display/drm_device_memory.h"

#include <xf86drm.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "fbdraw/display/device_file.h"

namespace fbdraw {
namespace {

// Takes 0 as success, so that Close can pass closeError through without testing it.
base::Status Fails(int errnum) {
  if (errnum != 0) return base::Error::FromErrno(errnum);
  return base::Ok();
}

// Keeps the handle, not a pointer to the pixels: the buffer is looked up at each call, so one
// destroyed under a live mapping yields an empty span.
class MemoryDrmMapping final : public FbMapping {
 public:
  MemoryDrmMapping(std::shared_ptr<MemoryDrmDevice> dev, std::uint32_t handle)
      : dev_(std::move(dev)), handle_(handle) {}
  ~MemoryDrmMapping() override { (void)Unmap(); }

  std::span<std::uint8_t> Bytes() override {
    std::lock_guard lock(*dev_->calls);
    if (!mapped_) return {};
    auto it = dev_->buffers.find(handle_);
    if (it == dev_->buffers.end()) return {};
    // Map nodes stay in place, so the span outlasts the creation or removal of other buffers; it
    // ends with DestroyDumb of this one.
    return it->second.memory;
  }
  base::Status Unmap() override {
    std::lock_guard lock(*dev_->calls);
    // The first call does the work and later ones return Ok, so the destructor may follow an
    // explicit Unmap.
    if (!std::exchange(mapped_, false)) return base::Ok();
    if (auto it = dev_->buffers.find(handle_); it != dev_->buffers.end()) {
      it->second.mapped = false;
    }
    return base::Ok();
  }

 private:
  std::shared_ptr<MemoryDrmDevice> dev_;
  std::uint32_t handle_;
  bool mapped_ = true;
};

// One opened descriptor. Master, buffers and CRTC state live in the record, so a second device on
// the same record sees them; only open_ belongs to this object. The mutex is not recursive, so the
// helpers connector, crtc and bufferOf do not lock and must be called with it held.
class MemoryDevice final : public DrmDevice {
 public:
  explicit MemoryDevice(std::shared_ptr<MemoryDrmDevice> dev) : dev_(std::move(dev)) {}
  ~MemoryDevice() override { (void)Close(); }

  base::Status SetMaster() override {
    std::lock_guard lock(*dev_->calls);
    if (dev_->setMasterError != 0) return Fails(dev_->setMasterError);
    dev_->master = true;
    ++dev_->masterSets;
    return base::Ok();
  }
  base::Status DropMaster() override {
    std::lock_guard lock(*dev_->calls);
    // A failed drop leaves master held and is not counted.
    if (dev_->dropMasterError != 0) return Fails(dev_->dropMasterError);
    dev_->master = false;
    ++dev_->masterDrops;
    return base::Ok();
  }
  base::Result<std::uint64_t> GetCap(std::uint64_t capability) override {
    std::lock_guard lock(*dev_->calls);
    if (dev_->capError != 0) return base::Error::FromErrno(dev_->capError);
    auto it = dev_->caps.find(capability);
    if (it == dev_->caps.end()) return base::Error::FromErrno(EINVAL);
    return it->second;
  }
  base::Result<DrmResources> GetResources() override {
    std::lock_guard lock(*dev_->calls);
    if (dev_->resourcesError != 0) return base::Error::FromErrno(dev_->resourcesError);
    DrmResources r;
    // The order matters: bit i of an encoder's possibleCrtcs stands for the i-th CRTC of this
    // list.
    for (const auto& c : dev_->crtcs) r.crtcs.push_back(c.id);
    for (const auto& c : dev_->connectors) r.connectors.push_back(c.id);
    for (const auto& e : dev_->encoders) r.encoders.push_back(e.id);
    return r;
  }
  base::Result<DrmConnector> GetConnectorCurrent(std::uint32_t id) override {
    std::lock_guard lock(*dev_->calls);
    // Noted before the lookup, so reads that fail are in the record too. Probes go to a separate
    // list, which lets a test tell the two kinds apart.
    dev_->currents.push_back(id);
    return connector(id);
  }
  base::Result<DrmConnector> GetConnector(std::uint32_t id) override {
    std::lock_guard lock(*dev_->calls);
    dev_->probes.push_back(id);
    return connector(id);
  }
  // Expects the caller to hold the lock; taking it again here would deadlock.
  base::Result<DrmConnector> connector(std::uint32_t id) {
    if (dev_->connectorError != 0) return base::Error::FromErrno(dev_->connectorError);
    for (const auto& c : dev_->connectors) {
      if (c.id == id) return c;
    }
    return base::Error::FromErrno(ENOENT);
  }
  base::Result<DrmEncoder> GetEncoder(std::uint32_t id) override {
    std::lock_guard lock(*dev_->calls);
    if (dev_->encoderError != 0) return base::Error::FromErrno(dev_->encoderError);
    for (const auto& e : dev_->encoders) {
      if (e.id == id) return e;
    }
    return base::Error::FromErrno(ENOENT);
  }
  base::Result<DrmCrtc> GetCrtc(std::uint32_t id) override {
    std::lock_guard lock(*dev_->calls);
    if (dev_->crtcError != 0) return base::Error::FromErrno(dev_->crtcError);
    if (DrmCrtc* c = crtc(id)) return *c;
    return base::Error::FromErrno(ENOENT);
  }
  base::Result<DrmDumbBuffer> CreateDumb(std::uint32_t width, std::uint32_t height,
                                         std::uint32_t bitsPerPixel) override {
    std::lock_guard lock(*dev_->calls);
    // The counter runs down only while an error is set. With createDumbsBeforeError at 2, two
    // calls get past this point and the third and later ones fail. A call refused below for a zero
    // size uses up one of them as well.
    if (dev_->createDumbError != 0) {
      if (dev_->createDumbsBeforeError == 0) return base::Error::FromErrno(dev_->createDumbError);
      --dev_->createDumbsBeforeError;
    }
    if (width == 0 || height == 0 || bitsPerPixel == 0) return base::Error::FromErrno(EINVAL);
    MemoryDrmDevice::Buffer b;
    b.width = width;
    b.height = height;
    b.bitsPerPixel = bitsPerPixel;
    // Lines padded to 64 bytes, as many drivers do.
    b.dumb.pitch = (width * ((bitsPerPixel + 7) / 8) + 63) / 64 * 64;
    // A width of 100 at 32 bits is 400 bytes, padded to a pitch of 448; 10 such lines take 4480
    // bytes. The pitch is widened first so that the product is computed in 64 bits.
    b.dumb.size = std::uint64_t{b.dumb.pitch} * height;
    // Buffers and framebuffers draw from one counter, so a handle passed where a framebuffer id
    // belongs matches nothing.
    b.dumb.handle = dev_->nextId++;
    b.memory.assign(static_cast<std::size_t>(b.dumb.size), 0);
    // Copied before b is moved into the map, since both the key and the result are needed
    // afterwards.
    const DrmDumbBuffer out = b.dumb;
    dev_->buffers.emplace(out.handle, std::move(b));
    return out;
  }
  base::Status DestroyDumb(std::uint32_t handle) override {
    std::lock_guard lock(*dev_->calls);
    if (dev_->destroyDumbError != 0) return Fails(dev_->destroyDumbError);
    // Framebuffers made on the buffer stay in fbs; bufferOf and Shown then find no buffer behind
    // them and return null.
    if (dev_->buffers.erase(handle) == 0) return Fails(ENOENT);
    return base::Ok();
  }
  base::Result<std::unique_ptr<FbMapping>> MapDumb(const DrmDumbBuffer& buffer) override {
    std::lock_guard lock(*dev_->calls);
    if (dev_->mapError != 0) return base::Error::FromErrno(dev_->mapError);
    auto it = dev_->buffers.find(buffer.handle);
    if (it == dev_->buffers.end()) return base::Error::FromErrno(ENOENT);
    it->second.mapped = true;
    // The mapping shares ownership of the record, so it can outlive this device.
    return std::unique_ptr<FbMapping>(std::make_unique<MemoryDrmMapping>(dev_, buffer.handle));
  }
  // The size arguments are ignored: SetCrtc and SetPlaneRotation check against the size the buffer
  // was created with.
  base::Result<std::uint32_t> AddFb(std::uint32_t, std::uint32_t, std::uint32_t fourcc,
                                    const DrmDumbBuffer& buffer) override {
    std::lock_guard lock(*dev_->calls);
    if (dev_->addFbError != 0) return base::Error::FromErrno(dev_->addFbError);
    if (!dev_->buffers.contains(buffer.handle)) return base::Error::FromErrno(ENOENT);
    const std::uint32_t id = dev_->nextId++;
    dev_->fbs[id] = {.handle = buffer.handle, .fourcc = fourcc};
    return id;
  }
  base::Status RemoveFb(std::uint32_t fbId) override {
    std::lock_guard lock(*dev_->calls);
    if (dev_->rmFbError != 0) return Fails(dev_->rmFbError);
    if (dev_->fbs.erase(fbId) == 0) return Fails(ENOENT);
    // The kernel turns off a CRTC whose framebuffer goes away.
    for (auto& c : dev_->crtcs) {
      // Resets the whole CRTC but its id, so the mode goes with the framebuffer and a later
      // PageFlip needs a new SetCrtc first.
      if (c.fbId == fbId) c = DrmCrtc{.id = c.id};
    }
    return base::Ok();
  }
  base::Status SetCrtc(std::uint32_t crtcId, std::uint32_t fbId, std::uint32_t x, std::uint32_t y,
                       std::span<const std::uint32_t> connectors,
                       const drmModeModeInfo* mode) override {
    std::lock_guard lock(*dev_->calls);
    if (dev_->setCrtcError != 0) return Fails(dev_->setCrtcError);
    // Comes before the ids are looked at, so a caller without master gets EACCES even for unknown
    // ones.
    if (!dev_->master) return Fails(EACCES);
    DrmCrtc* c = crtc(crtcId);
    // Framebuffer 0 is allowed, as it turns the CRTC off; other ids must exist.
    if (c == nullptr || (fbId != 0 && !dev_->fbs.contains(fbId))) return Fails(ENOENT);
    // As the kernel checks the viewport: the framebuffer covers the mode, turned as the plane
    // turns it.
    if (const MemoryDrmDevice::Buffer* b = bufferOf(fbId); b != nullptr && mode != nullptr) {
      const bool turned = (dev_->plane.rotation & (DRM_MODE_ROTATE_90 | DRM_MODE_ROTATE_270)) != 0;
      // Applies only when a framebuffer and a mode are given, so turning the CRTC off still works
      // while the plane is turned. It wins over the size check below.
      if (turned && dev_->plane.turnedModeSetError != 0) {
        return Fails(dev_->plane.turnedModeSetError);
      }
      // For an 800x600 mode turned by 90 degrees, w is 600 and h is 800, so an 800x600 buffer
      // fails with ENOSPC: its height of 600 is below 800.
      const std::uint32_t w = turned ? mode->vdisplay : mode->hdisplay;
      const std::uint32_t h = turned ? mode->hdisplay : mode->vdisplay;
      if (b->width < x + w || b->height < y + h) return Fails(ENOSPC);
    }
    // Reached only by calls that passed the checks above, so failed ones leave no entry.
    // Connectors and mode are copied because they belong to the caller.
    dev_->crtcSets.push_back({.crtcId = crtcId,
                              .fbId = fbId,
                              .connectors = {connectors.begin(), connectors.end()},
                              .withMode = mode != nullptr,
                              .mode = mode ? *mode : drmModeModeInfo{}});
    // Like bochs, which clears its video memory when it is given a new mode.
    const bool newMode =
        mode != nullptr && (!c->modeValid || std::memcmp(&c->mode, mode, sizeof *mode) != 0);
    // newMode was worked out from the CRTC's old mode, so this must stay ahead of the assignments
    // below. Setting the same mode again keeps the pixels; a new one wipes what was drawn
    // beforehand, and the caller has to draw it again.
    if (dev_->modeSetClears && newMode && fbId != 0) {
      auto& memory = dev_->buffers[dev_->fbs[fbId].handle].memory;
      std::fill(memory.begin(), memory.end(), std::uint8_t{0});
    }
    c->fbId = fbId;
    c->x = x;
    c->y = y;
    c->modeValid = mode != nullptr;
    c->mode = mode ? *mode : drmModeModeInfo{};
    return base::Ok();
  }
  // Only queues the flip: the CRTC keeps its old framebuffer until ReadFlipEvents completes it.
  // Framebuffer 0 is not let through as it is in SetCrtc, and a CRTC without a mode gives EINVAL.
  base::Status PageFlip(std::uint32_t crtcId, std::uint32_t fbId) override {
    std::lock_guard lock(*dev_->calls);
    if (dev_->pageFlipError != 0) return Fails(dev_->pageFlipError);
    if (!dev_->master) return Fails(EACCES);
    DrmCrtc* c = crtc(crtcId);
    if (c == nullptr || !dev_->fbs.contains(fbId)) return Fails(ENOENT);
    if (!c->modeValid) return Fails(EINVAL);
    for (const auto& p : dev_->pendingFlips) {
      // One flip may be pending for a CRTC; the next gives EBUSY until the event of the first is
      // read. Other CRTCs are not held up.
      if (p.crtcId == crtcId) return Fails(EBUSY);
    }
    dev_->pendingFlips.push_back({.crtcId = crtcId, .fbId = fbId});
    ++dev_->flips;
    return base::Ok();
  }
  // Completes the pending flips in the order asked for, all or eventsPerRead of them, past
  // those of stuck CRTCs; none when flips time out.
  base::Status ReadFlipEvents(int, std::vector<std::uint32_t>& done) override {
    std::lock_guard lock(*dev_->calls);
    ++dev_->flipReads;
    if (dev_->waitError != 0) return Fails(dev_->waitError);
    // Returns at once with Ok and done unchanged, whatever timeout was passed; the caller has to
    // take the lack of new entries as the timeout.
    if (dev_->flipTimesOut) return base::Ok();
    auto& pending = dev_->pendingFlips;
    std::size_t n = 0;
    for (auto it = pending.begin(); it != pending.end();) {
      const bool stuck = std::find(dev_->stuckCrtcs.begin(), dev_->stuckCrtcs.end(), it->crtcId) !=
                         dev_->stuckCrtcs.end();
      // Steps over the flip rather than stopping, so a stuck CRTC does not block those behind it.
      // With flips pending on 30, 31 and 32, 30 stuck and eventsPerRead at 1, the first read
      // completes 31, the second 32, and 30 stays.
      if (stuck || (dev_->eventsPerRead != 0 && n == dev_->eventsPerRead)) {
        ++it;
        continue;
      }
      // The flip takes effect here, so Shown gives the old buffer up to this read.
      if (DrmCrtc* c = crtc(it->crtcId)) c->fbId = it->fbId;
      done.push_back(it->crtcId);
      ++n;
      it = pending.erase(it);
    }
    return base::Ok();
  }
  base::Result<DrmPlaneRotation> GetPlaneRotation(std::uint32_t, std::size_t) override {
    std::lock_guard lock(*dev_->calls);
    const MemoryDrmDevice::Plane& p = dev_->plane;
    if (p.planeError != 0) return base::Error::FromErrno(p.planeError);
    // Without a rotation property no angles are offered, whatever the record's offered bits say.
    // The CRTC arguments are ignored, as one plane serves them all.
    return DrmPlaneRotation{.planeId = p.id,
                            .propertyId = p.rotationProperty,
                            .offered = p.rotationProperty != 0 ? p.offered : 0,
                            .value = p.rotation};
  }
  base::Status SetPlaneRotation(const DrmPlaneRotation& plane, std::uint64_t value) override {
    std::lock_guard lock(*dev_->calls);
    MemoryDrmDevice::Plane& p = dev_->plane;
    // Noted before the checks, so refused values are in sets too.
    p.sets.push_back(value);
    if (!dev_->master) return Fails(EACCES);
    // The test for 0 is needed because a plane without the property has rotationProperty 0, which
    // would otherwise match.
    if (plane.planeId != p.id || plane.propertyId == 0 || plane.propertyId != p.rotationProperty) {
      return Fails(ENOENT);
    }
    if ((value & ~p.offered) != 0 || (value & p.refused) != 0) return Fails(EINVAL);
    // The plane's framebuffer must still cover the mode once turned.
    for (const DrmCrtc& c : dev_->crtcs) {
      const MemoryDrmDevice::Buffer* b = bufferOf(c.fbId);
      // CRTCs showing nothing do not limit the angle, so a caller can turn the plane while they
      // are off and then set a mode with a buffer of the turned shape.
      if (b == nullptr || !c.modeValid) continue;
      const bool turned = (value & (DRM_MODE_ROTATE_90 | DRM_MODE_ROTATE_270)) != 0;
      if (b->width < (turned ? c.mode.vdisplay : c.mode.hdisplay) ||
          b->height < (turned ? c.mode.hdisplay : c.mode.vdisplay)) {
        return Fails(ENOSPC);
      }
    }
    p.rotation = value;
    return base::Ok();
  }
  base::Status DirtyFb(std::uint32_t fbId, std::span<const DrmClip> clips) override {
    std::lock_guard lock(*dev_->calls);
    ++dev_->dirtyCalls;
    if (dev_->dirtyError != 0) return Fails(dev_->dirtyError);
    if (!dev_->fbs.contains(fbId)) return Fails(ENOENT);
    // Callers with more clips than this must merge or split them.
    if (clips.size() > kMaxDirtyClips) return Fails(EINVAL);
    if (dev_->keepDirties) {
      dev_->dirties.push_back({.fbId = fbId, .clips = {clips.begin(), clips.end()}});
    }
    return base::Ok();
  }
  base::Result<std::string> DriverName() override { return dev_->driver; }
  base::Status Close() override {
    std::lock_guard lock(*dev_->calls);
    // A repeated Close is not counted, so an explicit one followed by the destructor adds one to
    // closes.
    if (!std::exchange(open_, false)) return base::Ok();
    ++dev_->closes;
    // Closing the last descriptor gives master up.
    dev_->master = false;
    // The error comes after the change: the device counts as closed and master is gone even when
    // this fails.
    return Fails(dev_->closeError);
  }

 private:
  // The buffer behind framebuffer fbId, if there is one.
  const MemoryDrmDevice::Buffer* bufferOf(std::uint32_t fbId) const {
    auto fb = dev_->fbs.find(fbId);
    if (fb == dev_->fbs.end()) return nullptr;
    auto b = dev_->buffers.find(fb->second.handle);
    return b == dev_->buffers.end() ? nullptr : &b->second;
  }
  // The pointer leads into the crtcs vector and is lost when AddMemoryDrmConnector grows it, so
  // use it only under the lock.
  DrmCrtc* crtc(std::uint32_t id) {
    for (auto& c : dev_->crtcs) {
      if (c.id == id) return &c;
    }
    return nullptr;
  }

  std::shared_ptr<MemoryDrmDevice> dev_;
  bool open_ = true;
};

}  // namespace

// Null for an unknown CRTC, one that shows nothing, or one whose buffer is destroyed. It takes no
// lock, so hold calls while other threads use the device.
const std::vector<std::uint8_t>* MemoryDrmDevice::Shown(std::uint32_t crtcId) const {
  for (const auto& c : crtcs) {
    if (c.id != crtcId || c.fbId == 0) continue;
    auto fb = fbs.find(c.fbId);
    if (fb == fbs.end()) return nullptr;
    auto b = buffers.find(fb->second.handle);
    return b == buffers.end() ? nullptr : &b->second.memory;
  }
  return nullptr;
}

drmModeModeInfo NewDrmMode(std::uint32_t width, std::uint32_t height, bool preferred) {
  drmModeModeInfo m{};
  m.hdisplay = static_cast<std::uint16_t>(width);
  m.vdisplay = static_cast<std::uint16_t>(height);
  m.htotal = static_cast<std::uint16_t>(width + 160);
  m.vtotal = static_cast<std::uint16_t>(height + 30);
  m.vrefresh = 60;
  // In kHz: 800x600 has totals of 960 and 630, which gives 36288. The totals are 16 bits wide, so
  // the width can be at most 65375 and the height 65505.
  m.clock = static_cast<std::uint32_t>(std::uint64_t{m.htotal} * m.vtotal * 60 / 1000);
  m.type = DRM_MODE_TYPE_DRIVER | (preferred ? DRM_MODE_TYPE_PREFERRED : 0);
  std::snprintf(m.name, sizeof m.name, "%ux%u", width, height);
  return m;
}

std::size_t AddMemoryDrmConnector(MemoryDrmDevice& d, std::uint32_t width, std::uint32_t height,
                                  DrmConnection connection) {
  // The three lists grow together, so one index serves them all. The second connector has index 1:
  // connector 11, encoder 21, CRTC 31 and possibleCrtcs 2, the bit of the second CRTC.
  const auto index = static_cast<std::uint32_t>(d.connectors.size());
  DrmConnector c{.id = 10 + index,
                 .type = DRM_MODE_CONNECTOR_VIRTUAL,
                 .typeId = 1 + index,
                 .connection = connection,
                 .encoderId = 0,
                 .encoders = {20 + index},
                 .modes = {},
                 .panelOrientation = {}};
  // A connector that is not connected lists no modes, and the size asked for is dropped.
  if (connection == DrmConnection::kConnected) {
    c.modes = {NewDrmMode(width, height, true), NewDrmMode(640, 480, false)};
  }
  d.connectors.push_back(std::move(c));
  d.encoders.push_back({.id = 20 + index, .crtcId = 0, .possibleCrtcs = 1u << index});
  d.crtcs.push_back({.id = 30 + index});
  return index;
}

MemoryDrmDevice NewMemoryDrmDevice(std::uint32_t width, std::uint32_t height,
                                   DrmConnection connection) {
  MemoryDrmDevice d;
  AddMemoryDrmConnector(d, width, height, connection);
  d.caps[DRM_CAP_DUMB_BUFFER] = 1;
  d.caps[DRM_CAP_DUMB_PREFERRED_DEPTH] = 24;
  return d;
}

base::Result<std::unique_ptr<DrmDevice>> MemoryDrmDeviceOps::Open(const std::string& path) {
  auto record = devices_.Open(path);
  if (!record) return record.error();
  // Each Open makes a new device on the same record, so state left by an earlier one is still
  // there.
  return std::unique_ptr<DrmDevice>(std::make_unique<MemoryDevice>(*record));
}

}  // namespace fbdraw
