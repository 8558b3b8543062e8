/*
 * Carries out the DRM calls of a display through libdrm on one open descriptor. Queries copy
 * libdrm's structures into plain values and free the originals before returning; a failing call
 * becomes an error made from errno, to which the caller adds path and step. The opener hands the
 * descriptor to a device object, which keeps it until it is closed. Flips and their completions
 * are tied together by a stored CRTC id: its address travels to the kernel with the flip and comes
 * back in the event, where a callback appends the id to the list of the waiting thread.
 */
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <xf86drm.h>
#include <xf86drmMode.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <deque>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/large_types.h"
#include "base/unique_fd.h"
#include "fbdraw/display/device_file.h"
#include "fbdraw/display/drm/drm_device.h"

namespace fbdraw {
namespace {

// libdrm returns -1 or -errno depending on the call, and leaves errno set either way.
base::Status Check(int ret) {
  if (ret == 0) return base::Ok();
  // errno comes first because a bare -1 says nothing: with ret -1 and errno EBUSY the result is
  // EBUSY, while negating ret would give 1, which is EPERM. Success returns above without looking
  // at errno, which may still hold an older failure.
  return base::Error::FromErrno(errno != 0 ? errno : -ret);
}

// For calls that signal failure by a null pointer or MAP_FAILED. Call it directly after the
// failure, before another library call can overwrite errno.
base::Error LastError() { return base::Error::FromErrno(errno); }

// Frees what libdrm allocated for a query, with the library's own free function for it.
template <auto Free>
struct FreeWith {
  // The free function is part of the type, so the deleter holds no state. unique_ptr does not run
  // it on null, so a failed query frees nothing.
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};
using ResourcesFree = FreeWith<drmModeFreeResources>;
using ConnectorFree = FreeWith<drmModeFreeConnector>;
using EncoderFree = FreeWith<drmModeFreeEncoder>;
using CrtcFree = FreeWith<drmModeFreeCrtc>;
using PlaneResourcesFree = FreeWith<drmModeFreePlaneResources>;
using PlaneFree = FreeWith<drmModeFreePlane>;
using ObjectPropertiesFree = FreeWith<drmModeFreeObjectProperties>;
using PropertyFree = FreeWith<drmModeFreeProperty>;

DrmConnection ConnectionOf(drmModeConnection c) {
  switch (c) {
    case DRM_MODE_CONNECTED:
      return DrmConnection::kConnected;
    case DRM_MODE_DISCONNECTED:
      return DrmConnection::kDisconnected;
    // Unknown also takes in values outside the two above. DrmConnectorState::Usable asks for
    // kConnected, so such a connector is not offered for display.
    default:
      return DrmConnection::kUnknown;
  }
}

// Takes no lock of its own. DrmCard calls PageFlip under its flip mutex but ReadFlipEvents outside
// it, so the two can overlap on different threads; the event handler therefore reads one stored id
// through its pointer and does not touch the container.
class LinuxDrmDevice final : public DrmDevice {
 public:
  explicit LinuxDrmDevice(base::UniqueFd fd) : fd_(std::move(fd)) {}

  base::Status SetMaster() override { return Check(drmSetMaster(fd_.Get())); }
  base::Status DropMaster() override { return Check(drmDropMaster(fd_.Get())); }

  base::Result<std::string> DriverName() override {
    drmVersionPtr v = drmGetVersion(fd_.Get());
    if (v == nullptr) return LastError();
    // Copied by its stated length, and before drmFreeVersion releases the memory it lies in.
    std::string name = v->name != nullptr ? std::string(v->name, v->name_len) : std::string();
    drmFreeVersion(v);
    return name;
  }

  base::Result<std::uint64_t> GetCap(std::uint64_t capability) override {
    std::uint64_t value = 0;
    if (auto st = Check(drmGetCap(fd_.Get(), capability, &value)); !st) return st.error();
    // A capability of 0 is a success here, so callers must test the value as well as the result,
    // as DrmCard::Open does.
    return value;
  }

  base::Result<DrmResources> GetResources() override {
    std::unique_ptr<drmModeRes, ResourcesFree> r(drmModeGetResources(fd_.Get()));
    if (!r) return LastError();
    DrmResources out;
    // The order must be kept: an index into this list is also the bit number in an encoder's or
    // plane's possible CRTCs.
    out.crtcs.assign(r->crtcs, r->crtcs + r->count_crtcs);
    out.connectors.assign(r->connectors, r->connectors + r->count_connectors);
    out.encoders.assign(r->encoders, r->encoders + r->count_encoders);
    return out;
  }

