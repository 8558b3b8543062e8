#pragma once

#include <linux/fb.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/result.h"
#include "fbdraw/display/drm/drm_card.h"
#include "fbdraw/display/drm/drm_device.h"
#include "fbdraw/display/screen_writer.h"

namespace fbdraw {

// How many buffers a display draws into: two, shown in turn by page flips, or one drawn in
// place where the driver uploads on DIRTYFB.
enum class DrmBufferCount { kOne = 1, kTwo = 2 };

// The pixels of the buffers: 16 bits where the driver prefers them (small panels), else the
// common 32-bit layout.
enum class DrmPixels { kRgb565, kXrgb8888 };

// The dumb buffers of one display, each with its framebuffer and mapping, and their layout
// described as a framebuffer's (for ScreenWriter). Destruction releases them.
class DrmBuffers {
 public:
  struct Buffer {
    DrmDumbBuffer dumb;
    bool created = false;
    std::uint32_t fbId = 0;
    std::unique_ptr<FbMapping> mapping;
  };

  DrmBuffers(DrmCard& card, DrmBufferCount count, DrmPixels pixels);
  DrmBuffers(const DrmBuffers&) = delete;
  DrmBuffers& operator=(const DrmBuffers&) = delete;
  ~DrmBuffers() { Release(); }

  // Makes the buffers again at width x height. Errors: "DRM device %s: creating dumb buffer
  // %ux%u at %u bits: %w", "...: adding framebuffer: %w", "...: mapping dumb buffer: %w".
  base::Status Make(std::uint32_t width, std::uint32_t height);
  // Removes the framebuffers before their buffers; failures are logged, as nothing can be
  // done about them.
  void Release();
  // Unmaps the buffers and forgets the rest, which goes with the card's descriptor.
  void Abandon();

  std::size_t Count() const { return static_cast<std::size_t>(count_); }
  Buffer& operator[](std::size_t i) { return buffers_[i]; }
  const Buffer& operator[](std::size_t i) const { return buffers_[i]; }
  std::uint32_t Fourcc() const { return fourcc_; }
  const fb_var_screeninfo& Info() const { return info_; }
  const fb_fix_screeninfo& FixInfo() const { return fixInfo_; }

  // Tells the driver that damage changed in framebuffer fbId, in calls of at most
  // kMaxDirtyClips. A driver that needs no telling (ENOSYS) is not told again. Error:
  // "DRM device %s: marking framebuffer dirty: %w".
  base::Status MarkDirty(std::uint32_t fbId, std::span<const PixelRect> damage);
  // Whether the driver takes DIRTYFB calls; false once it said it needs none.
  bool UsesDirtyFb() const { return dirtyFb_; }

 private:
  base::Status create(Buffer& b, std::uint32_t width, std::uint32_t height);

  DrmCard& card_;
  DrmBufferCount count_;
  std::uint32_t fourcc_;
  std::array<Buffer, 2> buffers_;
  fb_var_screeninfo info_{};
  fb_fix_screeninfo fixInfo_{};
  bool dirtyFb_ = true;
  std::vector<DrmClip> clips_;
};

}  // namespace fbdraw
