/*
 * Shows character grids on a framebuffer device through its mapped memory. Opening reads the mode,
 * maps the memory and settles the pixel format and colour map; each write then renders through a
 * screen writer made on first use. After an exclusive frame some words of device memory are
 * remembered, and the next write compares them before it trusts what the renderer knows of the
 * screen. Whatever puts that knowledge in doubt, such as a rotation or a return to the screen,
 * makes the renderer forget it. Writes, rotation, release and acquisition take turns on one mutex.
 */
#include "fbdraw/display/fb/fb_display.h"

#include <fmt/format.h>

#include <cstring>

#include "base/log.h"
#include "fbdraw/display/device_file.h"

namespace fbdraw {

// Only takes ownership. Until NewFBDisplay has filled in the mode, the mapping and the format,
// format_ holds an error and there is no mapping to draw on.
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

bool ScansOutBeyondMode(const fb_var_screeninfo& info, const fb_fix_screeninfo& fixInfo) {
  // The id is a fixed-size array that may be full and lack a terminating zero, hence the bounded
  // length. With an id ending in "drmfb", a 1280x720 mode in a 1920x1080 buffer gives true; a mode
  // equal to its buffer gives false.
  const std::string_view id(fixInfo.id, ::strnlen(fixInfo.id, sizeof fixInfo.id));
  return id.ends_with("drmfb") && (info.xres < info.xres_virtual || info.yres < info.yres_virtual);
}

// A refused request is only logged: info_ then keeps the smaller mode and opening goes on with it.
void FBDisplay::putScanoutMode() {
  fb_var_screeninfo whole = info_;
  whole.xres = whole.xres_virtual;
  whole.yres = whole.yres_virtual;
  // With the mode as large as the buffer there is no room left to pan, so the offsets have to be
  // zero.
  whole.xoffset = whole.yoffset = 0;
  whole.activate = FB_ACTIVATE_NOW | FB_ACTIVATE_FORCE;
  const base::Status put = file_->PutVarScreenInfo(whole);
  base::Log(
      fmt::format("framebuffer {}: mode {}x{} set on a DRM driver's emulation that shows "
                  "{}x{}: {}",
                  device_, info_.xres, info_.yres, whole.xres, whole.yres,
                  put ? "putting the whole mode back"
                      : "putting the whole mode back failed: " + put.error().Message()));
  // Read back because the driver may settle on other values than those asked for. It comes after
  // the log line, which still needs the old size from info_.
  if (put) (void)getScreenInfo();
}

base::Status FBDisplay::getFixedInfo() {
  if (auto st = file_->GetFixScreenInfo(fixInfo_); !st) {
    return base::Error::Wrap("ioctl FBIOGET_FSCREENINFO", st.error());
  }
  return base::Ok();
}

// The order matters: the colour map is put back while the descriptor is still open. Failures there
// and in unmapping are only logged, so that the descriptor is closed in any case.
base::Status FBDisplay::Close() {
  if (auto st = paletteGuard_.Restore(); !st) base::Log("colour map: " + st.error().Message());
  if (data_) {
    if (auto st = data_->Unmap(); !st) base::Log("munmap error: " + st.error().Message());
    data_.reset();
  }
  if (file_) {
    // After a failed close file_ stays set, but its descriptor is already released. Closing again
    // could hit an unrelated file that was given the same number, so the stored error is returned
    // instead.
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
  // A 1920x1080 screen turned by 90 degrees is reported as 1080x1920.
  if (SwapsSides(rotation_)) return {showable_.second, showable_.first};
  return showable_;
}

// The writer is built for one rotation, so it is dropped and the next Write makes a new one. The
// renderer must forget the last frame too, as its pixels lie at other places in the new
// orientation.
void FBDisplay::SetRotation(Rotation rotation) {
  std::lock_guard lock(writeMu_);
  rotation_ = rotation;
  screen_.reset();
  renderer_.ForgetScreen();
}

base::Status FBDisplay::CheckPixelFormat() const {
  if (!format_) return format_.error();
  return base::Ok();
}

base::Status FBDisplay::ReleaseScreen() {
  std::lock_guard lock(writeMu_);
  // Set under the lock, so a frame being drawn finishes before the colour map goes back, and later
  // Writes render without touching the device.
  released_ = true;
  // The switch goes ahead whatever the driver says; the other terminal may then show its
  // text in the dashboard's colours.
  if (auto st = paletteGuard_.Restore(); !st) {
    base::Log(fmt::format("framebuffer {}: putting the colour map back: {}", device_,
                          st.error().Message()));
  }
  return base::Ok();
}

base::Status FBDisplay::AcquireScreen() {
  std::lock_guard lock(writeMu_);
  released_ = false;
  renderer_.ForgetScreen();
  takePalette();
  return base::Ok();
}

// Does nothing unless the format is indexed. Tries the display's own map first, then the map the
// device has, and for a grey screen falls back to assumed grey levels.
void FBDisplay::choosePalette() {
  if (!format_ || format_->layout != PixelFormat::Layout::kValues || !format_->indexed) return;
  // One entry for each pixel value: 4 bits give 16 entries, 8 bits give 256.
  const std::size_t entries = std::size_t{1} << format_->bitsPerPixel;
  const bool grey = format_->tone == PixelFormat::Tone::kGrey;
  if (format_->paletteSettable) {
    palette_ = grey ? GreyPalette(entries) : ScreenPalette(entries);
    ownPalette_ = true;
    takePalette();
    // takePalette returns no status, so the guard shows whether the map was set. If not,
    // ownPalette_ is cleared so that AcquireScreen and Activate do not try to set it later, and
    // the device's map is read instead.
    if (paletteGuard_.Holds()) return;
    ownPalette_ = false;
  }
  // Sized before the call, because GetColourMap fills the arrays in place.
  ColourMap fixed;
  fixed.red.resize(entries);
  fixed.green.resize(entries);
  fixed.blue.resize(entries);
  if (auto st = file_->GetColourMap(fixed); st) {
    palette_.clear();
    for (std::size_t i = 0; i < entries; ++i) palette_.push_back(fixed.At(i));
    return;
  } else if (grey) {
    palette_ = GreyPalette(entries);  // a greyscale map is grey levels in order
  } else {
    palette_.clear();
    // The message is built from format_ before the assignment replaces it. From here on
    // CheckPixelFormat and Write return this error.
    format_ = base::Error::Wrap(
        fmt::format("unsupported pixel format: {} bits per pixel pseudo colour whose colour map "
                    "cannot be set or read",
                    format_->bitsPerPixel),
        st.error());
  }
}

void FBDisplay::takePalette() {
  // Taking the map again while the guard holds one would record the display's own colours as those
  // to put back.
  if (!ownPalette_ || !file_ || paletteGuard_.Holds()) return;
  auto guard = PaletteGuard::Take(*file_, ColourMap::Of(palette_));
  if (!guard) {
    base::Log(fmt::format("framebuffer {}: setting the colour map: {}", device_,
                          guard.error().Message()));
    return;
  }
  paletteGuard_ = std::move(*guard);
}

base::Status FBDisplay::Write(CharGrid& grid) {
  std::lock_guard lock(writeMu_);
  // Reset first, so that every early return below reports zero bytes.
  lastWriteBytes_ = 0;
  if (!data_ || released_) {
    samples_.clear();
    // Closed or off the screen: nothing to draw on, but a grid that cannot be rendered
    // still fails.
    ScreenTarget none(nullptr, {}, band_);
    if (auto st = renderer_.Render(grid, {}, none); !st) {
      return base::Error::Wrap("rendering grid", st.error());
    }
    return base::Ok();
  }
  if (!format_) return format_.error();
  // Made on the first drawn frame and kept until SetRotation drops it, so it sees the rotation and
  // palette chosen by then.
  if (!screen_) screen_.emplace(info_, fixInfo_, *format_, rotation_, palette_);
  // Where screen rows share bytes, a pixel cannot be rewritten alone.
  if (!exclusive_ || !screen_->RowsDisjoint(screen_->Width()) || disturbed(data_->Bytes())) {
    renderer_.ForgetScreen();
  }
  ScreenTarget target(&*screen_, data_->Bytes(), band_);
  const FrameOptions options = screen_->Options();
  // On failure the samples of the previous frame stay, and they still describe the screen because
  // nothing was drawn.
  if (auto st = renderer_.Render(grid, options, target); !st) {
    return base::Error::Wrap("rendering grid", st.error());
  }
  lastWriteBytes_ = target.Written();
  if (exclusive_) {
    // Sampled only once the frame is in place. The refresh that may follow writes back the bytes
    // it reads, so the samples stay valid.
    takeSamples(data_->Bytes());
    if (fixInfo_.smem_start == 0) refreshShadow(data_->Bytes());
  } else {
    samples_.clear();  // every frame is whole anyway
  }
  return base::Ok();
}

// Without samples the answer is false. A sample that no longer fits in the memory counts as
// changed. A change outside the sampled words goes unnoticed until later samples fall on it.
bool FBDisplay::disturbed(std::span<const std::uint8_t> memory) const {
  for (const Sample& s : samples_) {
    std::uint32_t now = 0;
    if (s.offset + sizeof now > memory.size()) return true;
    std::memcpy(&now, memory.data() + s.offset, sizeof now);
    if (now != s.value) return true;
  }
  return false;
}

void FBDisplay::takeSamples(std::span<const std::uint8_t> memory) {
  samples_.clear();
  // Only whole words are sampled: 10 bytes give 2 words at offsets 0 and 4, and the last 2 bytes
  // are left out. Fewer than 4 bytes give no samples, which also avoids a division by zero below.
  const std::size_t words = memory.size() / sizeof(std::uint32_t);
  if (words == 0) return;
  for (int i = 0; i < kHealSamples; ++i) {
    // xorshift64: cheap, and a new spread of offsets each frame covers the whole screen.
    sampleSeed_ ^= sampleSeed_ << 13;
    // These steps never turn a nonzero seed into zero, where the sequence would stick; the seed
    // must therefore start nonzero.
    sampleSeed_ ^= sampleSeed_ >> 7;
    sampleSeed_ ^= sampleSeed_ << 17;
    const std::size_t offset =
        static_cast<std::size_t>(sampleSeed_ % words) * sizeof(std::uint32_t);
    std::uint32_t value = 0;
    std::memcpy(&value, memory.data() + offset, sizeof value);
    samples_.push_back({offset, value});
  }
}

base::Status FBDisplay::Activate() {
  std::lock_guard lock(writeMu_);
  if (!file_) return base::Ok();
  fb_var_screeninfo want = info_;
  // Without the force flag the kernel skips a request equal to the mode it already has, and
  // nothing would be set up again.
  want.activate = FB_ACTIVATE_NOW | FB_ACTIVATE_FORCE;
  if (auto st = file_->PutVarScreenInfo(want); !st) {
    return base::Error::Wrap("ioctl FBIOPUT_VSCREENINFO", st.error());
  }
  // Sent directly, since takePalette returns at once while the guard holds the map found at first.
  if (ownPalette_ && paletteGuard_.Holds()) {
    if (auto st = file_->PutColourMap(ColourMap::Of(palette_)); !st) {
      return base::Error::Wrap("ioctl FBIOPUTCMAP", st.error());
    }
  }
  return base::Ok();
}

void FBDisplay::refreshShadow(std::span<std::uint8_t> memory) {
  const auto now = std::chrono::steady_clock::now();
  if (now - lastRefresh_ < kShadowRefresh) return;
  lastRefresh_ = now;
  constexpr std::size_t kPage = 4096;
  // One byte in each 4 KiB step is enough: 1920x1080 at 4 bytes a pixel is 8294400 bytes, so 2025
  // writes. The pointer is volatile because the compiler could otherwise drop an assignment of a
  // value to itself.
  for (std::size_t at = 0; at < memory.size(); at += kPage) {
    // A write of the same byte still marks the page for the copy.
    volatile std::uint8_t* p = memory.data() + at;
    *p = *p;
  }
}

std::string FBDisplay::Describe() {
  return fmt::format("{}: {}x{}, {} bits per pixel", Device(), info_.xres, info_.yres,
                     info_.bits_per_pixel);
}

// Reads into local copies, so info_ and fixInfo_ keep describing the mode the mapping and writer
// were made for.
DisplayCheck FBDisplay::CheckDevice(CheckDepth /*depth*/) {
  std::lock_guard lock(writeMu_);
  if (!file_) return {DisplayCheck::State::kLost, "the display is closed"};
  fb_var_screeninfo v{};
  if (auto st = file_->GetVarScreenInfo(v); !st) {
    return {DisplayCheck::State::kLost,
            base::Error::Wrap("ioctl FBIOGET_VSCREENINFO", st.error()).Message()};
  }
  fb_fix_screeninfo f{};
  if (auto st = file_->GetFixScreenInfo(f); !st) {
    return {DisplayCheck::State::kLost,
            base::Error::Wrap("ioctl FBIOGET_FSCREENINFO", st.error()).Message()};
  }
  auto sameChannel = [](const fb_bitfield& a, const fb_bitfield& b) {
    return a.offset == b.offset && a.length == b.length;
  };
  // Panning offsets and the transparency channel are not compared, so a change in those alone
  // counts as the same mode.
  const bool same = v.xres == info_.xres && v.yres == info_.yres &&
                    v.xres_virtual == info_.xres_virtual && v.yres_virtual == info_.yres_virtual &&
                    v.bits_per_pixel == info_.bits_per_pixel && sameChannel(v.red, info_.red) &&
                    sameChannel(v.green, info_.green) && sameChannel(v.blue, info_.blue) &&
                    f.line_length == fixInfo_.line_length && f.smem_len == fixInfo_.smem_len &&
                    f.smem_start == fixInfo_.smem_start && f.visual == fixInfo_.visual;
  if (same) return {};
  // When only the memory's address or length, the channels, the virtual size or the visual
  // changed, both halves of this message show the same numbers.
  return {DisplayCheck::State::kChanged,
          fmt::format("mode {}x{} at {} bits per pixel, {} bytes a line, is now {}x{} at {} bits "
                      "per pixel, {} bytes a line",
                      info_.xres, info_.yres, info_.bits_per_pixel, fixInfo_.line_length, v.xres,
                      v.yres, v.bits_per_pixel, f.line_length)};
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
  // Has to come before the size is worked out and the format derived, since it may replace info_.
  if (ScansOutBeyondMode(d->info_, d->fixInfo_)) d->putScanoutMode();
  d->showable_ = ShowableSize(d->info_, d->fixInfo_);
  auto mapping = d->file_->Map(d->fixInfo_.smem_len);
  if (!mapping) {
    return base::Error::Wrap(context, base::Error::Wrap("mmap framebuffer", mapping.error()));
  }
  d->data_ = std::move(*mapping);
  // An unsupported format does not fail the opening; it is kept as an error for CheckPixelFormat
  // and Write to return.
  d->format_ = PixelFormatOf(d->info_, d->fixInfo_);
  d->choosePalette();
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
    // A device that opens but cannot be described or mapped is passed over like one that does not
    // open. One with an unsupported pixel format counts as found and ends the search.
    auto d = NewFBDisplay(path, ops);
    if (d) return d;
    // Another instance on this screen: drawing on the next device would still mix pictures.
    if (LockedByAnother(d.error())) return d.error();
  }
  return base::Error("no framebuffer device found");
}

}  // namespace fbdraw