  base::Result<DrmConnector> GetConnector(std::uint32_t id) override {
    // Probes the outputs, so that a screen plugged in since boot is seen.
    return connector(drmModeGetConnector(fd_.Get(), id), Properties::kRead);
  }
  // Looked at once a second: its status and modes only, without reading the properties.
  base::Result<DrmConnector> GetConnectorCurrent(std::uint32_t id) override {
    return connector(drmModeGetConnectorCurrent(fd_.Get(), id), Properties::kSkip);
  }
  // Whether the connector's properties (its panel orientation) are read.
  enum class Properties { kRead, kSkip };
  // Takes ownership of got, which is null when the query failed; errno is still that query's, as
  // nothing runs in between but the wrapping.
  base::Result<DrmConnector> connector(drmModeConnector* got, Properties properties) const {
    std::unique_ptr<drmModeConnector, ConnectorFree> c(got);
    if (!c) return LastError();
    DrmConnector out;
    out.id = c->connector_id;
    out.type = c->connector_type;
    out.typeId = c->connector_type_id;
    out.connection = ConnectionOf(c->connection);
    out.encoderId = c->encoder_id;
    out.encoders.assign(c->encoders, c->encoders + c->count_encoders);
    out.modes.assign(c->modes, c->modes + c->count_modes);
    if (properties == Properties::kRead)
      out.panelOrientation = enumProperty(*c, "panel orientation");
    return out;
  }

  // The name of the value an enum property of the connector has; empty where it has no such
  // property or the property cannot be read (it is then as good as absent).
  std::string enumProperty(const drmModeConnector& c, std::string_view name) const {
    for (int i = 0; i < c.count_props; ++i) {
      std::unique_ptr<drmModePropertyRes, PropertyFree> p(
          drmModeGetProperty(fd_.Get(), c.props[i]));
      if (!p || name != p->name || (p->flags & DRM_MODE_PROP_ENUM) == 0) continue;
      for (int e = 0; e < p->count_enums; ++e) {
        // props and prop_values run in parallel, so index i gives the property and its current
        // value. With entries 0 "Normal" and 1 "Upside Down", a current value of 1 returns "Upside
        // Down". The name is copied into the result before p frees it.
        if (p->enums[e].value == c.prop_values[i]) return p->enums[e].name;
      }
    }
    return {};
  }

  base::Result<DrmEncoder> GetEncoder(std::uint32_t id) override {
    std::unique_ptr<drmModeEncoder, EncoderFree> e(drmModeGetEncoder(fd_.Get(), id));
    if (!e) return LastError();
    return DrmEncoder{
        .id = e->encoder_id, .crtcId = e->crtc_id, .possibleCrtcs = e->possible_crtcs};
  }

  base::Result<DrmCrtc> GetCrtc(std::uint32_t id) override {
    std::unique_ptr<drmModeCrtc, CrtcFree> c(drmModeGetCrtc(fd_.Get(), id));
    if (!c) return LastError();
    return DrmCrtc{.id = c->crtc_id,
                   .fbId = c->buffer_id,
                   .x = c->x,
                   .y = c->y,
                   .modeValid = c->mode_valid != 0,
                   .mode = c->mode};
  }

  base::Result<DrmDumbBuffer> CreateDumb(std::uint32_t width, std::uint32_t height,
                                         std::uint32_t bitsPerPixel) override {
    DrmDumbBuffer b;
    if (auto st = Check(drmModeCreateDumbBuffer(fd_.Get(), width, height, bitsPerPixel, 0,
                                                &b.handle, &b.pitch, &b.size));
        !st) {
      return st.error();
    }
    // The driver picks pitch and size, so lines may be padded: 1366 pixels at 32 bits need 5464
    // bytes, but a driver aligning to 64 returns 5504. Step through lines by pitch, not by width.
    return b;
  }

  base::Status DestroyDumb(std::uint32_t handle) override {
    return Check(drmModeDestroyDumbBuffer(fd_.Get(), handle));
  }

  base::Result<std::unique_ptr<FbMapping>> MapDumb(const DrmDumbBuffer& buffer) override {
    // The first call only obtains the offset that stands for this buffer on the descriptor; mmap
    // then does the mapping.
    std::uint64_t offset = 0;
    if (auto st = Check(drmModeMapDumbBuffer(fd_.Get(), buffer.handle, &offset)); !st) {
      return st.error();
    }
    // The kernel's offset is a 64-bit cookie; off_t is 64-bit on every target (large_types.h).
    // The size too is 64-bit: on a 32-bit target one past the address space is refused
    // rather than cut short into a mapping smaller than the buffer.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ||
        buffer.size > std::numeric_limits<std::size_t>::max()) {
      return base::Error::FromErrno(EOVERFLOW);
    }
    const auto length = static_cast<std::size_t>(buffer.size);
    void* addr = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_.Get(),
                        static_cast<off_t>(offset));
    if (addr == MAP_FAILED) return LastError();
    return AdoptMmapMapping(addr, length);
  }

