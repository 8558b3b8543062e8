/*
 * Opens a framebuffer device, maps its memory and draws character grids onto it. Opening reads the
 * screen information first, because both the mapping length and the pixel format come from it.
 * Write then renders a grid into an image, composes that in a staging buffer and copies the result
 * to the mapping. Once Close has dropped the mapping, Write still renders but reaches no screen.
 */
#include "fbdraw/display.h"

#include <fmt/format.h>

#include "base/log.h"

namespace fbdraw {

FBDisplay::FBDisplay(std::string device, std::unique_ptr<FbDevice> file)
    : device_(std::move(device)), file_(std::move(file)) {}

// Whatever Close left behind is released by the mapping's and the device's own destructors.
FBDisplay::~FBDisplay() = default;

base::Status FBDisplay::getScreenInfo() {
  if (auto st = file_->GetVarScreenInfo(info_); !st) {
    return base::Error::Wrap("ioctl FBIOGET_VSCREENINFO", st.error());
  }
  return base::Ok();
}

base::Status FBDisplay::getFixedInfo() {
  if (auto st = file_->GetFixScreenInfo(fixInfo_); !st) {
    return base::Error::Wrap("ioctl FBIOGET_FSCREENINFO", st.error());
  }
  return base::Ok();
}

// Unmaps before closing the device. An unmap error is only logged, so the device is still closed;
// repeating the call after success does nothing.
base::Status FBDisplay::Close() {
  if (data_) {
    if (auto st = data_->Unmap(); !st) base::Log("munmap error: " + st.error().Message());
    data_.reset();
  }
  if (file_) {
    // A failed close is not tried again: file_ stays set and later calls return the same error.
    if (closeError_) return *closeError_;
    if (auto st = file_->Close(); !st) {
      closeError_ = st.error();
      return st;
    }
    file_.reset();
  }
  return base::Ok();
}

std::pair<int, int> FBDisplay::PixelSize() {
  return {static_cast<int>(info_.xres), static_cast<int>(info_.yres)};
}

std::pair<int, int> FBDisplay::Size() {
  const auto [w, h] = PixelSize();
  // Partial cells are cut off: 1920 pixels at 9 per character give 213 columns. A character size
  // of zero or less gives 0 rather than a division by zero.
  return {charWidth_ > 0 ? w / charWidth_ : 0, charHeight_ > 0 ? h / charHeight_ : 0};
}

void FBDisplay::SetCharSize(int charWidth, int charHeight) {
  charWidth_ = charWidth;
  charHeight_ = charHeight;
}

base::Status FBDisplay::CheckPixelFormat() const {
  if (!format_) return format_.error();
  return base::Ok();
}

base::Status FBDisplay::render(CharGrid& grid) {
  if (auto st = grid.RenderInto(image_); !st) {
    return base::Error::Wrap("rendering grid", st.error());
  }
  return base::Ok();
}

base::Status FBDisplay::Write(CharGrid& grid) {
  if (!data_) return render(grid);  // closed: nothing to draw on
  if (!format_) return format_.error();
  if (auto st = render(grid); !st) return st;
  // Built at the first drawing Write and reused; it dereferences format_, so the check above must
  // come first.
  if (!staging_) staging_.emplace(info_, fixInfo_, *format_, data_->Bytes().size());
  const PixelRect screen = staging_->Screen();
  staging_->Compose(image_, std::span(&screen, 1));
  staging_->CopyAll(data_->Bytes());
  return base::Ok();
}

base::Result<std::unique_ptr<FBDisplay>> NewFBDisplay(const std::string& device) {
  return NewFBDisplay(device, LinuxFbDeviceOps());
}

base::Result<std::unique_ptr<FBDisplay>> NewFBDisplay(const std::string& device, FbDeviceOps& ops) {
  auto file = ops.Open(device);
  if (!file) return base::Error::Wrap(fmt::format("opening framebuffer {}", device), file.error());
  // On every failure below the display goes out of scope and closes the device.
  std::unique_ptr<FBDisplay> d(new FBDisplay(device, std::move(*file)));
  if (auto st = d->getScreenInfo(); !st) return st.error();
  if (auto st = d->getFixedInfo(); !st) return st.error();
  auto mapping = d->file_->Map(d->fixInfo_.smem_len);
  if (!mapping) return base::Error::Wrap("mmap framebuffer", mapping.error());
  d->data_ = std::move(*mapping);
  // An unsupported format does not fail the opening: the error is kept in format_ and returned by
  // CheckPixelFormat and Write.
  d->format_ = PixelFormatOf(d->info_, d->fixInfo_);
  return d;
}

base::Result<std::unique_ptr<FBDisplay>> NewFBDisplayAuto() {
  return NewFBDisplayAuto(LinuxFbDeviceOps(), kFramebufferPaths);
}

base::Result<std::unique_ptr<FBDisplay>> NewFBDisplayAuto(FbDeviceOps& ops,
                                                          std::span<const std::string_view> paths) {
  for (std::string_view p : paths) {
    const std::string path(p);
    if (!ops.Stat(path)) continue;
    // A device that exists but cannot be opened or mapped is passed over, its error dropped, and
    // the next path is tried.
    if (auto d = NewFBDisplay(path, ops)) return d;
  }
  return base::Error("no framebuffer device found");
}

}  // namespace fbdraw
