/*
 * Swaps a device's colour map for another and later puts the first one back. device_ doubles as
 * the sign that a restore is owed: Take sets it last, and both moving and Restore empty it, so a
 * saved map goes back at most once.
 */
#include "fbdraw/display/fb/palette_guard.h"

#include <utility>

namespace fbdraw {

PaletteGuard::PaletteGuard(PaletteGuard&& other) noexcept
    : device_(std::exchange(other.device_, nullptr)), saved_(std::move(other.saved_)) {}

PaletteGuard& PaletteGuard::operator=(PaletteGuard&& other) noexcept {
  // The map already held goes back first, since the assignment below overwrites the only copy.
  if (this != &other) {
    (void)Restore();
    device_ = std::exchange(other.device_, nullptr);
    saved_ = std::move(other.saved_);
  }
  return *this;
}

base::Result<PaletteGuard> PaletteGuard::Take(FbDevice& device, const ColourMap& want) {
  PaletteGuard g;
  g.saved_.start = want.start;
  g.saved_.red.resize(want.Size());
  g.saved_.green.resize(want.Size());
  g.saved_.blue.resize(want.Size());
  if (auto st = device.GetColourMap(g.saved_); !st) {
    return base::Error::Wrap("ioctl FBIOGETCMAP", st.error());
  }
  if (auto st = device.PutColourMap(want); !st) {
    return base::Error::Wrap("ioctl FBIOPUTCMAP", st.error());
  }
  // Set only once both calls have succeeded: a guard dropped by an early return has a null device
  // and puts nothing back.
  g.device_ = &device;
  return g;
}

base::Status PaletteGuard::Restore() {
  // Cleared before the put, so that the destructor does not repeat one that failed.
  FbDevice* device = std::exchange(device_, nullptr);
  if (device == nullptr) return base::Ok();
  if (auto st = device->PutColourMap(saved_); !st) {
    return base::Error::Wrap("ioctl FBIOPUTCMAP", st.error());
  }
  return base::Ok();
}

}  // namespace fbdraw