  base::Result<std::uint32_t> AddFb(std::uint32_t width, std::uint32_t height, std::uint32_t fourcc,
                                    const DrmDumbBuffer& buffer) override {
    // The call takes four planes; these packed RGB formats use the first, and a zero handle marks
    // the others as unused.
    const std::uint32_t handles[4] = {buffer.handle, 0, 0, 0};
    const std::uint32_t pitches[4] = {buffer.pitch, 0, 0, 0};
    const std::uint32_t offsets[4] = {0, 0, 0, 0};
    std::uint32_t id = 0;
    if (auto st = Check(
            drmModeAddFB2(fd_.Get(), width, height, fourcc, handles, pitches, offsets, &id, 0));
        !st) {
      return st.error();
    }
    return id;
  }

  base::Status RemoveFb(std::uint32_t fbId) override { return Check(drmModeRmFB(fd_.Get(), fbId)); }

  base::Status SetCrtc(std::uint32_t crtcId, std::uint32_t fbId, std::uint32_t x, std::uint32_t y,
                       std::span<const std::uint32_t> connectors,
                       const drmModeModeInfo* mode) override {
    // libdrm's prototype is not const-correct; it only reads both arrays.
    auto* ids = const_cast<std::uint32_t*>(connectors.data());
    auto* m = const_cast<drmModeModeInfo*>(mode);
    return Check(
        drmModeSetCrtc(fd_.Get(), crtcId, fbId, x, y, ids, static_cast<int>(connectors.size()), m));
  }

  base::Status PageFlip(std::uint32_t crtcId, std::uint32_t fbId) override {
    // The event's user data names the CRTC, so that it reaches the display that flipped.
    auto slot = std::find(crtcSlots_.begin(), crtcSlots_.end(), crtcId);
    // One slot per CRTC, reused by later flips and kept even if the flip fails, so an event that
    // arrives late still points at a live id.
    if (slot == crtcSlots_.end()) slot = crtcSlots_.insert(crtcSlots_.end(), crtcId);
    return Check(drmModePageFlip(fd_.Get(), crtcId, fbId, DRM_MODE_PAGE_FLIP_EVENT, &*slot));
  }

