/*
 * Allocates dumb buffers on a DRM card, registers each as a framebuffer and maps it into memory,
 * while info_ and fixInfo_ describe the pixels in fbdev terms. Make replaces the whole set for a
 * new size; Release undoes it through the card, whereas Abandon only unmaps and forgets. MarkDirty
 * passes drawn areas to the driver until it answers that it has no such call.
 */
#include "fbdraw/display/drm/drm_buffers.h"

#include <drm_fourcc.h>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "base/log.h"

namespace fbdraw {

DrmBuffers::DrmBuffers(DrmCard& card, DrmBufferCount count, DrmPixels pixels)
    : card_(card),
      count_(count),
      fourcc_(pixels == DrmPixels::kRgb565 ? DRM_FORMAT_RGB565 : DRM_FORMAT_XRGB8888) {
  if (pixels == DrmPixels::kRgb565) {
    info_.bits_per_pixel = 16;
    // Each triple starts with the bit offset and the length: red has 5 bits from bit 11, so full
    // red is 0xF800, full green 0x07E0 and full blue 0x001F.
    info_.red = {11, 5, 0};
    info_.green = {5, 6, 0};
    info_.blue = {0, 5, 0};
  } else {
    info_.bits_per_pixel = 32;
    info_.red = {16, 8, 0};
    info_.green = {8, 8, 0};
    info_.blue = {0, 8, 0};
  }
  fixInfo_.visual = FB_VISUAL_TRUECOLOR;
  fixInfo_.type = FB_TYPE_PACKED_PIXELS;
}

base::Status DrmBuffers::create(Buffer& b, std::uint32_t width, std::uint32_t height) {
  DrmDevice& dev = card_.Device();
  const std::uint32_t bits = info_.bits_per_pixel;
  auto dumb = dev.CreateDumb(width, height, bits);
  if (!dumb) {
    return card_.Fail(fmt::format("creating dumb buffer {}x{} at {} bits", width, height, bits),
                      dumb.error());
  }
  b.dumb = *dumb;
  // Noted before the next steps, so that Release destroys the buffer even when adding the
  // framebuffer or mapping fails.
  b.created = true;
  auto fb = dev.AddFb(width, height, fourcc_, b.dumb);
  if (!fb) return card_.Fail("adding framebuffer", fb.error());
  b.fbId = *fb;
  auto mapping = dev.MapDumb(b.dumb);
  if (!mapping) return card_.Fail("mapping dumb buffer", mapping.error());
  b.mapping = std::move(*mapping);
  return base::Ok();
}

base::Status DrmBuffers::Make(std::uint32_t width, std::uint32_t height) {
  Release();
  for (std::size_t i = 0; i < Count(); ++i) {
    if (auto st = create(buffers_[i], width, height); !st) return st;
  }
  info_.xres = info_.xres_virtual = width;
  info_.yres = info_.yres_virtual = height;
  fixInfo_.line_length = buffers_[0].dumb.pitch;
  // The field has 32 bits and the size may need 64: a larger size is stored as 4294967295 rather
  // than wrapped.
  fixInfo_.smem_len =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(buffers_[0].dumb.size, UINT32_MAX));
  return base::Ok();
}

void DrmBuffers::Release() {
  DrmDevice& dev = card_.Device();
  for (Buffer& b : buffers_) {
    // The framebuffer goes before the memory it refers to. Each step has its own mark, so a
    // half-made buffer or a second call skips what is not there; a failed step is logged and not
    // tried again.
    if (b.fbId != 0) {
      if (auto st = dev.RemoveFb(b.fbId); !st) {
        base::Log(card_.Fail("removing framebuffer", st.error()).Message());
      }
      b.fbId = 0;
    }
    if (b.mapping) {
      if (auto st = b.mapping->Unmap(); !st) base::Log("munmap error: " + st.error().Message());
      b.mapping.reset();
    }
    if (b.created) {
      if (auto st = dev.DestroyDumb(b.dumb.handle); !st) {
        base::Log(card_.Fail("destroying dumb buffer", st.error()).Message());
      }
      b.created = false;
    }
  }
}

void DrmBuffers::Abandon() {
  for (Buffer& b : buffers_) {
    if (b.mapping) (void)b.mapping->Unmap();
    b.mapping.reset();
    b.fbId = 0;
    b.created = false;
  }
}

base::Status DrmBuffers::MarkDirty(std::uint32_t fbId, std::span<const PixelRect> damage) {
  if (!dirtyFb_ || damage.empty()) return base::Ok();
  clips_.clear();
  for (const PixelRect& r : damage) {
    clips_.push_back({static_cast<std::uint16_t>(r.x0), static_cast<std::uint16_t>(r.y0),
                      static_cast<std::uint16_t>(r.x1), static_cast<std::uint16_t>(r.y1)});
  }
  // Sent in batches of at most kMaxDirtyClips: one rectangle more than that makes a second call
  // with a single clip.
  for (std::size_t i = 0; i < clips_.size(); i += DrmDevice::kMaxDirtyClips) {
    const std::size_t n = std::min(DrmDevice::kMaxDirtyClips, clips_.size() - i);
    if (auto st = card_.Device().DirtyFb(fbId, std::span(clips_).subspan(i, n)); !st) {
      // The driver shows the buffer without being told.
      if (st.error().Errno() == ENOSYS) {
        // Remembered, so that later frames return at the top without calling the driver.
        dirtyFb_ = false;
        return base::Ok();
      }
      return card_.Fail("marking framebuffer dirty", st.error());
    }
  }
  return base::Ok();
}

}  // namespace fbdraw
