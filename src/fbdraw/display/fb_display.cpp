/*
 * Opens a Linux framebuffer, maps its memory and draws character grids into it. NewFBDisplay reads
 * the variable and fixed screen info first, because the showable size, the mapping's length and
 * the pixel format derive from them. Write then renders each grid through renderer_ into a
 * ScreenTarget over the mapping. Turning the picture, reacquiring the screen and sharing it make
 * the renderer forget its last frame, so that the next one is drawn whole; writeMu_ keeps these
 * changes from falling into the middle of a Write.
 */
#include "fbdraw/display/fb_display.h"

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

base::Status FBDisplay::Close() {
  if (data_) {
    // An unmap failure is only logged, so that the descriptor is still closed below.
    if (auto st = data_->Unmap(); !st) base::Log("munmap error: " + st.error().Message());
    data_.reset();
  }
  if (file_) {
    // file_ stays set after a failed close, so a later call ends here with the stored error
    // instead of falling through to Ok.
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
  std::lock_guard lock(writeMu_);
  // showable_ keeps the device's own orientation: 1920x1080 turned by 90 degrees is reported as
  // 1080x1920.
  if (SwapsSides(rotation_)) return {showable_.second, showable_.first};
  return showable_;
}

void FBDisplay::SetRotation(Rotation rotation) {
  std::lock_guard lock(writeMu_);
  rotation_ = rotation;
  // The writer was built for the old rotation; the next Write that draws builds one for the new.
  screen_.reset();
  renderer_.ForgetScreen();
}

std::pair<int, int> FBDisplay::Size() {
  const auto [w, h] = PixelSize();
  // Division drops partial cells: 1366x768 with 8x16 cells gives 170 columns and 48 rows.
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

base::Status FBDisplay::ReleaseScreen() {
  std::lock_guard lock(writeMu_);
  released_ = true;
  return base::Ok();
}

base::Status FBDisplay::AcquireScreen() {
  std::lock_guard lock(writeMu_);
  released_ = false;
  renderer_.ForgetScreen();
  return base::Ok();
}

base::Status FBDisplay::Write(CharGrid& grid) {
  std::lock_guard lock(writeMu_);
  // Zeroed up front, so that each early return below reports no bytes written.
  lastWriteBytes_ = 0;
  if (!data_ || released_) {
    // Closed or off the screen: nothing to draw on, but a grid that cannot be rendered
    // still fails.
    ScreenTarget none(nullptr, {}, band_);
    if (auto st = renderer_.Render(grid, {}, none); !st) {
      return base::Error::Wrap("rendering grid", st.error());
    }
    return base::Ok();
  }
  if (!format_) return format_.error();
  // Built at the first drawn frame and kept until SetRotation drops it. The format check above
  // must come first, as *format_ is only valid without an error.
  if (!screen_) screen_.emplace(info_, fixInfo_, *format_, rotation_);
  // Where screen rows share bytes, a pixel cannot be rewritten alone.
  if (!exclusive_ || !screen_->RowsDisjoint(screen_->Width())) renderer_.ForgetScreen();
  ScreenTarget target(&*screen_, data_->Bytes(), band_);
  const FrameOptions options{.clipWidth = screen_->ImageWidth(),
                             .clipHeight = screen_->ImageHeight(),
                             .order = screen_->Input()};
  if (auto st = renderer_.Render(grid, options, target); !st) {
    return base::Error::Wrap("rendering grid", st.error());
  }
  lastWriteBytes_ = target.Written();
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
  const std::string context = fmt::format("framebuffer {}", device);
  if (auto st = d->getScreenInfo(); !st) return base::Error::Wrap(context, st.error());
  if (auto st = d->getFixedInfo(); !st) return base::Error::Wrap(context, st.error());
  d->showable_ = ShowableSize(d->info_, d->fixInfo_);
  auto mapping = d->file_->Map(d->fixInfo_.smem_len);
  if (!mapping) {
    return base::Error::Wrap(context, base::Error::Wrap("mmap framebuffer", mapping.error()));
  }
  d->data_ = std::move(*mapping);
  // An unsupported format does not fail the open: format_ keeps the error for CheckPixelFormat and
  // Write to return.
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
    // A path that exists but fails to open, describe or map only moves the search on. One with an
    // unsupported pixel format ends it, since NewFBDisplay succeeds there.
    if (auto d = NewFBDisplay(path, ops)) return d;
  }
  return base::Error("no framebuffer device found");
}

}  // namespace fbdraw