  base::Status ReadFlipEvents(int timeoutMs, std::vector<std::uint32_t>& done) override {
    using Clock = std::chrono::steady_clock;
    // Fixed once, so that interrupted polls do not lengthen the wait: with 100 ms allowed and a
    // signal after 30, the next poll gets at most 70.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    drmEventContext ctx{};
    // Version 2 is the context layout with page_flip_handler, which receives the user data given
    // to the flip.
    ctx.version = 2;
    ctx.page_flip_handler = [](int, unsigned, unsigned, unsigned, void* data) {
      if (tDone != nullptr) tDone->push_back(*static_cast<const std::uint32_t*>(data));
    };
    const std::size_t before = done.size();
    tDone = &done;
    // Growth is what counts, as done may hold entries already. The loop also goes round again when
    // the events read were of another kind and appended nothing.
    while (done.size() == before) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      // Whole milliseconds are counted, so a remainder below 1 ms ends the wait, and a timeout of
      // 0 returns without polling.
      if (left <= 0) break;
      pollfd p{.fd = fd_.Get(), .events = POLLIN, .revents = 0};
      const int n = ::poll(&p, 1, static_cast<int>(left));
      if (n < 0) {
        if (errno == EINTR) continue;
        tDone = nullptr;
        return LastError();
      }
      if (n == 0) break;
      // One call may read several events and run the handler for each, so done can gain several
      // CRTCs at once. Those appended before an error stay in done, and DrmCard::WaitFlip clears
      // their pending flips before it returns the error.
      if (auto st = Check(drmHandleEvent(fd_.Get(), &ctx)); !st) {
        tDone = nullptr;
        return st;
      }
    }
    // Reset on each way out, since it points at the caller's vector, which may not outlive this
    // call.
    tDone = nullptr;
    return base::Ok();
  }

  base::Result<DrmPlaneRotation> GetPlaneRotation(std::uint32_t crtcId,
                                                  std::size_t crtcIndex) override {
    if (auto st = Check(drmSetClientCap(fd_.Get(), DRM_CLIENT_CAP_UNIVERSAL_PLANES, 1)); !st) {
      return st.error();
    }
    std::unique_ptr<drmModePlaneRes, PlaneResourcesFree> res(drmModeGetPlaneResources(fd_.Get()));
    if (!res) return LastError();
    DrmPlaneRotation first;
    // possible_crtcs has 32 bits and a shift by 32 or more is undefined, so a larger index skips
    // the loop and yields zero ids.
    for (std::uint32_t i = 0; i < res->count_planes && crtcIndex < 32; ++i) {
      std::unique_ptr<drmModePlane, PlaneFree> plane(drmModeGetPlane(fd_.Get(), res->planes[i]));
      // For crtcIndex 1 the mask is 2: a plane with possible CRTCs 3 passes, one with 1 does not.
      if (!plane || (plane->possible_crtcs & (1u << crtcIndex)) == 0) continue;
      std::unique_ptr<drmModeObjectProperties, ObjectPropertiesFree> props(
          drmModeObjectGetProperties(fd_.Get(), plane->plane_id, DRM_MODE_OBJECT_PLANE));
      if (!props) continue;
      bool primary = false;
      DrmPlaneRotation r{.planeId = plane->plane_id};
      for (std::uint32_t j = 0; j < props->count_props; ++j) {
        std::unique_ptr<drmModePropertyRes, PropertyFree> p(
            drmModeGetProperty(fd_.Get(), props->props[j]));
        if (!p) continue;
        const std::string_view name = p->name;
        // Properties come in no promised order, so type and rotation are both gathered before the
        // plane is judged below the loop.
        if (name == "type") primary = props->prop_values[j] == DRM_PLANE_TYPE_PRIMARY;
        if (name != "rotation" || (p->flags & DRM_MODE_PROP_BITMASK) == 0) continue;
        r.propertyId = p->prop_id;
        r.value = props->prop_values[j];
        // A bitmask property's enum values are bit numbers.
        for (int e = 0; e < p->count_enums; ++e) {
          // Entries 0 and 2 give 1 | 4 = 5, that is DRM_MODE_ROTATE_0 with DRM_MODE_ROTATE_180.
          // The current value is already such a mask, so the two can be compared directly.
          if (p->enums[e].value < 64) r.offered |= std::uint64_t{1} << p->enums[e].value;
        }
      }
      if (!primary) continue;
      if (plane->crtc_id == crtcId) return r;
      // Kept as the fallback for a CRTC that no primary plane shows at present; a later plane that
      // does show it still wins.
      if (first.planeId == 0) first = r;
    }
    return first;
  }

  // value is a mask in the form of offered, not a bit number. The ids are passed on unchecked, so
  // the caller must rule out the 0 of a missing plane or property.
  base::Status SetPlaneRotation(const DrmPlaneRotation& plane, std::uint64_t value) override {
    return Check(drmModeObjectSetProperty(fd_.Get(), plane.planeId, DRM_MODE_OBJECT_PLANE,
                                          plane.propertyId, value));
  }

  base::Status DirtyFb(std::uint32_t fbId, std::span<const DrmClip> clips) override {
    drm_clip_rect rects[kMaxDirtyClips];
    // Keeps the copy inside rects. Of 300 clips only the first 256 would be sent, so callers split
    // longer lists over several calls.
    const std::size_t n = std::min(clips.size(), kMaxDirtyClips);
    for (std::size_t i = 0; i < n; ++i) {
      rects[i] = {clips[i].x1, clips[i].y1, clips[i].x2, clips[i].y2};
    }
    return Check(drmModeDirtyFB(fd_.Get(), fbId, rects, static_cast<std::uint32_t>(n)));
  }

  base::Status Close() override { return CloseDevice(fd_); }

 private:
  // Where drmHandleEvent's flip handler, which has no other way to the caller, puts the
  // CRTCs of the events it reads; set only during ReadFlipEvents on this thread.
  static thread_local std::vector<std::uint32_t>* tDone;

  base::UniqueFd fd_;
  // A deque because adding at its end leaves existing elements where they are; a growing vector
  // would move them and leave the pointers held by pending flips dangling. Entries are not removed
  // while the device exists.
  std::deque<std::uint32_t> crtcSlots_;  // the CRTCs flipped, where flip events point
};

thread_local std::vector<std::uint32_t>* LinuxDrmDevice::tDone = nullptr;

class LinuxOps final : public DrmDeviceOps {
 public:
  base::Status Stat(const std::string& path) override { return StatDevice(path); }
  base::Result<std::unique_ptr<DrmDevice>> Open(const std::string& path) override {
    auto fd = OpenDevice(path);
    if (!fd) return fd.error();
    // Converted to the interface pointer here, so that the result is built from exactly the type
    // it holds.
    return std::unique_ptr<DrmDevice>(std::make_unique<LinuxDrmDevice>(std::move(*fd)));
  }
};

}  // namespace

DrmDeviceOps& LinuxDrmDeviceOps() {
  // Built on the first call, which the language makes thread-safe, and shared by later callers; it
  // has no state of its own.
  static LinuxOps ops;
  return ops;
}

}  // namespace fbdraw
